#include "Downloaddemo_U.h"

#include "AboutForm.h"
#include "BSCB.h"
#include "DownloadList.h"
#include "DownloadListModel.h"
#include "DownloadsForm.h"
#include "ElidedLabel.h"
#include "FileNames.h"
#include "FormParts.h"
#include "ListSettings.h"
#include "ProgressCylWidget.h"
#include "StatusTexts.h"
#include "UrlDownload.h"
#include "inifile.h"
#include "requestsecrets.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// The hidden log keeps its latest lines and the hidden preview its first text, so that a
// large download cannot fill the memory.
constexpr int kMaxLogLines = 10000;
// The folders chosen for downloads that Options.ini remembers, newest first.
constexpr int kMostChosenFolders = 10;
const QString kFolders = QStringLiteral("Folders");
constexpr qsizetype kMaxPreviewChars = 1 << 20;

void SetLabelText(QLabel* label, const QString& text) {
    if (label->text() == text)
        return;
    label->setText(text);
    if (!dynamic_cast<TElidedLabel*>(label)) // an elided one keeps its width
        label->adjustSize();
}

QToolButton* MakeGlyphButton(QWidget* parent, int x, const QString& glyph, QSize size,
                             const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setGeometry(x, 8, 41, 49);
    b->setIcon(QIcon(glyph));
    b->setIconSize(size);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(hint);
    b->setAccessibleName(hint);
    b->setFocusPolicy(Qt::StrongFocus); // reached by Tab, pressed with Space
    return b;
}

// The preview page keeps its text aside and lays it out only if it is ever shown: the page is
// hidden, and shaping the text of a binary download costs more than receiving it.
class TPreviewEdit final : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    void AppendLines(const QString& text) {
        if (!FPending.isEmpty())
            FPending += QLatin1Char('\n');
        FPending += text;
        if (isVisible())
            showEvent(nullptr);
    }

protected:
    void showEvent(QShowEvent* event) override {
        if (!FPending.isEmpty()) {
            appendPlainText(FPending);
            FPending.clear();
        }
        if (event)
            QPlainTextEdit::showEvent(event);
    }

private:
    QString FPending;
};

// A read-only viewer that never fetches anything a document names and runs nothing of it.
class TQuietBrowser final : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

} // namespace

// The pictures live in this library's resources, which a static library must load itself.
static void LoadResources() {
    Q_INIT_RESOURCE(resources);
}

QString SettingsFileFor(const QString& programFolder, const QString& configFolder) {
    const QDir program(programFolder);
    const QString beside = program.filePath(QStringLiteral("Options.ini"));
    if (QFileInfo::exists(beside) ||
        QFileInfo::exists(program.filePath(QStringLiteral("portable"))))
        return beside;
    return QDir(configFolder).filePath(QStringLiteral("Velodrop/Options.ini"));
}

bool IsPortableSettings(const QString& settingsFile) {
    return QFileInfo(settingsFile).absolutePath() ==
           QDir(QCoreApplication::applicationDirPath()).absolutePath();
}

