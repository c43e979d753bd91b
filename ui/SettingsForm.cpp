#include "SettingsForm.h"

#include "FormParts.h"
#include "HostRules.h"
#include "ListSettings.h"
#include "Schedule.h"
#include "inifile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kProxy = QStringLiteral("Proxy");

QSpinBox* Spin(QWidget* parent, int least, int most, int value, const QString& name) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(least, most);
    spin->setValue(std::clamp(value, least, most));
    spin->setAccessibleName(name);
    return spin;
}

} // namespace

TSettingsF::TSettingsF(const QString& settingsFile, const QString& folder, QWidget* parent)
    : QDialog(parent), FSettingsFile(settingsFile) {
    setWindowTitle(tr("Настройки — Velodrop"));
    const TIniFile ini(FSettingsFile);
    Folder = new QLineEdit(folder, this);
    Folder->setAccessibleName(tr("Папка закачек"));
    auto* choose = new QPushButton(tr("Выбрать..."), this);
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString chosen =
            QFileDialog::getExistingDirectory(this, tr("Папка закачек"), Folder->text());
        if (!chosen.isEmpty())
            Folder->setText(chosen);
    });
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(Folder, 1);
    folderRow->addWidget(choose);
    Jobs = Spin(this, 1, 16, ini.ReadInteger(kSettings, QStringLiteral("Jobs"), 3),
                tr("Загрузок одновременно"));
    Connections = Spin(this, 1, 16, ini.ReadInteger(kSettings, QStringLiteral("Connections"), 4),
                       tr("Соединений на загрузку"));
    MaxPerHost = Spin(this, 0, 64, MaxPerHostIn(FSettingsFile), tr("Соединений с одним сервером"));
    MaxPerHost->setSpecialValueText(tr("без ограничения"));
    SpeedLimit =
        Spin(this, 0, 10 * 1024 * 1024, ini.ReadInteger(kSettings, QStringLiteral("SpeedLimit"), 0),
             tr("Ограничение скорости для всех"));
    ProxyServer = new QLineEdit(ini.ReadString(kProxy, QStringLiteral("Server"), QString()), this);
    ProxyServer->setPlaceholderText(tr("нет"));
    ProxyServer->setAccessibleName(tr("Прокси-сервер"));
    ProxyPort = Spin(this, 1, 65535, ini.ReadInteger(kProxy, QStringLiteral("Port"), 8080),
                     tr("Порт прокси-сервера"));
    auto* proxyRow = new QHBoxLayout;
    proxyRow->addWidget(ProxyServer, 1);
    proxyRow->addWidget(new QLabel(tr("порт"), this));
    proxyRow->addWidget(ProxyPort);
    KeepInTray = new QComboBox(this);
    KeepInTray->addItem(tr("спрашивать"), -1);
    KeepInTray->addItem(tr("да"), 1);
    KeepInTray->addItem(tr("нет"), 0);
    KeepInTray->setCurrentIndex(std::max(
        0, KeepInTray->findData(ini.ReadInteger(kSettings, QStringLiteral("KeepInTray"), -1))));
    KeepInTray->setAccessibleName(tr("Оставлять загрузки в трее"));
    ResumeOnStart = new QCheckBox(tr("Продолжать незавершённые загрузки при запуске"), this);
    ResumeOnStart->setChecked(ini.ReadInteger(kSettings, QStringLiteral("ResumeOnStart"), 1) != 0);
    Language = new QComboBox(this);
    Language->addItem(QStringLiteral("Русский"), QStringLiteral("ru"));
    Language->addItem(QStringLiteral("English"), QStringLiteral("en"));
    const QString language =
        ini.ReadString(kSettings, QStringLiteral("Language"), QString()).trimmed().toLower();
    Language->setCurrentIndex(language == QLatin1String("en") ? 1 : 0);
    Language->setAccessibleName(tr("Язык"));
    Notifications = new QCheckBox(tr("Сообщать о завершённых загрузках"), this);
    Notifications->setChecked(ini.ReadInteger(kSettings, QStringLiteral("Notifications"), 1) != 0);
    HostRules = new QTableWidget(0, 5, this);
    HostRules->setHorizontalHeaderLabels(
        {tr("Сервер"), tr("Соединений"), tr("КиБ/с"), tr("Агент"), tr("Referer")});
    HostRules->horizontalHeader()->setStretchLastSection(true);
    HostRules->verticalHeader()->hide();
    HostRules->setAccessibleName(tr("Правила для серверов"));
    for (const THostRule& rule : ReadHostRules(FSettingsFile)) {
        AddHostRule();
        const int at = HostRules->rowCount() - 1;
        HostRules->item(at, 0)->setText(rule.Host);
        HostRules->item(at, 1)->setText(QString::number(rule.Connections));
        HostRules->item(at, 2)->setText(QString::number(rule.SpeedLimit));
        HostRules->item(at, 3)->setText(rule.UserAgent);
        HostRules->item(at, 4)->setText(rule.Referer);
    }
    auto* addRule = new QPushButton(tr("Добавить сервер"), this);
    auto* removeRule = new QPushButton(tr("Убрать сервер"), this);
    connect(addRule, &QPushButton::clicked, this, [this] {
        AddHostRule();
        HostRules->editItem(HostRules->item(HostRules->rowCount() - 1, 0));
    });
    connect(removeRule, &QPushButton::clicked, this, [this] {
        if (HostRules->currentRow() >= 0)
            HostRules->removeRow(HostRules->currentRow());
    });
    TWhenDone whenDone = TWhenDone::Nothing;
    QString command;
    const TSchedule schedule = ReadSchedule(FSettingsFile, &whenDone, &command);
    QStringList windows;
    for (const TScheduleWindow& w : schedule.Windows)
        windows << ScheduleWindowText(w);
    Schedule = new QPlainTextEdit(windows.join(QLatin1Char('\n')), this);
    // The syntax of the settings file, in every language.
    Schedule->setPlaceholderText(QStringLiteral(
        "Mon-Fri 09:00-18:00 limit 200\nSat,Sun 00:00-24:00 full\ndaily 01:00-07:00 paused"));
    Schedule->setAccessibleName(tr("Расписание"));
    Schedule->setFixedHeight(Schedule->fontMetrics().lineSpacing() * 4 + 12);
    WhenDone = new QComboBox(this);
    WhenDone->addItem(tr("ничего"), int(TWhenDone::Nothing));
    WhenDone->addItem(tr("выйти"), int(TWhenDone::Quit));
    WhenDone->addItem(tr("выполнить команду"), int(TWhenDone::Command));
    WhenDone->setCurrentIndex(std::max(0, WhenDone->findData(int(whenDone))));
    WhenDone->setAccessibleName(tr("Когда список опустеет"));
    WhenDoneCommand = new QLineEdit(command, this);
    WhenDoneCommand->setPlaceholderText(tr("команда"));
    WhenDoneCommand->setAccessibleName(tr("Команда, когда список опустеет"));
    auto* whenDoneRow = new QHBoxLayout;
    whenDoneRow->addWidget(WhenDone);
    whenDoneRow->addWidget(WhenDoneCommand, 1);
    auto* ruleButtons = new QHBoxLayout;
    ruleButtons->addWidget(addRule);
    ruleButtons->addWidget(removeRule);
    ruleButtons->addStretch(1);

    auto* form = new QFormLayout;
    const auto row = [&](const QString& text, QWidget* field) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    auto* folderLabel = new QLabel(tr("&Папка закачек:"), this);
    folderLabel->setBuddy(Folder);
    form->addRow(folderLabel, folderRow);
    row(tr("&Загрузок одновременно:"), Jobs);
    row(tr("&Соединений на загрузку:"), Connections);
    row(tr("Соединений с &одним сервером:"), MaxPerHost);
    row(tr("&Ограничение для всех, КиБ/с (0 — нет):"), SpeedLimit);
    auto* proxyLabel = new QLabel(tr("П&рокси-сервер:"), this);
    proxyLabel->setBuddy(ProxyServer);
    form->addRow(proxyLabel, proxyRow);
    row(tr("Оставлять загрузки в &трее:"), KeepInTray);
    row(tr("&Расписание (окно в строке):"), Schedule);
    auto* whenDoneLabel = new QLabel(tr("Когда список &опустеет:"), this);
    whenDoneLabel->setBuddy(WhenDone);
    form->addRow(whenDoneLabel, whenDoneRow);
    row(tr("&Язык (со следующего запуска):"), Language);
    QDialogButtonBox* buttons = SaveButtons(*this, [this](QString* why) { return Save(why); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(ResumeOnStart);
    layout->addWidget(Notifications);
    auto* rulesLabel = new QLabel(tr("Пра&вила для серверов (и их поддоменов):"), this);
    rulesLabel->setBuddy(HostRules);
    layout->addWidget(rulesLabel);
    layout->addWidget(HostRules);
    layout->addLayout(ruleButtons);
    layout->addWidget(buttons);
}

void TSettingsF::AddHostRule() {
    const int at = HostRules->rowCount();
    HostRules->insertRow(at);
    for (int column = 0; column < HostRules->columnCount(); ++column)
        HostRules->setItem(
            at, column,
            new QTableWidgetItem(column == 1 || column == 2 ? QStringLiteral("0") : QString()));
}

bool TSettingsF::Save(QString* error) {
    const QString folder = QDir::cleanPath(Folder->text().trimmed());
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        *error = tr("Папка закачек — полный путь, от «/».");
        return false;
    }
    if (!QDir().mkpath(folder)) {
        *error = tr("Папку %1 не удалось создать.").arg(folder);
        return false;
    }
    const QString proxy = ProxyServer->text().trimmed();
    if (proxy.contains(QLatin1Char(' ')) || proxy.contains(QLatin1Char('/'))) {
        *error = tr("Прокси-сервер — имя или адрес узла, без схемы и пути.");
        return false;
    }
    std::vector<THostRule> rules;
    for (int at = 0; at < HostRules->rowCount(); ++at) {
        const auto text = [&](int column) {
            const QTableWidgetItem* item = HostRules->item(at, column);
            return item ? item->text().trimmed() : QString();
        };
        THostRule rule;
        rule.Host = text(0).toLower();
        if (rule.Host.isEmpty() && text(3).isEmpty() && text(4).isEmpty())
            continue; // a row left empty
        bool connections = false, speed = false;
        rule.Connections = text(1).isEmpty() ? 0 : text(1).toInt(&connections);
        rule.SpeedLimit = text(2).isEmpty() ? 0 : text(2).toLongLong(&speed);
        connections = connections || text(1).isEmpty();
        speed = speed || text(2).isEmpty();
        // A name of letters, digits, dots, dashes (and colons of an IPv6 address): nothing
        // that would end its section's line or its name in the settings file.
        const bool named =
            !rule.Host.isEmpty() && std::all_of(rule.Host.begin(), rule.Host.end(), [](QChar c) {
                return c.isLetterOrNumber() || QStringLiteral(".-_:").contains(c);
            });
        if (!named) {
            *error = tr("Сервер в строке %1 — имя узла, без схемы и пути.").arg(at + 1);
            return false;
        }
        if (!connections || rule.Connections < 0 || rule.Connections > 64 || !speed ||
            rule.SpeedLimit < 0 || rule.SpeedLimit > 10 * 1024 * 1024) {
            *error = tr("Для %1: соединений от 0 до 64, скорость — КиБ/с от 0.").arg(rule.Host);
            return false;
        }
        rule.UserAgent = text(3);
        rule.Referer = text(4);
        rules.push_back(std::move(rule));
    }
    TSchedule schedule;
    for (const QString& line : Schedule->toPlainText().split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty())
            continue;
        TScheduleWindow window;
        QString why;
        if (!ParseScheduleWindow(line, &window, &why)) {
            *error = tr("Расписание: %1").arg(why);
            return false;
        }
        schedule.Windows.push_back(window);
    }
    const auto whenDone = TWhenDone(WhenDone->currentData().toInt());
    if (whenDone == TWhenDone::Command &&
        QProcess::splitCommand(WhenDoneCommand->text()).isEmpty()) {
        *error = tr("Какую команду выполнить, когда список опустеет?");
        return false;
    }
    TIniFile ini(FSettingsFile);
    QString rulesError;
    const bool ok =
        ini.WriteString(kSettings, QStringLiteral("DownloadDir"), folder) &&
        ini.WriteInteger(kSettings, QStringLiteral("Jobs"), Jobs->value()) &&
        ini.WriteInteger(kSettings, QStringLiteral("Connections"), Connections->value()) &&
        ini.WriteInteger(kSettings, QStringLiteral("MaxPerHost"), MaxPerHost->value()) &&
        ini.WriteInteger(kSettings, QStringLiteral("SpeedLimit"), SpeedLimit->value()) &&
        ini.WriteString(kProxy, QStringLiteral("Server"), proxy) &&
        ini.WriteInteger(kProxy, QStringLiteral("Port"), ProxyPort->value()) &&
        ini.WriteInteger(kSettings, QStringLiteral("KeepInTray"),
                         KeepInTray->currentData().toInt()) &&
        ini.WriteInteger(kSettings, QStringLiteral("ResumeOnStart"), ResumeOnStart->isChecked()) &&
        ini.WriteString(kSettings, QStringLiteral("Language"),
                        Language->currentData().toString()) &&
        ini.WriteInteger(kSettings, QStringLiteral("Notifications"), Notifications->isChecked());
    if (!ok) {
        *error = ini.LastError();
        return false;
    }
    if (!WriteHostRules(FSettingsFile, rules, &rulesError) ||
        !WriteSchedule(FSettingsFile, schedule, whenDone, WhenDoneCommand->text().trimmed(),
                       &rulesError)) {
        *error = rulesError;
        return false;
    }
    return true;
}
