#include "RemoteSettingsForm.h"

#include "FormParts.h"
#include "inifile.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const QString kRpc = QStringLiteral("Rpc");

} // namespace

TRemoteSettingsF::TRemoteSettingsF(const QString& settingsFile, std::function<QString()> newSecret,
                                   QWidget* parent)
    : QDialog(parent), FSettingsFile(settingsFile), FNewSecret(std::move(newSecret)) {
    setWindowTitle(tr("Удалённое управление — Velodrop"));
    const TIniFile ini(FSettingsFile);
    Enabled = new QCheckBox(tr("Принимать загрузки от расширений браузеров и клиентов aria2 "
                               "(JSON-RPC)"),
                            this);
    Enabled->setChecked(ini.ReadInteger(kRpc, QStringLiteral("Enabled"), 0) != 0);
    Port = new QSpinBox(this);
    Port->setRange(1, 65535);
    Port->setValue(ini.ReadInteger(kRpc, QStringLiteral("Port"), 6800));
    Port->setAccessibleName(tr("Порт"));
    Secret = new QLineEdit(ini.ReadString(kRpc, QStringLiteral("Secret"), QString()), this);
    Secret->setReadOnly(true);
    Secret->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    Secret->setAccessibleName(tr("Секрет"));
    if (Secret->text().isEmpty() && FNewSecret)
        Secret->setText(FNewSecret());
    auto* show = new QPushButton(tr("Показать"), this);
    show->setCheckable(true);
    connect(show, &QPushButton::toggled, this, [this](bool on) {
        Secret->setEchoMode(on ? QLineEdit::Normal : QLineEdit::PasswordEchoOnEdit);
    });
    auto* copy = new QPushButton(tr("Копировать"), this);
    connect(copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(Secret->text()); });
    auto* renew = new QPushButton(tr("Новый секрет"), this);
    connect(renew, &QPushButton::clicked, this, [this] {
        if (FNewSecret)
            Secret->setText(FNewSecret());
    });
    auto* secretRow = new QHBoxLayout;
    secretRow->addWidget(Secret, 1);
    secretRow->addWidget(show);
    secretRow->addWidget(copy);
    secretRow->addWidget(renew);
    Origins = new QLineEdit(ini.ReadString(kRpc, QStringLiteral("AllowOrigin"), QString()), this);
    Origins->setPlaceholderText(QStringLiteral("https://ui.example; http://localhost:8080"));
    Origins->setAccessibleName(tr("Разрешённые страницы"));
    Folders = new QLineEdit(ini.ReadString(kRpc, QStringLiteral("Folders"), QString()), this);
    Folders->setAccessibleName(tr("Разрешённые папки"));
    FAddress = new QLabel(this);
    FAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(Port, &QSpinBox::valueChanged, this, [this] { ShowAddress(); });
    ShowAddress();

    auto* form = new QFormLayout;
    form->addRow(tr("Порт:"), Port);
    form->addRow(tr("Секрет:"), secretRow);
    form->addRow(tr("Разрешённые страницы:"), Origins);
    form->addRow(tr("Разрешённые папки:"), Folders);
    form->addRow(tr("Адрес:"), FAddress);
    auto* note = new QLabel(tr("Только с этого компьютера. Расширения браузеров разрешены всегда; "
                               "другие страницы — только перечисленные (через «;»). Изменения "
                               "действуют сразу."),
                            this);
    note->setWordWrap(true);
    QDialogButtonBox* buttons = SaveButtons(*this, [this](QString* why) { return Save(why); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Enabled);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

void TRemoteSettingsF::ShowAddress() {
    FAddress->setText(QStringLiteral("http://127.0.0.1:%1/jsonrpc").arg(Port->value()));
}

bool TRemoteSettingsF::Save(QString* error) {
    for (const QString& origin : Origins->text().split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (origin.trimmed() == QLatin1String("*")) {
            *error = tr("Разрешённая страница — одна страница, не «*».");
            return false;
        }
    TIniFile ini(FSettingsFile);
    const bool ok =
        ini.WriteInteger(kRpc, QStringLiteral("Enabled"), Enabled->isChecked()) &&
        ini.WriteInteger(kRpc, QStringLiteral("Port"), Port->value()) &&
        ini.WriteString(kRpc, QStringLiteral("Secret"), Secret->text()) &&
        ini.WriteString(kRpc, QStringLiteral("AllowOrigin"), Origins->text().trimmed()) &&
        ini.WriteString(kRpc, QStringLiteral("Folders"), Folders->text().trimmed());
    if (!ok) {
        *error = ini.LastError();
        return false;
    }
    // The file holds the secret: for its owner's eyes only.
    QFile::setPermissions(FSettingsFile, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}