QString DefaultSettingsFile() {
    return SettingsFileFor(QCoreApplication::applicationDirPath(),
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

QString DefaultLanguage(const QLocale& locale) {
    return locale.language() == QLocale::English ? QStringLiteral("en") : QStringLiteral("ru");
}

bool UseLanguage(const QString& language) {
    static QTranslator* current = nullptr;
    static QTranslator* qt = nullptr; // Qt's own texts: buttons, menus, the folder dialog
    for (QTranslator** t : {&current, &qt})
        if (*t) {
            QCoreApplication::removeTranslator(*t);
            delete *t;
            *t = nullptr;
        }
    const QString shown = language.isEmpty() ? QStringLiteral("ru") : language;
    auto* base = new QTranslator;
    if (base->load(QStringLiteral("qtbase_%1").arg(shown),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(base);
        qt = base;
    } else {
        delete base;
    }
    if (shown == QLatin1String("ru"))
        return true;
    LoadResources();
    auto* translator = new QTranslator;
    if (!translator->load(QStringLiteral(":/i18n/velodrop_%1.qm").arg(shown))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    current = translator;
    return true;
}

TForm1::TForm1(const QString& settingsFolder) {
    LoadResources();
    setWindowTitle(QStringLiteral("Velodrop 1.3 Kerria Edition"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(597, 250);
    setFont(Tahoma());
    move(191, 611);
    FSettingsFile = !settingsFolder.isEmpty()
                        ? QDir(settingsFolder).filePath(QStringLiteral("Options.ini"))
                        : DefaultSettingsFile();
    CreateStatusBar();
    CreateControls();
    CreateHiddenPage();
    CreateDownloadComponent();
    ConnectDownloadEvents();
    ConnectControls();
    FormCreate();
    setAcceptDrops(true); // a link dropped on the window is downloaded
    UrlAddress1->setFocus();
}

// The three panels: status text, error text, server response.
void TForm1::CreateStatusBar() {
    auto* statusBar = new QStatusBar(this);
    statusBar->setGeometry(0, 231, 597, 19);
    statusBar->setSizeGripEnabled(false);
    for (QLabel*& panel : StatusPanels) {
        // Sunken panels show where one ends; a text too long is cut, never run into the next.
        panel = new TElidedLabel(Qt::ElideRight, statusBar);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setMargin(2);
        panel->setFixedWidth(197);
        statusBar->addWidget(panel);
    }
}

// The panel with the address, the buttons, the bar, the statistics and the two links.
void TForm1::CreateControls() {
    auto* panel = new QFrame(this);
    panel->setGeometry(0, 0, 597, 231);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);

    ProgressBar1 = new ProgressCylWidget(panel);
    TProgressCyl& bar = ProgressBar1->Bar();
    bar.SetBevelWidth(1);
    bar.SetBorderWidth(1);
    bar.SetProEffect(peGlassBlue);
    ProgressBar1->setGeometry(32, 83, 537, 22);

    QLabel* addressLabel = MakeLabel(panel, 16, 24, tr("Адрес закачки:"));
    btnStart = MakeGlyphButton(panel, 488, QStringLiteral(":/velodrop/start.svg"), QSize(31, 37),
                               tr("Старт"));
    btnStop = MakeGlyphButton(panel, 536, QStringLiteral(":/velodrop/stop.svg"), QSize(32, 37),
                              tr("Стоп"));
    MakeLabel(panel, 40, 131, tr("Скорость:"));
    LabelSpeed = MakeLabel(panel, 104, 131, QStringLiteral("0"));
    MakeLabel(panel, 40, 179, tr("Прошло:"));
    LabelProshlo = MakeLabel(panel, 104, 179, QStringLiteral("0"));
    MakeLabel(panel, 40, 163, tr("Загружено:"));
    LabelDownload = MakeLabel(panel, 104, 163, QStringLiteral("0"));
    MakeLabel(panel, 200, 179, tr("Осталось:"));
    LabelOstalos = MakeLabel(panel, 264, 179, QStringLiteral("0"));
    QLabel* shownLabel = MakeLabel(panel, 40, 115, tr("Адрес:"));
    MakeLabel(panel, 40, 65, tr("Статус:"));
    LabelStatus = MakeLabel(panel, 87, 65, tr("Не начато"), Tahoma(11, true));
    // After the status of a finished download: the file's name and size.
    LabelSaved = new TElidedLabel(Qt::ElideMiddle, panel);
    LabelSaved->setFont(Tahoma());
    Label8 = MakeLabel(panel, 520, 205, tr("О программе"));
    Label8->setToolTip(tr("Просмотр информации о программе"));
    Label9 = MakeLabel(panel, 16, 205, tr("Папка закачек"));
    Label9->setToolTip(tr("Директория сохранения всех скачанных файлов"));
    // The list of downloads, beside "О программе"; the folder path gives up the room.
    Label10 = MakeLabel(panel, 0, 205, tr("Загрузки"));
    Label10->move(Label8->x() - 12 - Label10->width(), 205);
    Label10->setToolTip(tr("Список загрузок (Ctrl+J)"));
    for (QLabel* link : {Label8, Label9, Label10}) {
        SetTextColor(link, Qt::blue);
        link->setCursor(Qt::PointingHandCursor);
        link->setMouseTracking(true);
        link->installEventFilter(this);
        // A link is reached by Tab too, shown in its hover colour while it has the focus,
        // and followed with Enter or Space.
        link->setFocusPolicy(Qt::StrongFocus);
        link->setAccessibleName(link->text());
        link->setAccessibleDescription(link->toolTip());
    }
    // The folder ends before "О программе"; a long one loses its middle, not its name.
    LabelFiles = new TElidedLabel(Qt::ElideMiddle, panel);
    LabelFiles->setFont(Tahoma());
    LabelFiles->setText(FormDownloadFolder());
    LabelFiles->setGeometry(104, 206, Label10->x() - 8 - 104, LabelFiles->sizeHint().height());
    MakeLabel(panel, 96, 206, QStringLiteral("-"));
    MakeLabel(panel, 40, 147, tr("Размер:"));
    Labelsize = MakeLabel(panel, 104, 147, QStringLiteral("0"));
    auto* bevel = new QFrame(panel);
    bevel->setGeometry(32, 112, 537, 89);
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bevel->lower();

    UrlAddress1 = new QLineEdit(QStringLiteral("http://"), panel);
    UrlAddress1->setGeometry(104, 21, 369, 21);
    UrlAddress1->installEventFilter(this);
    LabelAdress = new QLineEdit(tr("Нет"), panel);
    LabelAdress->setGeometry(104, 115, 457, 17);
    LabelAdress->setFrame(false);
    LabelAdress->setReadOnly(true);
    QPalette flat = LabelAdress->palette();
    flat.setColor(QPalette::Base, palette().color(QPalette::Window));
    LabelAdress->setPalette(flat);
    // What a screen reader says of the fields, and the order Tab goes through them.
    addressLabel->setBuddy(UrlAddress1);
    shownLabel->setBuddy(LabelAdress);
    UrlAddress1->setAccessibleName(tr("Адрес закачки"));
    LabelAdress->setAccessibleName(tr("Адрес"));
    ProgressBar1->setAccessibleName(tr("Прогресс"));
    QWidget* order[] = {UrlAddress1, btnStart, btnStop, LabelAdress, Label9, Label10, Label8};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TForm1::CreateHiddenPage() {
    // The hidden page: log, browser page and preview, never shown.
    Memo1 = new QListWidget(this);
    WebBrowser1 = new TQuietBrowser(this);
    WebBrowser1->setOpenLinks(false);
    WebBrowser1->setOpenExternalLinks(false);
    memo2 = new TPreviewEdit(this);
    memo2->setLineWrapMode(QPlainTextEdit::NoWrap); // both scroll bars: long lines scroll
    memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (QWidget* hidden : std::initializer_list<QWidget*>{Memo1, WebBrowser1, memo2})
        hidden->hide();
}

// The download component with the window's settings; every download is saved.
void TForm1::CreateDownloadComponent() {
    UrlDownload1 = new TUrlDownload;
    TUrlDownload& d = *UrlDownload1;
    d.SetTimeOut(5000);
    d.SetDefaultProtocol(QStringLiteral("http://"));
    d.SetOptions({TBindInfoOption::AsyncStorage, TBindInfoOption::SilentOperation});
    TStrings header;
    header.Add(QStringLiteral("Content-Type: application/x-www-form-urlencoded"));
    d.AdditionalHeader().Clear();
    d.SetAdditionalHeader(header);
    d.SetUserAgent(QStringLiteral("Velodrop Kerria Edition"));
    d.SetDownloadDir(FormDownloadFolder());
    d.SetDownloadMethod(dlFile); // every download is saved
    d.SetSyncSaved(true);        // and on the disk before it is called saved
    d.Loaded();
}

void TForm1::ConnectDownloadEvents() {
    TUrlDownload& d = *UrlDownload1;
    d.OnBusyStateChange = [this](TComponent*) { UrlDownload1BusyStateChange(); };
    d.OnStatusText = [this](TBSCB*, const QString& t) {
        StatusPanels[0]->setText(tr("Статус: ") + t);
    };
    d.OnErrorText = [this](TBSCB*, const QString& t) {
        StatusPanels[1]->setText(tr("Ошибки: ") + t);
    };
    d.OnRespondText = [this](TBSCB*, const QString& t) {
        StatusPanels[2]->setText(QStringLiteral("Respond: ") + t);
    };
    d.OnProgress = [this](TBSCB*, uint64_t p, uint64_t m, uint32_t code, const QString& text,
                          const QString& downloaded, const QString& elapsed, const QString& speed,
                          const QString& remaining, const QString& status) {
        // The file may have a numbered name when the first one was taken.
        if (code == BINDSTATUS_CACHEFILENAMEAVAILABLE)
            Log(tr("Сохраняется в: ") + text);
        UrlDownload1Progress(p, m, code, downloaded, elapsed, speed, remaining, status);
    };
    d.OnBeginningTransaction = [this](TBSCB*, const QString&, const QString&, uint32_t,
                                      QString&) -> HRESULT {
        Log(tr("Скачивание с: ") + UrlWithoutPassword(UrlDownload1->URL()));
        return S_OK;
    };
    d.OnData = [this](TBSCB*, uint8_t*& buffer, uint32_t& length) {
        UrlDownload1Data(buffer, length);
    };
    d.OnComplete = [this](TBSCB* job, TStream* stream, HRESULT result) {
        UrlDownload1Complete(job, stream, result);
    };
}

// The buttons, the folder dialog, the settings error and the two timers.
void TForm1::ConnectControls() {
    SelectDirectory1 = [this] {
        return QFileDialog::getExistingDirectory(this, tr("Выберите папку для всех закачек"),
                                                 UrlDownload1->DownloadDir(),
                                                 QFileDialog::ShowDirsOnly);
    };
    ShowSettingsError = [this](const QString& message) {
        QMessageBox::critical(this, QCoreApplication::applicationName(), message);
    };

    auto* downloads = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_J), this);
    connect(downloads, &QShortcut::activated, this, [this] { Label10Click(); });
    // Escape stops, Ctrl+O chooses the folder, F1 shows About.
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(stop, &QShortcut::activated, this, [this] {
        if (UrlDownload1->Busy())
            btnStop2Click();
    });
    auto* folder = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    connect(folder, &QShortcut::activated, this, [this] { Label9Click(); });
    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, [this] { Label8Click(); });
    connect(btnStart, &QToolButton::clicked, this, [this] { btnStart2Click(); });
    connect(btnStop, &QToolButton::clicked, this, [this] { btnStop2Click(); });
    FViewTimer = new QTimer(this);
    FViewTimer->setInterval(16);
    FViewTimer->setSingleShot(true);
    connect(FViewTimer, &QTimer::timeout, this, [this] { FlushView(); });
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this,
            [this] { SetLabelText(LabelFiles, UrlDownload1->DownloadDir()); });
    Timer1->start();
}

TForm1::~TForm1() {
    delete UrlDownload1;
}

void TForm1::FormCreate() {
    const TIniFile ini(FSettingsFile);
    QPoint at(ini.ReadInteger(QStringLiteral("Position"), QStringLiteral("Left"), 262),
              ini.ReadInteger(QStringLiteral("Position"), QStringLiteral("Top"), 234));
    // A position kept from another screen (or another scale) is brought onto this one.
    const QScreen* screen = QGuiApplication::screenAt(at + QPoint(width() / 2, 10));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect room = screen->availableGeometry();
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - height())));
    }
    move(at);
    UrlDownload1->SetDownloadDir(ini.ReadString(
        QStringLiteral("Settings"), QStringLiteral("DownloadDir"), DefaultDownloadFolder()));
    UrlDownload1->SetConnections(
        ini.ReadInteger(QStringLiteral("Settings"), QStringLiteral("Connections"), 4));
    for (int i = 1; i <= kMostChosenFolders; ++i) {
        const QString folder =
            ini.ReadString(kFolders, QStringLiteral("Folder%1").arg(i), QString());
        if (!folder.isEmpty())
            FChosenFolders << folder;
    }
    // Both one level only; a failure is of no consequence. The program's own folder is a
    // portable copy's to fill, never an installed program's.
    if (IsPortableSettings(FSettingsFile))
        QDir().mkdir(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Закачки")));
    QDir().mkdir(FormDownloadFolder());
}

