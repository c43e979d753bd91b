/*
 * Asks for one or more addresses with their folder, name, checksum, connections and start time,
 * and puts them into a download list. The constructor only builds and wires the widgets. The work
 * is in AddTo, which reads the fields, checks those shared by all addresses before adding
 * anything, then adds the addresses one by one, so that one refused address does not stop the
 * rest. The ids of what was added are left in Added.
 */
#include "AddDownloadForm.h"

#include "Digests.h"
#include "DownloadList.h"
#include "MetalinkDownloads.h"
#include "filedigest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

TAddDownloadF::TAddDownloadF(const QStringList& folders, const QStringList& addresses,
                             QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Добавить загрузку — Velodrop"));
    Addresses = new QPlainTextEdit(addresses.join(QLatin1Char('\n')), this);
    // Tab moves to the next field instead of being typed into the address list.
    Addresses->setTabChangesFocus(true);
    Addresses->setAccessibleName(tr("Адреса"));
    Addresses->setPlaceholderText(tr("Адрес, по одному в строке, или файл .meta4"));
    auto* metalink = new QPushButton(tr("Metalink..."), this);
    metalink->setAccessibleName(tr("Открыть документ Metalink"));
    connect(metalink, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getOpenFileName(this, tr("Документ Metalink"),
                                                            QString(), tr("Metalink (*.meta4)"));
        // The chosen path becomes one more line among the addresses; AddTo later tells it from an
        // address by its being an absolute path with a Metalink name.
        if (!chosen.isEmpty())
            Addresses->appendPlainText(chosen);
    });
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(Addresses, 1);
    addressRow->addWidget(metalink, 0, Qt::AlignTop);
    Folder = new QComboBox(this);
    Folder->setEditable(true);
    Folder->addItems(folders);
    Folder->setAccessibleName(tr("Папка"));
    auto* choose = new QPushButton(tr("Выбрать..."), this);
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString chosen =
            QFileDialog::getExistingDirectory(this, tr("Папка"), Folder->currentText());
        if (!chosen.isEmpty())
            Folder->setCurrentText(chosen);
    });
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(Folder, 1);
    folderRow->addWidget(choose);
    Name = new QLineEdit(this);
    Name->setPlaceholderText(tr("как назовёт сервер"));
    Name->setAccessibleName(tr("Имя файла"));
    Checksum = new QLineEdit(this);
    Checksum->setPlaceholderText(tr("sha-256=… (необязательно)"));
    Checksum->setAccessibleName(tr("Ожидаемая контрольная сумма"));
    Connections = new QSpinBox(this);
    // The special text is shown in place of the minimum, so 0 reads as "the same as for all" and 1
    // to 16 are real counts.
    Connections->setRange(0, 16);
    Connections->setSpecialValueText(tr("как для всех"));
    Connections->setAccessibleName(tr("Соединений"));
    Paused = new QCheckBox(tr("Не начинать сразу"), this);
    Later = new QCheckBox(tr("Начать в"), this);
    StartAt = new QDateTimeEdit(QDateTime::currentDateTime().addSecs(3600), this);
    StartAt->setCalendarPopup(true);
    StartAt->setAccessibleName(tr("Время начала"));
    StartAt->setEnabled(false);
    connect(Later, &QCheckBox::toggled, StartAt, &QWidget::setEnabled);
    auto* laterRow = new QHBoxLayout;
    laterRow->addWidget(Later);
    laterRow->addWidget(StartAt, 1);
    // A name is one file's: it is asked only while there is one address.
    const auto single = [this] {
        // Blank lines do not count, and an empty list leaves both fields enabled. Disabling keeps
        // the typed text, which is why AddTo counts the addresses again before using it.
        Name->setEnabled(Lines().size() <= 1);
        Checksum->setEnabled(Lines().size() <= 1);
    };
    connect(Addresses, &QPlainTextEdit::textChanged, this, single);
    // The initial addresses were set before the signal was connected, so the state is worked out
    // once by hand.
    single();

    auto* form = new QFormLayout;
    // The label's buddy is always the input field, so its Alt shortcut focuses the field even
    // where the row holds a layout with a button beside it.
    const auto row = [&](const QString& text, QWidget* field, QLayout* layout = nullptr) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        if (layout)
            form->addRow(label, layout);
        else
            form->addRow(label, field);
    };
    row(tr("&Адреса:"), Addresses, addressRow);
    row(tr("&Папка:"), Folder, folderRow);
    row(tr("&Имя файла:"), Name);
    row(tr("&Контрольная сумма:"), Checksum);
    row(tr("&Соединений:"), Connections);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Добавить"));
    // OK only closes the dialog with an accepted result; nothing reaches the list until AddTo is
    // called.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Paused);
    layout->addLayout(laterRow);
    layout->addWidget(buttons);
    resize(560, sizeHint().height());
}

