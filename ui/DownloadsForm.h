// TDownloadsF: the Downloads window. The list of downloads as a table with the progress
// drawn by the cylinder bar, and the actions on the selected rows by button, context menu
// and key; addresses dropped or pasted join the list.
#pragma once

#include <QCoreApplication>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTableView;
class TDownloadFilter;
class TDownloadList;
class TDownloadListModel;
class TIniFile;

class TDownloadsF final : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TDownloadsF)

public:
    explicit TDownloadsF(TDownloadList& list, QWidget* parent = nullptr);
    ~TDownloadsF() override;

    QTableView* View = nullptr;
    TDownloadListModel* Model = nullptr;
    TDownloadFilter* Filter = nullptr; // between the model and the view: sorted, searched
    QLineEdit* Search = nullptr;       // by name and address
    QComboBox* Shown = nullptr;        // which states: as TDownloadFilter::TShown
    QComboBox* Category = nullptr;     // which category (item data: its name; empty: all)
    // The categories the list knows, shown anew.
    void ShowCategories();
    QSpinBox* SpeedLimit = nullptr; // KiB a second for all; 0: none
    QAction *ActAdd, *ActPause, *ActResume, *ActRetry, *ActRemove, *ActOpen, *ActOpenFolder,
        *ActCopy, *ActUp, *ActDown, *ActLimit, *ActPauseAll, *ActResumeAll, *ActRemote,
        *ActStartNow, *ActClearFinished, *ActCheck;
    QAction* ActSettings = nullptr; // the shell's
    QAction* ActNew = nullptr;      // the shell's: the "Add download" window

    // Whether Remove deletes the files too, asked once for the selection; empty: cancelled.
    // A test may put its own answer here.
    std::function<std::optional<bool>(int count)> AskDeleteFiles;
    // Opens a file or a folder with the desktop's program for it; a test may watch it.
    std::function<void(const QString& path)> OpenPath;
    // The login a server asked for, from the user (empty: not given); a test may answer.
    std::function<std::optional<struct TLogin>(const QString& url)> AskLogin;
    // Logins kept for this session, by origin (OriginOf of requestsecrets.h): in memory only.
    std::map<QString, std::pair<QString, QString>> SessionLogins;
    // The login kept for the origin of an address; null when none is.
    const std::pair<QString, QString>* KeptLogin(const QString& url) const;
    // The answer the user gave for an address's server, kept for its origin when asked to be.
    void Keep(const QString& url, const struct TLogin& login);
    // Asks for the login of a download whose server wants one and tries it again; false
    // when it wants none.
    bool AnswerLogin(uint64_t id);
    // Whether to trust a certificate that cannot be checked; a test may answer.
    std::function<bool(const struct TServerCertificate& certificate)> AskCertificate;
    // Keys accepted for this session, by origin ("sha256//BASE64"): in memory only.
    std::map<QString, QString> AcceptedKeys;
    // Reads the certificate of a download that failed on it, asks, and tries it again with
    // that key accepted; false when it failed otherwise.
    bool AnswerCertificate(uint64_t id);
    // Shows a file in its folder, chosen there: the file manager's ShowItems on the session
    // bus (org.freedesktop.FileManager1), else the folder opened.
    void ShowInFolder(const QString& file, const QString& folder);
    // The row the user chose, for the main window to show (0: none).
    std::function<void(uint64_t id)> OnCurrentChanged;
    // The checksum file the user chose for the selection (empty: none); a test may answer.
    std::function<QString()> AskChecksumFile;
    // What the check of the selection against a checksum file said, for the user; a test
    // may watch it.
    std::function<void(const QString& text)> Tell;
    // Checks the selected downloads against the checksum file the user chooses.
    void CheckSelected();
    // The remote endpoint's settings were asked for.
    std::function<void()> OnRemoteSettings;

    // The addresses of a drop or of the clipboard: links, or lines of text that look like
    // addresses.
    static QStringList AddressesIn(const class QMimeData* data);
    // Adds the clipboard's addresses; how many.
    int AddFromClipboard();
    // In the list's order, whatever the view's.
    std::vector<uint64_t> SelectedIds() const;
    // The window's size and place and its columns, in [Downloads] of the settings.
    void RestoreLayout(const TIniFile& ini);
    bool SaveLayout(TIniFile& ini) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(class QDragEnterEvent* event) override;
    void dropEvent(class QDropEvent* event) override;

private:
    void CreateActions();
    void UpdateActions();
    void RemoveSelected();
    void LimitSelected();

    TDownloadList& FList;
};