void TForm1::FormDestroy() {
    QDir().mkpath(QFileInfo(FSettingsFile).path()); // the configuration folder, the first time
    TIniFile ini(FSettingsFile);
    const bool ok = ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("Left"), x()) &&
                    ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("Top"), y()) &&
                    ini.WriteString(QStringLiteral("Settings"), QStringLiteral("DownloadDir"),
                                    UrlDownload1->DownloadDir()) &&
                    ini.WriteInteger(QStringLiteral("Settings"), QStringLiteral("Connections"),
                                     UrlDownload1->Connections());
    bool folders = ok;
    for (int i = 0; folders && i < FChosenFolders.size(); ++i)
        folders =
            ini.WriteString(kFolders, QStringLiteral("Folder%1").arg(i + 1), FChosenFolders[i]);
    if (ok && folders)
        return;
    // The old file stays as it was; said on the terminal too, where a dialog may not be seen.
    std::fprintf(stderr, "velodrop: %s\n", ini.LastError().toLocal8Bit().constData());
    if (ShowSettingsError)
        ShowSettingsError(QStringLiteral("Unable to write to ") + FSettingsFile + QLatin1Char('.'));
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!FCloseWanted && KeepRunningWhenClosed && KeepRunningWhenClosed()) {
        hide();
        FormDestroy();
        event->ignore();
        return;
    }
    if (FDownloadDepth > 0) {
        // The download's loop is on the stack: end it now and close once it has returned.
        FCloseWanted = true;
        UrlDownload1->CancelNow();
        event->ignore();
        return;
    }
    // Gone from the screen at once; the settings (each write synced) are written after.
    hide();
    FormDestroy();
    if (AboutF)
        AboutF->close();
    event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    if (watched == UrlAddress1 && key) {
        const auto* k = static_cast<QKeyEvent*>(event);
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !k->isAutoRepeat()) {
            // Only an Enter pressed here counts: the release of one that closed a message
            // box or the About window arrives here too.
            if (event->type() == QEvent::KeyPress)
                FEnterPressed = true;
            else if (std::exchange(FEnterPressed, false))
                btnStart2Click(); // also while Start is disabled
        }
    } else if (watched == UrlAddress1 && event->type() == QEvent::FocusOut) {
        FEnterPressed = false;
    } else if (watched == Label8 || watched == Label9 || watched == Label10) {
        auto* label = static_cast<QLabel*>(watched);
        const auto follow = [&] {
            label == Label8 ? Label8Click() : label == Label9 ? Label9Click() : Label10Click();
        };
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::FocusIn)
            SetTextColor(label, Qt::red);
        else if ((event->type() == QEvent::Leave && !label->hasFocus()) ||
                 event->type() == QEvent::FocusOut)
            SetTextColor(label, Qt::blue);
        else if (event->type() == QEvent::MouseButtonRelease)
            follow();
        else if (event->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(event)->key();
            if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) {
                follow();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::StartLater(const QString& url) {
    if (List) { // a download of the list, kept and announced
        List->Add({url});
        if (OnShowDownloads)
            OnShowDownloads();
        return;
    }
    ShowAddress(url);
    QTimer::singleShot(0, this, [this] { btnStart2Click(); });
}

void TForm1::ShowProblem(const QString& why) {
    StatusPanels[1]->setText(tr("Ошибки: ") + why);
}

void TForm1::ShowAddress(const QString& url) {
    const QString masked = UrlWithMaskedPassword(url);
    FAddress = masked != url ? url : QString();
    FMaskedAddress = masked != url ? masked : QString();
    UrlAddress1->setText(masked);
}

QString TForm1::FieldAddress() const {
    const QString text = UrlAddress1->text();
    return !FAddress.isEmpty() && text == FMaskedAddress ? FAddress : text;
}

QStringList TForm1::ChosenFolders() const {
    QStringList folders = FChosenFolders;
    folders << UrlDownload1->DownloadDir() << DefaultDownloadFolder() << FormDownloadFolder();
    folders.removeDuplicates();
    return folders;
}

namespace {

// The address a drop carries: its first link, or the first line of its text.
QString DroppedAddress(const QMimeData* data) {
    if (data->hasUrls() && !data->urls().isEmpty())
        return data->urls().constFirst().toString();
    if (data->hasText())
        return data->text().section(QLatin1Char('\n'), 0, 0).trimmed();
    return QString();
}

} // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedAddress(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    // Dropped links are downloads of the list, one as much as several.
    const QStringList dropped = List ? TDownloadsF::AddressesIn(event->mimeData()) : QStringList();
    if (!dropped.isEmpty()) {
        event->acceptProposedAction();
        List->Add(dropped);
        if (OnShowDownloads)
            OnShowDownloads();
        return;
    }
    const QString address = DroppedAddress(event->mimeData());
    if (address.isEmpty())
        return;
    event->acceptProposedAction();
    if (const QString why = AddressRefusal(address); !why.isEmpty()) {
        Log(why);
        ShowProblem(why);
        return;
    }
    StartLater(address);
}

