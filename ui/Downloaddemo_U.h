// TForm1: the main window. An address field with Start and Stop, the cylinder progress bar,
// the statistics of the running download, a status bar of three panels, the download folder
// and the About link. Its settings live in Options.ini (see SettingsFileFor).
#pragma once

#include <QCoreApplication>

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QStatusBar;
class QTextBrowser;
class QTimer;
class QToolButton;
class ProgressCylWidget;
class TAboutF;
class TBSCB;
class TDownloadList;
struct TDownloadEntry;
class TStream;
class TUrlDownload;

class TForm1 final : public QWidget {
    // The texts are Russian; a translation (English) replaces them when one is loaded.
    Q_DECLARE_TR_FUNCTIONS(TForm1)

public:
    // settingsFolder: where Options.ini lives (by default as SettingsFileFor says).
    explicit TForm1(const QString& settingsFolder = QString());
    ~TForm1() override;

    TUrlDownload* UrlDownload1;
    ProgressCylWidget* ProgressBar1;
    QLineEdit* UrlAddress1;
    QToolButton* btnStart;
    QToolButton* btnStop;
    QLabel* LabelSaved; // after LabelStatus: what a finished download saved
    QLabel *LabelStatus, *LabelSpeed, *LabelDownload, *LabelProshlo, *LabelOstalos, *Labelsize;
    QLineEdit* LabelAdress;
    QLabel *Label8, *Label9, *Label10, *LabelFiles;
    QLabel* StatusPanels[3];
    QListWidget* Memo1;    // the hidden log
    QPlainTextEdit* memo2; // the hidden preview
    QTextBrowser* WebBrowser1;
    QTimer* Timer1;
    TAboutF* AboutF = nullptr;

    // The folder dialog; a test may put its own answer here. Empty: cancelled.
    std::function<QString()> SelectDirectory1;
    // The error box for a settings file that cannot be written; a test may watch it.
    std::function<void(const QString& message)> ShowSettingsError;

    // The list of downloads that addresses join while this window's own download runs;
    // none: they are refused as before.
    TDownloadList* List = nullptr;
    // The "Загрузки" link and Ctrl+J: the Downloads window.
    std::function<void()> OnShowDownloads;
    // Asked when the window is closed: true keeps the program running without it (the
    // window hides, its settings are written).
    std::function<bool()> KeepRunningWhenClosed;

    // Puts the address into the field and starts it once the event loop runs (from the
    // command line, or a link dropped on the window); while a download runs, the address
    // joins the list instead.
    void StartLater(const QString& url);
    // Whether this window's own download runs.
    bool Busy() const { return FDownloadDepth > 0; }
    // Shows a download of the list in the bar, the statistics and the status line, while
    // this window's own download does not run; over the result of the window's own last
    // download only when the user chose it in the list.
    void ShowEntry(const TDownloadEntry& entry, bool chosen = false);
    // Writes the position and the folder to Options.ini, as a close does.
    void SaveSettings() { FormDestroy(); }
    // The folders the user chose for downloads (kept in Options.ini), the program's own and
    // the one in use: the only folders an entry of the list file may name.
    QStringList ChosenFolders() const;
    // The address the field stands for: its text, or the one it masks (a password is shown
    // as "****" and kept only here).
    QString FieldAddress() const;
    // Puts the address into the field, its password masked.
    void ShowAddress(const QString& url);
    // A problem of the program's own, in the status bar's error panel.
    // The download folder from now on, for the window and the list, remembered among the
    // chosen ones.
    void UseFolder(const QString& folder);
    // A folder the user chose for some downloads: remembered among the chosen ones, so that
    // the list takes its entries at the next start.
    void RememberFolder(const QString& folder);
    void ShowProblem(const QString& why);
    const QString& SettingsFile() const { return FSettingsFile; }

    // The window's own handlers.
    void btnStart2Click();
    void btnStop2Click();
    void Label8Click();
    void Label9Click();
    void Label10Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The parts of the window, made by the constructor in this order.
    void CreateStatusBar();
    void CreateControls();
    void CreateHiddenPage();
    void CreateDownloadComponent();
    void ConnectDownloadEvents();
    void ConnectControls();
    void FormCreate();
    void FormDestroy();
    void Log(const QString& line);
    // The labels, the log and the preview follow a download at most once a frame: the
    // latest text of each is kept and shown by FViewTimer. A direct text goes out at once.
    void ShowLater(QLabel* label, const QString& text);
    void ShowNow(QLabel* label, const QString& text);
    void FlushView();
    void ShowSaved(const QString& name, int64_t size);
    void UrlDownload1BusyStateChange();
    void UrlDownload1Progress(uint64_t ulProgress, uint64_t ulProgressMax, uint32_t ulStatusCode,
                              const QString& Downloaded, const QString& ElapsedTime,
                              const QString& Speed, const QString& RemainingTime,
                              const QString& Status);
    void UrlDownload1Data(const uint8_t* Buffer, uint32_t BufLength);
    void UrlDownload1Complete(TBSCB* Sender, TStream* Stream, int32_t Result);

    QString FSettingsFile;
    QStringList FChosenFolders; // newest first
    QString FMaskedAddress;     // the field's text while it masks FAddress's password
    QString FAddress;
    QTimer* FViewTimer = nullptr;
    QHash<QLabel*, QString> FPendingLabels;
    QString FPendingAddress;
    QStringList FPendingLog;
    QString FPendingPreview;
    int FDownloadDepth = 0;       // Download calls on the stack: each runs its own loop
    bool FOwnResultShown = false; // the window shows how its own last download ended
    bool FCloseWanted = false;
    bool FEnterPressed = false; // an Enter key went down in the address field
    qsizetype FPreviewChars = 0;
};

// Where the settings live: Options.ini beside the program when that folder holds one already
// or a file named "portable" (a portable copy), else Velodrop/Options.ini in the
// configuration folder ($XDG_CONFIG_HOME). A folder the user may write (~/.local/bin) is no
// portable copy by that alone: nothing is made beside an installed program.
QString SettingsFileFor(const QString& programFolder, const QString& configFolder);
// Whether the settings file is a portable copy's, beside the program.
bool IsPortableSettings(const QString& settingsFile);
// The same for this program and this user.
QString DefaultSettingsFile();

// The windows' language when none is set: "en" for an English locale, else "ru" (the
// texts as they stand).
QString DefaultLanguage(const class QLocale& locale);

// Loads the window's texts in that language ("en"; "ru" or empty: the Russian ones as they
// stand). False when there is no such translation.
bool UseLanguage(const QString& language);