// Gives the addresses trimmed and without blank lines, in the order typed: "a", "", " b " becomes
// "a", "b".
QStringList TAddDownloadF::Lines() const {
    QStringList lines;
    for (const QString& line : Addresses->toPlainText().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    return lines;
}

// Cleaning turns "/data/x/../y/" into "/data/y"; an empty field stays empty, which AddTo relies on
// to refuse it.
QString TAddDownloadF::Chosen() const {
    return QDir::cleanPath(Folder->currentText().trimmed());
}

// Returns true when at least one download was added, and error may be filled even then. Of three
// addresses with one refused, two ids are in Added, the result is true and error holds the
// refusal. A false from the early checks leaves the list and Added untouched.
bool TAddDownloadF::AddTo(TDownloadList& list, QString* error) {
    const QStringList urls = Lines();
    if (urls.isEmpty()) {
        *error = tr("Нет адреса.");
        return false;
    }
    const QString folder = Chosen();
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        *error = tr("Папка — полный путь, от «/».");
        return false;
    }
    // mkpath also succeeds when the folder already exists, and creates missing parents.
    if (!QDir().mkpath(folder)) {
        *error = tr("Папку %1 не удалось создать.").arg(folder);
        return false;
    }
    // A digest of its own length alone is taken for its algorithm's.
    QString checksum = urls.size() == 1 ? Checksum->text().trimmed() : QString();
    // 128 hex digits are the 64 bytes of SHA-512; any other length is labelled sha-256 and left to
    // the size check below. 64 digits give 32 bytes and pass, while 40 digits are refused.
    if (!checksum.isEmpty() && !checksum.contains(QLatin1Char('=')))
        checksum =
            (checksum.size() == 128 ? QStringLiteral("sha-512=") : QStringLiteral("sha-256=")) +
            checksum;
    QString algorithm;
    QByteArray value;
    // The order matters: algorithm and value are compared only once the parse has succeeded and
    // the algorithm is known.
    if (!checksum.isEmpty() &&
        (!ParseUserDigest(checksum, &algorithm, &value) || !TFileDigest::Knows(algorithm) ||
         value.size() != (algorithm == QLatin1String("sha-512") ? 64 : 32))) {
        *error = tr("Контрольная сумма — sha-256=HEX или sha-512=HEX.");
        return false;
    }
    // Starts from a copy of Base, so whatever the form does not ask about is carried over, and a
    // checksum already there is replaced only by one typed in.
    TEntryOptions options = Base;
    options.Connections = Connections->value();
    options.Name = urls.size() == 1 ? Name->text().trimmed() : QString();
    if (!checksum.isEmpty())
        options.Checksum = checksum;
    // The field shows local time; the start is stored in UTC.
    if (Later->isChecked())
        options.StartAt = StartAt->dateTime().toUTC();
    QStringList refused;
    // Cleared on each call that gets this far, so Added tells of this call alone.
    Added.clear();
    for (const QString& url : urls) {
        QString why;
        // A Metalink document on this computer stands for its files, each from its mirrors.
        const QString path =
            url.startsWith(QLatin1String("file://")) ? QUrl(url).toLocalFile() : url;
        if (QDir::isAbsolutePath(path) && IsMetalinkName(path)) {
            QFile file(path);
            // The size is checked before the whole file is read into memory. An open file in this
            // branch means it was too big, otherwise opening it failed, and the message is chosen
            // by that.
            if (!file.open(QIODevice::ReadOnly) || file.size() > (16 << 20)) {
                refused << QStringLiteral("%1: %2").arg(path, file.isOpen() ? tr("больше 16 МиБ")
                                                                            : file.errorString());
                continue;
            }
            // The name and checksum typed in belong to a single file, and a document may describe
            // several, so they are dropped while the other options are shared.
            TEntryOptions shared = options;
            shared.Name.clear();
            shared.Checksum.clear();
            const std::vector<uint64_t> ids = list.AddMetalink(file.readAll(), QString(), shared,
                                                               folder, Paused->isChecked(), &why);
            // A document can give both ids and a reason, so the ids are kept whether or not
            // something in it was refused.
            Added.insert(Added.end(), ids.begin(), ids.end());
            if (!why.isEmpty())
                refused << QStringLiteral("%1: %2").arg(path, why);
            continue;
        }
        // An id of 0 means the address was not taken, and the reason goes into the list of
        // refusals.
        if (const uint64_t id = list.Add(url, options, folder, Paused->isChecked(), &why))
            Added.push_back(id);
        else
            refused << why;
    }
    // One refusal to a line; with none, error is left as the caller passed it.
    if (!refused.isEmpty())
        *error = refused.join(QLatin1Char('\n'));
    return !Added.empty();
}