void TForm1::btnStart2Click() {
    const QString url = FieldAddress();
    if (UrlDownload1->Downloads(url)) {
        Log(tr("Уже скачивается: ") + UrlWithoutPassword(url));
        return;
    }
    if (UrlAddress1->text() == url && UrlWithMaskedPassword(url) != url)
        ShowAddress(url); // typed with a password: from now on it is masked
    LabelSaved->clear();
    ShowNow(LabelStatus, tr("Соединение..."));
    ++FDownloadDepth;
    UrlDownload1->Download(url); // synchronous: runs its own loop
    --FDownloadDepth;
    FlushView();
    if (FCloseWanted && FDownloadDepth == 0)
        QTimer::singleShot(0, this, [this] { close(); });
}

void TForm1::btnStop2Click() {
    UrlDownload1->Cancel();
    ShowNow(LabelStatus, tr("Закачка остановлена"));
}

void TForm1::UrlDownload1BusyStateChange() {
    btnStart->setEnabled(!UrlDownload1->Busy());
    btnStop->setEnabled(UrlDownload1->Busy());
}

void TForm1::UrlDownload1Progress(uint64_t ulProgress, uint64_t ulProgressMax,
                                  uint32_t ulStatusCode, const QString& Downloaded,
                                  const QString& ElapsedTime, const QString& Speed,
                                  const QString& RemainingTime, const QString& Status) {
    // The bar counts in 32 bits: larger counts are scaled down together.
    uint64_t max = ulProgressMax, position = ulProgress;
    while (max > uint64_t(INT32_MAX) || position > uint64_t(INT32_MAX)) {
        max >>= 1;
        position >>= 1;
    }
    TProgressCyl& bar = ProgressBar1->Bar();
    bar.SetMax(int32_t(max));
    bar.SetPosition(int32_t(position));
    FPendingAddress = UrlWithoutPassword(UrlAddress1->text());
    ShowLater(LabelSpeed, Speed);
    ShowLater(LabelDownload, Downloaded);
    ShowLater(LabelProshlo, ElapsedTime);
    ShowLater(LabelOstalos, RemainingTime);
    ShowLater(LabelStatus, Status);
    if (ulStatusCode == BINDSTATUS_DOWNLOADINGDATA)
        Log(QStringLiteral("%1 (%2/%3)")
                .arg(BindStatusToText(BINDSTATUS_DOWNLOADINGDATA))
                .arg(ulProgress)
                .arg(ulProgressMax));
}

void TForm1::UrlDownload1Data(const uint8_t* Buffer, uint32_t BufLength) {
    if (FPreviewChars < kMaxPreviewChars) {
        const auto* bytes = reinterpret_cast<const char*>(Buffer);
        const qsizetype n = qsizetype(std::find(bytes, bytes + BufLength, '\0') - bytes);
        // The block's line break counts too; a byte gives at most one character.
        const qsizetype room = kMaxPreviewChars - FPreviewChars - 1;
        const QString text = QString::fromUtf8(bytes, std::min(n, room));
        FPreviewChars += text.size() + 1;
        FPendingPreview += text;
        FPendingPreview += QLatin1Char('\n');
    }
    ShowLater(Labelsize, QString::number(BufLength));
}

void TForm1::UrlDownload1Complete(TBSCB* Sender, TStream* Stream, int32_t Result) {
    FlushView();
    FOwnResultShown = true;
    if (List) {
        // Kept in the list as well, as every download is: saved, failed or stopped.
        const TEntryState state = Result == S_OK      ? TEntryState::Done
                                  : Result == E_ABORT ? TEntryState::Paused
                                                      : TEntryState::Failed;
        const QString name = Sender->Info().FileName;
        List->Record(
            Sender->Info().URL, Sender->Info().DownloadDir,
            QFileInfo::exists(JoinPath(Sender->Info().DownloadDir, name)) ? name : QString(), state,
            state == TEntryState::Failed ? Sender->ReasonOf(Result) : QString(), Result);
    }
    if (Result != S_OK) {
        Log(ErrorCodeToText(Result) + QLatin1Char(' ') +
            ResponseCodeToText(int32_t(Sender->ResponseCode())));
        return;
    }
    if (auto* memory = dynamic_cast<TMemoryStream*>(Stream)) {
        const qsizetype size = qsizetype(std::min<int64_t>(memory->Size(), kMaxPreviewChars));
        WebBrowser1->setHtml(
            QString::fromUtf8(reinterpret_cast<const char*>(memory->Memory()), size));
    }
    Log(tr("Закачка завершена..."));
    QMessageBox::information(this, QCoreApplication::applicationName(), tr("Закачка завершена!"));
    ShowNow(LabelStatus, tr("Закачка завершена"));
    // What was saved, after the status: the name may have been numbered.
    const QString saved = JoinPath(Sender->Info().DownloadDir, Sender->Info().FileName);
    if (!Sender->Info().FileName.isEmpty())
        ShowSaved(Sender->Info().FileName, QFileInfo(saved).size());
}

void TForm1::Log(const QString& line) {
    FPendingLog << line;
    if (FPendingLog.size() > kMaxLogLines)
        FPendingLog.removeFirst();
    if (!FViewTimer->isActive())
        FViewTimer->start();
}

void TForm1::ShowLater(QLabel* label, const QString& text) {
    FPendingLabels.insert(label, text);
    if (!FViewTimer->isActive())
        FViewTimer->start();
}

void TForm1::ShowNow(QLabel* label, const QString& text) {
    FlushView(); // keeps the order: nothing older may overwrite this text later
    SetLabelText(label, text);
}

void TForm1::FlushView() {
    FViewTimer->stop();
    for (auto it = FPendingLabels.cbegin(); it != FPendingLabels.cend(); ++it)
        SetLabelText(it.key(), it.value());
    FPendingLabels.clear();
    if (!FPendingAddress.isNull()) {
        LabelAdress->setText(FPendingAddress);
        FPendingAddress = QString();
    }
    if (!FPendingLog.isEmpty()) {
        Memo1->addItems(FPendingLog);
        FPendingLog.clear();
        while (Memo1->count() > kMaxLogLines)
            delete Memo1->takeItem(0);
    }
    if (!FPendingPreview.isEmpty()) {
        FPendingPreview.chop(1); // each append starts its own line
        static_cast<TPreviewEdit*>(memo2)->AppendLines(FPendingPreview);
        FPendingPreview.clear();
    }
}

void TForm1::Label8Click() {
    if (!AboutF)
        AboutF = new TAboutF(this);
    AboutF->exec();
}

void TForm1::Label10Click() {
    if (OnShowDownloads)
        OnShowDownloads();
}

void TForm1::ShowEntry(const TDownloadEntry& e, bool chosen) {
    if (FDownloadDepth > 0 || (FOwnResultShown && !chosen))
        return; // the window's own download has the window, and then its result
    FOwnResultShown = false;
    TProgressCyl& bar = ProgressBar1->Bar();
    const bool done = e.State == TEntryState::Done;
    const int64_t size = done ? e.Received : e.Size;
    bar.SetMax(1000);
    bar.SetPosition(int32_t(std::max(e.Fraction(), 0.0) * 1000));
    FPendingAddress = UrlWithoutPassword(e.Url);
    ShowLater(LabelStatus, StateText(e));
    ShowLater(Labelsize, size >= 0 ? ShortSize(size) : QStringLiteral("0"));
    ShowLater(LabelDownload, ShortSize(e.Received));
    ShowLater(LabelSpeed, e.Speed > 0 ? ShortSize(int64_t(e.Speed)) : QStringLiteral("0"));
    ShowLater(LabelOstalos,
              e.SecondsLeft >= 0 ? ShortDuration(e.SecondsLeft) : QStringLiteral("0"));
    FlushView();
    if (done)
        ShowSaved(e.FileName, size);
    else
        LabelSaved->clear();
}

void TForm1::ShowSaved(const QString& name, int64_t size) {
    const int x = LabelStatus->x() + LabelStatus->width() + 6;
    LabelSaved->setGeometry(x, 66, std::max(0, 569 - x), LabelSaved->sizeHint().height());
    LabelSaved->setText(QStringLiteral("— %1 (%2)").arg(name, ShortSize(size)));
}

void TForm1::Label9Click() {
    const QString folder = SelectDirectory1 ? SelectDirectory1() : QString();
    if (!folder.isEmpty())
        UseFolder(folder);
}

void TForm1::UseFolder(const QString& folder) {
    UrlDownload1->SetDownloadDir(folder);
    RememberFolder(folder);
    if (List)
        List->SetFolder(folder);
}

void TForm1::RememberFolder(const QString& folder) {
    // Remembered: the list's downloads into it are the user's own when they come back.
    FChosenFolders.removeAll(folder);
    FChosenFolders.prepend(folder);
    while (FChosenFolders.size() > kMostChosenFolders)
        FChosenFolders.removeLast();
    if (List)
        List->SetChosenFolders(ChosenFolders());
}
