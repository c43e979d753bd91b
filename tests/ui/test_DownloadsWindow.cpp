// The Downloads window and the main window around the list, on the offscreen platform
// against the scripted server: drops, the clipboard, keys on the selection, and what the
// main window shows of the list.
#include "AddDownloadForm.h"
#include "CertificateForm.h"
#include "DesktopShell.h"
#include "DownloadList.h"
#include "DownloadListModel.h"
#include "Downloaddemo_U.h"
#include "DownloadsForm.h"
#include "FormParts.h"
#include "LoginForm.h"
#include "ProgressCylWidget.h"
#include "RemoteSettingsForm.h"
#include "SettingsForm.h"
#include "TestFiles.h"
#include "TestServer.h"
#include "UrlDownload.h"
#include "hostconnections.h"
#include "inifile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QDropEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Compares UTF-16 units with the Cyrillic block, from 0x400 up to but not including 0x500. One
// such letter is enough, and an empty text gives false, so widgets without a text pass the English
// checks.
bool HasCyrillic(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x400 && c.unicode() < 0x500; });
}

// The action a window answers a key with, triggered (a key sent with a modifier to a window
// whose action brings another forward would leave the modifier held for the next tests).
bool Press(QWidget& window, const QKeySequence& key) {
    // The search covers the actions added to the window itself, not those of its children, and the
    // first one with the key wins. False means that no action has it, so a test should assert the
    // result.
    for (QAction* action : window.actions())
        if (action->shortcuts().contains(key)) {
            action->trigger();
            return true;
        }
    return false;
}

// Every test gets a new shell with settings, list file and download folder of its own, while the
// HTTP server is shared by the suite. The windows' questions and modal dialogs are hooks
// (AskDeleteFiles, ExecAdd and the like) that a test replaces with lambdas, so it can answer
// without a user.
class DownloadsWindow : public TServedSuite<DownloadsWindow> {
protected:
    // The order matters: the download folder has to be in Options.ini before the shell is made,
    // because the windows take it from there. OpenPath is replaced so that opening a file notes
    // its path in FOpened and starts no program.
    void SetUp() override {
        ASSERT_TRUE(FServer->Started());
        TIniFile(FSettings.filePath("Options.ini"))
            .WriteString("Settings", "DownloadDir", FDownloads.path());
        FShell =
            std::make_unique<TDesktopShell>(FSettings.path(), FSettings.filePath("downloads.db"));
        FShell->Downloads->OpenPath = [this](const QString& path) { FOpened << path; };
        FShell->Form1->show();
        FShell->ShowDownloads();
    }
    TDownloadList& List() { return *FShell->List; }
    TDownloadsF& Window() { return *FShell->Downloads; }
    // An empty list counts as not done; otherwise a wait could end before anything was added. One
    // failed or paused entry also keeps this false, and a wait on it then runs into its timeout.
    bool AllDone() {
        for (const TDownloadEntry& e : List().Entries())
            if (e.State != TEntryState::Done)
                return false;
        return !List().Entries().empty();
    }
    // Closes every modal box that comes up (the main window's own messages), until it goes.
    static std::unique_ptr<QTimer> CloseEveryBox() {
        // A modal box runs an event loop of its own, and this timer goes on firing in it every 20
        // ms, so a call that blocks on a box can return. The closing lasts until the caller stops
        // or destroys the timer.
        auto timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        timer->start(20);
        return timer;
    }
    // Plays a drag with two synthetic events at the middle of the target: the enter, which the
    // target must accept, and then the drop. The events do not own `data`; it stays the caller's
    // to delete.
    void Drop(QWidget* target, QMimeData* data) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
    // Row numbers are the view's, in its present sorting and filtering, not places in the queue.
    // The old selection is dropped first, and the window is made active with the view focused, so
    // that a key sent next reaches the chosen rows.
    void SelectRows(std::initializer_list<int> rows) {
        QTableView* view = Window().View;
        view->clearSelection();
        for (int row : rows)
            view->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        Activate();
        view->setFocus();
    }
    // Keys go to the active window: its shortcuts count only there.
    void Activate() {
        Window().activateWindow();
        // A failed ASSERT leaves this helper only; the calling test goes on and fails at its own
        // checks.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
    }
    // The default query asks for 20000 bytes, which the tests compare with Pattern(20000). A test
    // that gives another size has to compare with a pattern of that size.
    QString Url(const QString& name, const QString& query = "size=20000") {
        return FServer->Url("/data/" + name + "?" + query);
    }

    // Declared before the shell and so destroyed after it: the folders must outlast the windows
    // and the list that keep files in them.
    QTemporaryDir FSettings, FDownloads;
    std::unique_ptr<TDesktopShell> FShell;
    QStringList FOpened;
};

TEST_F(DownloadsWindow, ADropOfLinksOrOfLinesOfTextAddsEveryAddress) {
    auto* links = new QMimeData;
    links->setUrls({QUrl(Url("d1.bin")), QUrl(Url("d2.bin"))});
    Drop(&Window(), links);
    auto* text = new QMimeData;
    // Of the three lines the middle one is passed over and the blanks around the last are trimmed,
    // so this text adds two entries and the two drops together four.
    text->setText(Url("d3.bin") + "\nnot an address\n  " + Url("d4.bin") + "  \n");
    Drop(&Window(), text);
    ASSERT_EQ(List().Entries().size(), 4u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 20000));
    for (const char* name : {"d1.bin", "d2.bin", "d3.bin", "d4.bin"})
        EXPECT_EQ(ReadFile(QDir(FDownloads.path()).filePath(name)), Pattern(20000)) << name;
    delete links;
    delete text;
}

// The list's downloads run on threads of their own: while the window's thread is busy for a
// while, bytes go on reaching the file (on that thread none would: nothing would read them).
// One connection, so that the file grows from its start.
TEST_F(DownloadsWindow, ADownloadGoesOnWhileTheWindowIsBusy) {
    List().Add({Url("steady.bin", "size=6000000&rate=2000000&range=norange")});
    // Waits for received bytes and for the file itself, since FilePath() and the size taken next
    // are of use only once the file is on the disk.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return List().Entries()[0].Received > 0 &&
                   QFileInfo::exists(List().Entries()[0].FilePath());
        },
        5000));
    const QString path = List().Entries()[0].FilePath();
    const qint64 before = QFileInfo(path).size();
    // msleep blocks without running the event loop, so whatever the file gains in these 1.5
    // seconds was written by another thread. More than 1000000 bytes of the 6000000 must arrive in
    // that time.
    QThread::msleep(1500); // the window's thread does nothing else
    EXPECT_GT(QFileInfo(path).size() - before, 1000000);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return List().Entries()[0].State == TEntryState::Done; }, 10000));
}

TEST_F(DownloadsWindow, PasteTakesTheClipboardsAddresses) {
    // The middle line has a scheme but a single slash and no host, and it is not taken: two
    // entries remain, the second being p2.bin.
    QApplication::clipboard()->setText(Url("p1.bin") + "\nftp:/broken\n" + Url("p2.bin"));
    Activate();
    QTest::keyClick(Window().View, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(List().Entries().size(), 2u);
    EXPECT_EQ(List().Entries()[1].Url, Url("p2.bin"));
}

TEST_F(DownloadsWindow, KeysPauseResumeAndRemoveTheSelectionAskingOnce) {
    // Two jobs for three entries: s1 and s2 take both, and s3 waits. Pausing the two frees their
    // jobs, which is why s3 can then run to its end while they stay paused.
    List().SetJobs(2);
    List().Add({Url("s1.bin", "size=400000&rate=100000"), Url("s2.bin", "size=400000&rate=100000"),
                Url("s3.bin", "size=10")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return List().Running() == 2; }, 10000));
    SelectRows({0, 1});
    QTest::keyClick(Window().View, Qt::Key_Space);
    EXPECT_EQ(List().Entries()[0].State, TEntryState::Paused);
    EXPECT_EQ(List().Entries()[1].State, TEntryState::Paused);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return List().Entries()[2].State == TEntryState::Done; }, 10000));
    QTest::keyClick(Window().View, Qt::Key_Space); // and again: they go on
    // Checked as "not paused" because a resumed entry may be waiting or already downloading at
    // this moment.
    EXPECT_NE(List().Entries()[0].State, TEntryState::Paused);

    int asked = 0;
    // Answers in place of the question box; true means that the files go as well as the rows. The
    // counter shows that two chosen rows bring one question, with the count of 2 in it.
    Window().AskDeleteFiles = [&](int count) -> std::optional<bool> {
        ++asked;
        EXPECT_EQ(count, 2);
        return true;
    };
    // Gives the resumed downloads time to get under way again, so that Delete is tried on more
    // than two resting rows.
    QTest::qWait(300);
    QTest::keyClick(Window().View, Qt::Key_Delete);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(List().Entries().size(), 1u);
    QTest::qWait(200);
    // Hidden files are listed too, so that a leftover of the two removed downloads would be found
    // under such a name as well.
    EXPECT_EQ(QDir(FDownloads.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"s3.bin"});
}

TEST_F(DownloadsWindow, SortsSearchesAndFiltersWithoutChangingTheQueue) {
    const QString folder = FDownloads.path();
    // Record enters rows in a given state with no transfer to wait for, so the queue order is
    // known: beta, alpha, Gamma, delta. The orders expected below follow from it.
    List().Record(Url("beta.iso"), folder, "beta.iso", TEntryState::Done, QString());
    List().Record(Url("alpha.zip"), folder, "alpha.zip", TEntryState::Failed, "HTTP 404");
    List().Record(Url("Gamma.tar"), folder, "Gamma.tar", TEntryState::Done, QString());
    List().Record(Url("delta.bin", "size=7"), folder, "delta.bin", TEntryState::Paused, QString());
    TDownloadFilter& f = *Window().Filter;
    // Reads the names through the filter model, so the result has both the sorting and the
    // filtering that the user would see.
    const auto shown = [&] {
        QStringList names;
        for (int row = 0; row < f.rowCount(); ++row)
            names << f.index(row, TDownloadListModel::Name).data().toString();
        return names;
    };
    EXPECT_EQ(shown(), QStringList({"beta.iso", "alpha.zip", "Gamma.tar", "delta.bin"}));
    Window().View->sortByColumn(TDownloadListModel::Name, Qt::AscendingOrder);
    // Letter case does not count: if it did, the capital G would come before the small letters and
    // Gamma.tar would stand first.
    EXPECT_EQ(shown(), QStringList({"alpha.zip", "beta.iso", "delta.bin", "Gamma.tar"}));
    Window().View->sortByColumn(TDownloadListModel::Queue, Qt::DescendingOrder);
    EXPECT_EQ(shown(), QStringList({"delta.bin", "Gamma.tar", "alpha.zip", "beta.iso"}));
    // Moves act on the queue, whatever the view shows: the first chosen goes up.
    SelectRows({0});
    QTest::keyClick(Window().View, Qt::Key_Up, Qt::ControlModifier);
    // In the descending view row 0 is delta.bin, the last of the queue at index 3. One step up the
    // queue takes it to index 2, ahead of Gamma.tar, although in this view that means one row
    // further down.
    EXPECT_EQ(DisplayName(List().Entries()[2]), "delta.bin");
    Window().View->sortByColumn(TDownloadListModel::Queue, Qt::AscendingOrder);

    struct TCase {
        const char* Text;
        TDownloadFilter::TShown Shown;
        QStringList Names;
    };
    // The search and the state filter must both agree. The letter "a" is in all four names, yet
    // together with Failed it leaves alpha.zip alone. "gamma" finds Gamma.tar whatever the case,
    // and "size=7" is found in the address, not in a name.
    for (const TCase& c : std::initializer_list<TCase>{
             {"", TDownloadFilter::Finished, {"beta.iso", "Gamma.tar"}},
             {"", TDownloadFilter::Failed, {"alpha.zip"}},
             {"", TDownloadFilter::Paused, {"delta.bin"}},
             {"gamma", TDownloadFilter::All, {"Gamma.tar"}},
             {"size=7", TDownloadFilter::All, {"delta.bin"}}, // the address
             {"a", TDownloadFilter::Failed, {"alpha.zip"}},
             {"nothing", TDownloadFilter::All, {}}}) {
        Window().Shown->setCurrentIndex(int(c.Shown));
        Window().Search->setText(c.Text);
        EXPECT_EQ(shown(), c.Names) << c.Text << " " << int(c.Shown);
    }
    // Both filters are taken off again because the next checks count rows: in queue order row 1 is
    // alpha.zip, the failed one.
    Window().Search->clear();
    Window().Shown->setCurrentIndex(TDownloadFilter::All);
    // The full reason of a failure is the state's tooltip.
    EXPECT_TRUE(f.index(1, TDownloadListModel::State)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains("HTTP 404"));

    // "Clear finished" takes the finished rows only, and leaves their files.
    WriteFile(QDir(folder).filePath("beta.iso"), "kept");
    // beta.iso and Gamma.tar are the finished ones. The file was written by hand above because
    // Record made none, and its content must be there afterwards.
    Window().ActClearFinished->trigger();
    EXPECT_EQ(shown(), QStringList({"alpha.zip", "delta.bin"}));
    EXPECT_EQ(ReadFile(QDir(folder).filePath("beta.iso")), "kept");
    // After Delete the next row is chosen, so that Delete goes on.
    Window().AskDeleteFiles = [](int) -> std::optional<bool> { return false; };
    // Deleting alpha.zip leaves delta.bin alone in the list, so the selection is compared with the
    // id of entry 0. The answer false above keeps files out of the deletion.
    SelectRows({0});
    QTest::keyClick(Window().View, Qt::Key_Delete);
    EXPECT_EQ(Window().SelectedIds(), std::vector<uint64_t>{List().Entries()[0].Id});
}

TEST_F(DownloadsWindow, StartNowRunsAWaitingOneAtTheFrontBeyondTheJobs) {
    // One job, and long.bin holds it, so both others wait. urgent.bin can run only if the command
    // goes past the limit of jobs.
    List().SetJobs(1);
    List().Add({Url("long.bin", "size=2000000&rate=200000"), Url("queued.bin"),
                Url("urgent.bin", "size=30000")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return List().Running() == 1; }, 10000));
    SelectRows({2});
    Window().ActStartNow->trigger();
    // The command moves urgent.bin from the last place to the first. The others shift by one, and
    // so long.bin is looked for at index 1 and queued.bin at index 2 below.
    EXPECT_EQ(DisplayName(List().Entries()[0]), "urgent.bin");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return List().Entries()[0].State == TEntryState::Done; }, 10000));
    EXPECT_EQ(List().Entries()[1].State, TEntryState::Downloading) << "the long one runs on";
    EXPECT_EQ(List().Entries()[2].State, TEntryState::Waiting) << "the queue waits its turn";
}

// A stand-in file manager on a connection of its own: it records what ShowItems was given.
class TFakeFileManager final : public QDBusVirtualObject {
public:
    QStringList Shown;
    QString introspect(const QString&) const override { return QString(); }
    // False leaves a message unhandled, so other calls get an error from D-Bus. ShowItems carries
    // a list of URIs as its first argument, and the empty reply tells the caller that it was
    // carried out.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() != QLatin1String("ShowItems"))
            return false;
        Shown << m.arguments().at(0).toStringList();
        c.send(m.createReply());
        return true;
    }
};

TEST_F(DownloadsWindow, ASavedFileDragsOutAndOpenFolderChoosesItInTheFileManager) {
    List().Add({Url("dragged.bin", "size=3000")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    List().Add({Url("paused.bin", "size=3000")});
    // Paused right after it was added, so that the second row has no complete file behind it.
    List().Pause(List().Entries()[1].Id);
    const QString file = QDir(FDownloads.path()).filePath("dragged.bin");
    TDownloadFilter& f = *Window().Filter;
    EXPECT_TRUE(f.flags(f.index(0, 0)) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(f.flags(f.index(1, 0)) & Qt::ItemIsDragEnabled) << "nothing whole to drag";
    // Two cells of the same row are passed, columns 0 and 3, as a selection of whole rows would
    // give them; the result must still have the file's URL once.
    std::unique_ptr<QMimeData> dragged(f.mimeData({f.index(0, 0), f.index(0, 3)}));
    ASSERT_TRUE(dragged);
    EXPECT_EQ(dragged->urls(), QList<QUrl>{QUrl::fromLocalFile(file)});

    QDBusConnection service =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("files"));
    TFakeFileManager manager;
    // This needs a session bus. Without one the registration fails and the test ends here.
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    SelectRows({0});
    Window().ActOpenFolder->trigger();
    // The manager lives on this thread, so the call to it is handled while the wait runs the event
    // loop. Checking at once after trigger() would be too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.Shown.isEmpty(); }, 5000));
    EXPECT_EQ(manager.Shown, QStringList{QUrl::fromLocalFile(file).toString()});
    EXPECT_TRUE(FOpened.isEmpty());
    // Without a file manager the folder opens.
    service.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus(QStringLiteral("files"));
    Window().ActOpenFolder->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FOpened.isEmpty(); }, 5000));
    EXPECT_EQ(FOpened, QStringList{FDownloads.path()});
}

TEST_F(DownloadsWindow, RemoveWithFilesPutsThemInTheTrashAndShiftDeletesThem) {
    List().Add({Url("trashed.bin", "size=3000"), Url("gone.bin", "size=3000")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    Window().AskDeleteFiles = [](int) -> std::optional<bool> { return true; };
    // The freedesktop trash of a user lies under the data folder, with the files themselves in
    // Trash/files. The test program points XDG_DATA_HOME at a folder of the run.
    const QString trash =
        QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("Trash/files/trashed.bin");
    // That folder is shared by the whole run, and an old copy left there could be read below in
    // place of the one this test sends.
    QFile::remove(trash);
    SelectRows({0});
    QTest::keyClick(Window().View, Qt::Key_Delete);
    EXPECT_FALSE(QFileInfo::exists(QDir(FDownloads.path()).filePath("trashed.bin")));
    EXPECT_EQ(ReadFile(trash), Pattern(3000)) << "in the trash, to be taken back";
    // With the first entry removed, gone.bin has become row 0.
    SelectRows({0});
    QTest::keyClick(Window().View, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_TRUE(List().Entries().empty());
    EXPECT_FALSE(QFileInfo::exists(QDir(FDownloads.path()).filePath("gone.bin")));
    EXPECT_FALSE(QFileInfo::exists(
        QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("Trash/files/gone.bin")));
}

TEST(TrayIcon, ShowsTheProgressUnderTheIcon) {
    const auto image = [](double fraction) {
        return TrayIconOf(fraction).pixmap(64, 64).toImage();
    };
    // The negative fraction gives the icon without a bar, which the other two are compared with.
    const QImage none = image(-1), quarter = image(0.25), most = image(0.75);
    ASSERT_EQ(none.size(), QSize(64, 64));
    // The icon stays above the bar; the bar fills from the left as the downloads go on.
    EXPECT_EQ(none.copy(0, 0, 64, 40), quarter.copy(0, 0, 64, 40));
    EXPECT_NE(none.copy(0, 48, 64, 16), quarter.copy(0, 48, 64, 16));
    // Of 64 pixels a quarter ends near 16 and three quarters near 48. The strip from 48 to 59 is
    // thus unfilled in both pictures, while the one from 20 to 39 is filled at 0.75 alone and must
    // differ.
    EXPECT_EQ(quarter.copy(48, 48, 12, 16), most.copy(48, 48, 12, 16)) << "both still empty there";
    EXPECT_NE(quarter.copy(20, 48, 20, 16), most.copy(20, 48, 20, 16));
}

// The first showing goes through the refusals one after another, each wrong field being put right
// before the next is tried, so a failing Save is due to the field just changed. The last Save goes
// through, and its effect is then looked for in the list, the main window and the ini file. A
// second showing reads the values back.
TEST_F(DownloadsWindow, TheSettingsWindowSavesItsValuesAndTheyTakeEffectAtOnce) {
    QTemporaryDir other;
    const QString folder = QDir(other.path()).filePath("new/files");
    int shown = 0;
    // Takes the place of running the dialog: it works the fields directly, and its result tells
    // the shell whether the settings were saved.
    FShell->ExecSettings = [&](TSettingsF& w) {
        ++shown;
        w.grab().save(QStringLiteral(VELODROP_TEST_OUTPUT_DIR "/velodrop-settings.png"));
        EXPECT_EQ(w.Folder->text(), FDownloads.path());
        EXPECT_EQ(w.Jobs->value(), 3);
        QString why;
        w.Folder->setText("relative/files");
        EXPECT_FALSE(w.Save(&why));
        EXPECT_TRUE(why.contains("/")) << why.toStdString();
        // Neither "new" nor "files" exists yet; that the folder is there after saving is checked
        // below.
        w.Folder->setText(folder);
        w.ProxyServer->setText("http://proxy/");
        EXPECT_FALSE(w.Save(&why)) << "a host, not an address";
        w.ProxyServer->clear();
        w.Jobs->setValue(7);
        w.Connections->setValue(2);
        w.SpeedLimit->setValue(300);
        // The choice is found by the value stored with it, so neither its place in the box nor the
        // language of its text matters here.
        w.KeepInTray->setCurrentIndex(w.KeepInTray->findData(0));
        w.Language->setCurrentIndex(w.Language->findData("en"));
        w.Notifications->setChecked(false);
        w.MaxPerHost->setValue(3);
        w.AddHostRule();
        w.HostRules->item(0, 0)->setText("https://Files.Example/");
        EXPECT_FALSE(w.Save(&why)) << "a host name, not an address";
        w.HostRules->item(0, 0)->setText("Files.Example");
        w.HostRules->item(0, 1)->setText("2");
        w.HostRules->item(0, 2)->setText("500");
        w.HostRules->item(0, 3)->setText("Agent/2");
        w.AddHostRule(); // left empty: no rule
        w.Schedule->setPlainText("Mon-Fri 09:00-18:00 limit 200\nsometimes");
        EXPECT_FALSE(w.Save(&why));
        EXPECT_TRUE(why.contains("sometimes")) << why.toStdString();
        // The blank line between the two windows of time is allowed and makes no window: two are
        // expected below, not three.
        w.Schedule->setPlainText("Mon-Fri 09:00-18:00 limit 200\n\nSat,Sun 00:00-24:00 full");
        w.WhenDone->setCurrentIndex(w.WhenDone->findData(int(TWhenDone::Command)));
        EXPECT_FALSE(w.Save(&why)) << "a command to run";
        w.WhenDoneCommand->setText("systemctl suspend");
        return w.Save(&why);
    };
    ASSERT_TRUE(Press(Window(), QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(List().Jobs(), 7);
    EXPECT_EQ(List().Connections(), 2);
    EXPECT_EQ(List().SpeedLimit(), 300);
    EXPECT_EQ(Window().SpeedLimit->value(), 300);
    EXPECT_EQ(List().Folder(), folder) << "the list's new downloads go there";
    EXPECT_EQ(FShell->Form1->UrlDownload1->DownloadDir(), folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    const TIniFile ini(FSettings.filePath("Options.ini"));
    EXPECT_EQ(ini.ReadString("Settings", "Language", ""), "en");
    // The default is a value the test does not expect (-1 here, 1 on the next line), so a key that
    // was not written fails the check instead of passing by its default.
    EXPECT_EQ(ini.ReadInteger("Settings", "KeepInTray", -1), 0);
    EXPECT_EQ(ini.ReadInteger("Settings", "Notifications", 1), 0);
    EXPECT_EQ(HostConnections::MostPerHost(), 3);
    // The rule typed as Files.Example is kept in small letters and covers names below it, so
    // dl.files.example gets 2 and not the general 3.
    EXPECT_EQ(HostConnections::MostFor("dl.files.example"), 2) << "its own, for its subdomains";
    ASSERT_EQ(List().HostRules().size(), 1u);
    EXPECT_EQ(List().HostRules()[0].Host, "files.example");
    EXPECT_EQ(List().HostRules()[0].SpeedLimit, 500);
    EXPECT_EQ(ini.ReadString("Host files.example", "UserAgent", ""), "Agent/2");
    ASSERT_EQ(List().WeekSchedule().Windows.size(), 2u);
    // The text is made anew from the parsed window, which is why the typed "Sat,Sun" comes back as
    // "Sat-Sun".
    EXPECT_EQ(ScheduleWindowText(List().WeekSchedule().Windows[1]), "Sat-Sun 00:00-24:00 full");
    EXPECT_EQ(ini.ReadString("Schedule", "WhenDone", ""), "command");
    EXPECT_EQ(ini.ReadString("Schedule", "Command", ""), "systemctl suspend");
    // The main window has it too, and the window shows what was saved.
    FShell->ExecSettings = [&](TSettingsF& w) {
        ++shown;
        EXPECT_EQ(w.Folder->text(), folder);
        EXPECT_EQ(w.Jobs->value(), 7);
        EXPECT_FALSE(w.Notifications->isChecked());
        EXPECT_EQ(w.MaxPerHost->value(), 3);
        // Two rows were added in the first showing and one was left empty; a single row now means
        // that the empty one was not kept.
        EXPECT_EQ(w.HostRules->rowCount(), 1);
        // Closed without saving: this showing is there to read the fields.
        return false;
    };
    ASSERT_TRUE(Press(*FShell->Form1, QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    EXPECT_EQ(shown, 2);
}

TEST(SettingsWindow, SpeaksTheWindowsLanguage) {
    QTemporaryDir dir;
    // The language is set before the windows are made, since they take their texts at that time.
    ASSERT_TRUE(UseLanguage("en"));
    {
        TSettingsF window(dir.filePath("Options.ini"), dir.path());
        EXPECT_FALSE(HasCyrillic(window.windowTitle()));
        // The texts are asked for by property name because the children are of many classes. A
        // widget without such a property gives an empty string, which passes.
        for (const QWidget* w : window.findChildren<QWidget*>())
            for (const QString& text : {w->property("text").toString(), w->accessibleName()})
                EXPECT_FALSE(HasCyrillic(text)) << text.toStdString();
        for (const QComboBox* box : {window.KeepInTray})
            for (int i = 0; i < box->count(); ++i)
                EXPECT_FALSE(HasCyrillic(box->itemText(i))) << box->itemText(i).toStdString();
    }
    {
        TAddDownloadF window({dir.path()}, {});
        EXPECT_FALSE(HasCyrillic(window.windowTitle()));
        for (const QWidget* w : window.findChildren<QWidget*>())
            for (const QString& text : {w->property("text").toString(), w->accessibleName(),
                                        w->property("placeholderText").toString(),
                                        w->property("specialValueText").toString()})
                EXPECT_FALSE(HasCyrillic(text)) << text.toStdString();
    }
    // The language belongs to the whole process, and other tests here compare Russian texts, so it
    // has to be put back.
    ASSERT_TRUE(UseLanguage("ru"));
}

TEST_F(DownloadsWindow, TheAddWindowPutsADownloadWhereAndAsTheUserSaid) {
    QTemporaryDir other;
    const QString folder = QDir(other.path()).filePath("chosen");
    // Set before the window opens, which offers the clipboard's address by itself.
    QApplication::clipboard()->setText(Url("asked.bin", "size=5000"));
    int shown = 0;
    FShell->ExecAdd = [&](TAddDownloadF& w) {
        // A second showing is answered with false, so that a download that could not be added does
        // not bring the window up without end.
        if (++shown > 1)
            return false; // given up
        EXPECT_EQ(w.Addresses->toPlainText(), Url("asked.bin", "size=5000")) << "the clipboard's";
        w.grab().save(QStringLiteral(VELODROP_TEST_OUTPUT_DIR "/velodrop-add.png"));
        EXPECT_EQ(w.Folder->currentText(), FDownloads.path());
        EXPECT_TRUE(w.Name->isEnabled());
        w.Folder->setCurrentText(folder);
        w.Name->setText("renamed.bin");
        w.Connections->setValue(2);
        // Added paused, so that the entry's folder and options can be looked at before anything is
        // fetched; Resume below starts it.
        w.Paused->setChecked(true);
        // A digest of its own length alone is taken for its algorithm's; another is refused.
        w.Checksum->setText("sha-256=abc");
        QString why;
        EXPECT_FALSE(w.AddTo(List(), &why));
        // A SHA-256 digest is 32 bytes, so 64 hex digits without a name. The entry must hold it as
        // "sha-256=" and those digits, whereas the three digits above were refused even with the
        // name.
        w.Checksum->setText(
            QCryptographicHash::hash(Pattern(5000), QCryptographicHash::Sha256).toHex());
        return true;
    };
    ASSERT_TRUE(Press(Window(), QKeySequence(Qt::CTRL | Qt::Key_N)));
    ASSERT_EQ(List().Entries().size(), 1u);
    const TDownloadEntry& e = List().Entries()[0];
    EXPECT_EQ(e.Folder, folder);
    EXPECT_EQ(e.Options.Name, "renamed.bin");
    EXPECT_EQ(e.Options.Connections, 2);
    EXPECT_EQ(e.Options.Checksum,
              "sha-256=" +
                  QCryptographicHash::hash(Pattern(5000), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(e.State, TEntryState::Paused);
    EXPECT_TRUE(FShell->Form1->ChosenFolders().contains(folder)) << "kept for the next start";
    List().Resume(e.Id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    // The entry has its checksum by now, so reaching Done also means that the digest fitted the
    // 5000 bytes.
    EXPECT_EQ(ReadFile(QDir(folder).filePath("renamed.bin")), Pattern(5000));

    // Several addresses: no name for them; a folder that is no full path adds nothing.
    shown = 0;
    FShell->ExecAdd = [&](TAddDownloadF& w) {
        ++shown;
        w.Addresses->setPlainText(Url("m1.bin") + "\n\n" + Url("m2.bin") + "\n");
        EXPECT_FALSE(w.Name->isEnabled());
        EXPECT_FALSE(w.Checksum->isEnabled()) << "a checksum is one file's";
        w.Folder->setCurrentText("relative");
        QString why;
        // AddTo is called by hand here: it must return false, give a reason and leave the list at
        // its one entry. The hook then answers false, as for a window that was cancelled.
        EXPECT_FALSE(w.AddTo(List(), &why));
        EXPECT_FALSE(why.isEmpty());
        return false;
    };
    ASSERT_TRUE(Press(*FShell->Form1, QKeySequence(Qt::CTRL | Qt::Key_N)))
        << "the main window's too";
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(List().Entries().size(), 1u);

    // A browser's link whose folder the user chooses: its address and name are there, and
    // what the browser gave (its cookie) goes with the download.
    TEntryOptions browser;
    browser.Name = "from-browser.bin";
    browser.Headers << "Cookie: session=s1";
    FShell->ExecAdd = [&](TAddDownloadF& w) {
        EXPECT_EQ(w.Addresses->toPlainText(), Url("linked.bin", "size=2000"));
        EXPECT_EQ(w.Name->text(), "from-browser.bin");
        w.Folder->setCurrentText(folder);
        return true;
    };
    // The hook sets the folder and nothing else, so the name it sees and the Cookie header found
    // in the entry can have come only from the options passed here.
    FShell->ShowAdd({Url("linked.bin", "size=2000")}, &browser);
    ASSERT_EQ(List().Entries().size(), 2u);
    EXPECT_EQ(List().Entries()[1].Options.Headers, QStringList{"Cookie: session=s1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    EXPECT_EQ(ReadFile(QDir(folder).filePath("from-browser.bin")), Pattern(2000));
}

// A checksum file's line for a download not yet saved is its expected digest, checked as it is
// written; a saved one says its check went by with its writing.
TEST_F(DownloadsWindow, ARowIsCheckedAgainstAChecksumFile) {
    QString why;
    List().Add(Url("saved.bin", "size=3000"), {}, FDownloads.path(), false, &why);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    // Unlike saved.bin this one is added paused, so its expected digest can be set before the
    // first byte is written.
    List().Add(Url("later.bin", "size=4000"), {}, FDownloads.path(), true, &why);
    const QString sums = FDownloads.filePath("SHA256SUMS");
    {
        QFile f(sums);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The digest is that of an unrelated text and fits neither file. later.bin must therefore
        // fail when it is fetched, while saved.bin, whose writing is over, stays done and is only
        // named in the message.
        const QByteArray other = QCryptographicHash::hash("other", QCryptographicHash::Sha256);
        f.write(other.toHex() + "  later.bin\n" + other.toHex() + "  saved.bin\n");
    }
    QStringList told;
    // Both hooks replace boxes: one chooses the checksum file, the other collects what the user
    // would be told.
    Window().AskChecksumFile = [&] { return sums; };
    Window().Tell = [&](const QString& text) { told << text; };
    Window().View->selectAll();
    Window().ActCheck->trigger();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("saved.bin")) << told[0].toStdString();
    const TDownloadEntry& later = List().Entries()[1];
    EXPECT_TRUE(later.Options.Checksum.startsWith("sha-256="));
    List().Resume(later.Id);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return List().Entries()[1].State == TEntryState::Failed; }, 10000));
    // Failing is not enough: the class of the failure must be the digest, since a lost connection
    // would also end in Failed.
    EXPECT_EQ(FailureClassOf(List().Entries()[1].Result), fcDigest) << "its line is another's";
    EXPECT_EQ(List().Entries()[0].State, TEntryState::Done);
}

TEST_F(DownloadsWindow, ALoginAskedForIsAskedWhenOpenedAndKeptInMemoryOnly) {
    // The query names the login that the test server will want, so the address itself contains
    // "ann" and "s3cret"; the counts at the end depend on that.
    const QString asked = FServer->Url("/auth/report.txt?user=ann&pass=s3cret");
    List().Add({asked});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return List().Entries()[0].State == TEntryState::Failed; }, 10000));
    const uint64_t id = List().Entries()[0].Id;
    EXPECT_TRUE(List().NeedsLogin(id));
    const auto state = [&] {
        return Window().Filter->index(0, TDownloadListModel::State).data().toString();
    };
    // The Russian text says "login needed". It is compared in Russian because the tests that
    // switch the language put it back to that.
    EXPECT_EQ(state(), "нужен вход");
    // Not given: it keeps waiting for one.
    QStringList asks;
    Window().AskLogin = [&](const QString& url) -> std::optional<TLogin> {
        if (asks.isEmpty()) {
            // The picture of the README, for an address of the kind a user sees.
            TLoginF window("https://files.example.org/private/report-2026.pdf", &Window());
            window.User->setText("ann");
            window.grab().save(QStringLiteral(VELODROP_TEST_OUTPUT_DIR "/velodrop-login.png"));
        }
        asks << url;
        if (asks.size() == 1)
            return std::nullopt;
        // The answers go by the number of questions: none the first time, a wrong password the
        // second, the right one the third. The pushed address is counted already, so size 2 is the
        // second question.
        return TLogin{"ann", asks.size() == 2 ? "wrong" : "s3cret", true};
    };
    // Chosen once for all three presses of Return: the row stays selected while its state changes.
    SelectRows({0});
    QTest::keyClick(Window().View, Qt::Key_Return);
    EXPECT_EQ(asks.size(), 1);
    EXPECT_EQ(state(), "нужен вход");
    // A wrong one is asked again; the right one is the file.
    QTest::keyClick(Window().View, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return List().NeedsLogin(id); }, 10000));
    QTest::keyClick(Window().View, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    EXPECT_EQ(ReadFile(QDir(FDownloads.path()).filePath("report.txt")), "welcome\n");
    // Three questions, each with the full address of the download, its query included.
    EXPECT_EQ(asks, QStringList(3, asked));
    // Kept for the session: another download of the origin needs no question.
    List().Add({FServer->Url("/auth/second.txt?user=ann&pass=s3cret")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    EXPECT_EQ(asks.size(), 3);
    // The list file never has the login: the password is there only in the two addresses'
    // queries, where the test server reads the login it wants.
    List().Save();
    QTest::qWait(200);
    // The shell is taken down before the file is read, so that no open list can still be writing
    // to it.
    FShell.reset();
    const QString listed = QString::fromUtf8(ReadFile(FSettings.filePath("downloads.db")));
    // Two addresses with the password once in each make 2; a third would mean that the login was
    // stored as well.
    EXPECT_EQ(listed.count("s3cret"), 2);
    EXPECT_EQ(listed.count("ann"), 2);
}

// A certificate signed by itself makes the first try fail. The test works out the fingerprint and
// the key's pin with openssl, apart from the program, and compares them with what the user is
// shown. The first question is answered with no, the later ones with yes.
TEST_F(DownloadsWindow, ACertificateThatCannotBeCheckedIsShownAndTrustedForItsKeyOnly) {
    QTemporaryDir certs;
    const QString cert = certs.filePath("cert.pem"), key = certs.filePath("key.pem");
    const auto run = [](const QString& command, const QStringList& args) {
        QProcess p;
        // With sh -c the arguments after the command become $0, $1 and so on. The paths are thus
        // passed as they are and need no quoting inside the command text.
        p.start("sh", QStringList{"-c", command} + args);
        p.waitForFinished(60000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    };
    run("openssl req -x509 -newkey rsa:2048 -nodes -keyout \"$0\" -out \"$1\" -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null",
        {key, cert});
    // libcurl's form for a pinned key: "sha256//" and the base64 of the SHA-256 digest of the
    // public key in DER. It depends on the key alone, not on the rest of the certificate.
    const QString pin = "sha256//" + run("openssl x509 -in \"$0\" -pubkey -noout | openssl pkey "
                                         "-pubin -outform der | openssl dgst -sha256 -binary | "
                                         "base64",
                                         {cert});
    // openssl prints a name, an equals sign and the digest; section keeps what follows the sign.
    const QString fingerprint =
        run("openssl x509 -in \"$0\" -noout -fingerprint -sha256", {cert}).section('=', 1);
    TTestServer tls("http_server.py", {"--tls", cert, key});
    ASSERT_TRUE(tls.Started());
    List().Add({tls.Url("/data/signed.bin?size=4000")});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return List().Entries()[0].State == TEntryState::Failed; }, 10000));
    EXPECT_TRUE(Window()
                    .Filter->index(0, TDownloadListModel::State)
                    .data()
                    .toString()
                    .startsWith("сертификат не проверен"));
    std::vector<TServerCertificate> asked;
    Window().AskCertificate = [&](const TServerCertificate& c) {
        asked.push_back(c);
        // The certificate is counted already, so the first question gives 1 > 1, which is no, and
        // the second 2 > 1, which is yes.
        return asked.size() > 1; // not trusted the first time
    };
    SelectRows({0});
    QTest::keyClick(Window().View, Qt::Key_Return);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(List().Entries()[0].State, TEntryState::Failed) << "not trusted: it stays";
    // The origin is scheme, host and port without the path, and the accepted key is looked up
    // under it below. The port differs from run to run and so comes from the server.
    EXPECT_EQ(asked[0].Origin, QStringLiteral("https://127.0.0.1:%1").arg(tls.Port()));
    EXPECT_EQ(asked[0].Fingerprint, fingerprint);
    EXPECT_EQ(asked[0].Pin, pin) << "the key libcurl is to pin";
    EXPECT_FALSE(asked[0].Problem.isEmpty());
    QTest::keyClick(Window().View, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    EXPECT_EQ(ReadFile(QDir(FDownloads.path()).filePath("signed.bin")), Pattern(4000));
    EXPECT_EQ(Window().AcceptedKeys.at(asked[0].Origin), pin);

    // The main window's own download of that server fails on it, and is asked about once its
    // run is over; trusted, the list fetches it.
    TForm1& f = *FShell->Form1;
    f.UrlAddress1->setText(tls.Url("/data/typed.bin?size=3000"));
    const auto boxes = CloseEveryBox();
    // Returns when the window's own download has ended; the timer closes the message about the
    // failure, which would otherwise hold the test here.
    f.btnStart2Click();
    boxes->stop();
    // The third question comes after the click has returned, so the event loop has to run for it.
    // The hook says yes to it, and the list then fetches typed.bin.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 3; }, 5000));
    EXPECT_EQ(asked[2].Pin, pin);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    EXPECT_EQ(ReadFile(QDir(FDownloads.path()).filePath("typed.bin")), Pattern(3000));
}

TEST_F(DownloadsWindow, ItsSizePlaceAndColumnsAreKeptAcrossARestart) {
    Window().resize(700, 300);
    Window().move(40, 50);
    Window().View->setColumnWidth(TDownloadListModel::Size, 140);
    // Without this the assignment would build the second shell while the first still lived, and
    // both would hold the same settings and list file for a time.
    FShell.reset();
    FShell = std::make_unique<TDesktopShell>(FSettings.path(), FSettings.filePath("downloads.db"));
    EXPECT_EQ(Window().size(), QSize(700, 300));
    EXPECT_EQ(Window().View->columnWidth(TDownloadListModel::Size), 140);
}

TEST_F(DownloadsWindow, AFinishedRowOpensItsFileAndTheMainWindowShowsIt) {
    List().Add({Url("shown.bin", "size=30000")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    SelectRows({0});
    // Selecting rows does not make one of them current in Qt, so the current cell is set as well
    // before Return is pressed.
    Window().View->setCurrentIndex(Window().Filter->index(0, 0));
    QTest::keyClick(Window().View, Qt::Key_Return);
    EXPECT_EQ(FOpened, QStringList{QDir(FDownloads.path()).filePath("shown.bin")});
    QTest::qWait(300);
    TForm1& f = *FShell->Form1;
    EXPECT_EQ(f.ProgressBar1->Bar().Position(), f.ProgressBar1->Bar().Max());
    EXPECT_TRUE(f.LabelSaved->text().contains("shown.bin")) << f.LabelSaved->text().toStdString();
    // 30000 bytes divided by 1024 are 29.297, shown with one decimal as 29.3.
    EXPECT_TRUE(f.LabelSaved->text().contains("29.3 KiB"));
    EXPECT_EQ(Window().Model->data(Window().Model->index(0, TDownloadListModel::Progress)),
              "100 %");
}

TEST_F(DownloadsWindow, AnAddressThatArrivesWhileTheMainWindowIsBusyJoinsTheList) {
    TForm1& f = *FShell->Form1;
    f.UrlAddress1->setText(Url("own.bin", "size=300000&rate=300000"));
    bool handed = false;
    QTimer later;
    later.setSingleShot(true);
    // Fires while btnStart2Click is still at work, in the event loop that runs during the
    // download. The address thus arrives at a busy window.
    QObject::connect(&later, &QTimer::timeout, [&] {
        FShell->Open({Url("queued.bin")});
        handed = true;
    });
    later.start(200);
    const auto boxes = CloseEveryBox();
    f.btnStart2Click(); // runs the window's own download
    // Checked straight after the call: had the timer waited for the click to return, this would
    // still be false.
    EXPECT_TRUE(handed);
    // The handed one in the list, and the window's own kept there too once it ended.
    ASSERT_EQ(List().Entries().size(), 2u);
    // queued.bin stands first because it was handed over during the download, while own.bin joined
    // the list after its end.
    EXPECT_EQ(DisplayName(List().Entries()[0]), "queued.bin");
    EXPECT_EQ(List().Entries()[1].FileName, "own.bin");
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    EXPECT_EQ(ReadFile(QDir(FDownloads.path()).filePath("own.bin")), Pattern(300000));
    EXPECT_EQ(ReadFile(QDir(FDownloads.path()).filePath("queued.bin")), Pattern(20000));
}

TEST_F(DownloadsWindow, ASingleHandedOverLinkIsADownloadOfTheListWithoutABox) {
    bool boxed = false;
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        // Like CloseEveryBox, but it also remembers that a box came up, since here one would be a
        // failure.
        if (QWidget* box = QApplication::activeModalWidget()) {
            boxed = true;
            box->close();
        }
    });
    boxes.start(20);
    std::vector<TDownloadEntry> finished;
    QObject::connect(&List(), &TDownloadList::Finished,
                     [&](const TDownloadEntry& e) { finished.push_back(e); });
    FShell->Open({Url("single.bin")});
    ASSERT_EQ(List().Entries().size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    // One download must give one Finished signal, with the final file name in the entry it
    // carries.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].FileName, "single.bin");
    EXPECT_FALSE(boxed) << "no message box for a handed-over link";
    EXPECT_FALSE(FShell->Form1->Busy());
    EXPECT_EQ(ReadFile(QDir(FDownloads.path()).filePath("single.bin")), Pattern(20000));
}

TEST_F(DownloadsWindow, TheMainWindowKeepsTheResultOfItsOwnDownload) {
    TForm1& f = *FShell->Form1;
    // Large and slow enough to be running still when the main window's result is read, so the list
    // has progress that could overwrite it.
    List().Add({Url("long.bin", "size=400000&rate=100000")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return List().Running() == 1; }, 5000));
    f.UrlAddress1->setText(FServer->Url("/status/404"));
    const auto boxes = CloseEveryBox();
    f.btnStart2Click();
    const QString own = f.LabelStatus->text();
    QTest::qWait(800); // the list is shown several times a second
    EXPECT_EQ(f.LabelStatus->text(), own) << "the list's download does not cover it";
    // The window's own failed download is in the list too, as the last entry and with the server's
    // code in its reason.
    EXPECT_EQ(List().Entries().back().State, TEntryState::Failed);
    EXPECT_TRUE(List().Entries().back().Reason.contains("404"))
        << List().Entries().back().Reason.toStdString();
}

TEST_F(DownloadsWindow, AHandedOverAddressOfAnotherSchemeIsRefusedAndSaid) {
    const QString secret = QDir(FSettings.path()).filePath("id_rsa");
    // The file really exists, so an empty download folder afterwards shows a refusal and not a
    // failed copy.
    WriteFile(secret, "a key of the user's");
    FShell->Open({"file://" + secret, "gopher://127.0.0.1:1/_x"});
    // Leaves time for a copy that was wrongly begun to show up in the list or the folder.
    QTest::qWait(300);
    EXPECT_TRUE(List().Entries().empty());
    EXPECT_TRUE(QDir(FDownloads.path()).isEmpty()) << "nothing copied";
    EXPECT_TRUE(FShell->Form1->StatusPanels[1]->text().contains("gopher:"))
        << FShell->Form1->StatusPanels[1]->text().toStdString();
    // Handed over alone this time, since a single address could take another way than several; the
    // main window must not be busy with it either.
    FShell->Open({"file://" + secret});
    QTest::qWait(300);
    EXPECT_FALSE(FShell->Form1->Busy());
    EXPECT_TRUE(QDir(FDownloads.path()).isEmpty()) << "nor by the main window";
}

TEST(DesktopShell, AListThatCannotBeWrittenIsSaidInTheWindow) {
    QTemporaryDir settings, files;
    TIniFile(settings.filePath("Options.ini")).WriteString("Settings", "DownloadDir", files.path());
    // "plain" is a file, so plain/downloads.db below it cannot be made, whatever rights the test
    // runs with. Adding entries gives the list something to save, and the status panel must then
    // name the list file.
    WriteFile(settings.filePath("plain"), "a file where the list's folder would be");
    TDesktopShell shell(settings.path(), settings.filePath("plain/downloads.db"));
    shell.List->Add({"http://127.0.0.1:1/a.bin", "http://127.0.0.1:1/b.bin"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shell.Form1->StatusPanels[1]->text().contains("downloads.db"); }, 5000));
    // The failed saving must leave the file that stands in the way as it was.
    EXPECT_EQ(ReadFile(settings.filePath("plain")), "a file where the list's folder would be");
}

// The states as the list shows them, in both languages; the pictures of the README.
TEST_F(DownloadsWindow, ShowsEachStateInTheWindowsLanguage) {
    for (const char* language : {"ru", "en"}) {
        ASSERT_TRUE(UseLanguage(language));
        // The windows take their texts when they are made: anew in each language.
        FShell.reset();
        // The second language starts from an empty queue and an empty folder, so the same five
        // addresses get the same rows and file names as before.
        QFile::remove(FSettings.filePath("downloads.db"));
        for (const QString& name : QDir(FDownloads.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(QDir(FDownloads.path()).filePath(name));
        FShell =
            std::make_unique<TDesktopShell>(FSettings.path(), FSettings.filePath("downloads.db"));
        FShell->ShowDownloads();
        // Three jobs for the first three entries; the photos start once the first or the second
        // has ended. The two large ones are slow enough to be shown while they run.
        List().SetJobs(3);
        List().Add({Url("ubuntu-24.04-desktop-amd64.iso", "size=300000"),
                    FServer->Url("/answer/missing-report.pdf?code=404"),
                    Url("film.mkv", "size=3000000&rate=400000"),
                    Url("photos-2026.zip", "size=3000000&rate=900000"),
                    Url("later.tar.xz", "size=100000")});
        // Paused while it still waits: once the first is done it would start and be over at once.
        List().Pause(List().Entries()[4].Id);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return List().Entries()[0].State == TEntryState::Done; }, 10000));
        // The wait is for a speed above 0 and not just for the state, so the pictures have
        // downloads that are really moving.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return List().Entries()[1].State == TEntryState::Failed &&
                       List().Entries()[2].Speed > 0 && List().Entries()[3].Speed > 0;
            },
            10000));
        QTest::qWait(300);
        const auto state = [&](int row) {
            return Window()
                .Model->data(Window().Model->index(row, TDownloadListModel::State))
                .toString();
        };
        const bool ru = QLatin1String(language) == QLatin1String("ru");
        EXPECT_EQ(state(0), ru ? "готово" : "done");
        EXPECT_TRUE(state(1).startsWith(ru ? "ошибка: HTTP 404" : "failed: HTTP 404"))
            << state(1).toStdString();
        EXPECT_EQ(state(2), ru ? "загружается" : "downloading");
        EXPECT_EQ(state(4), ru ? "приостановлено" : "paused");
        EXPECT_EQ(Window().Model->headerData(TDownloadListModel::Name, Qt::Horizontal).toString(),
                  ru ? "Имя" : "Name");
        // Checked both ways: in Russian every action must have Cyrillic letters, in English none
        // may, so an action without a translation is found.
        for (const QAction* action : Window().actions())
            EXPECT_EQ(HasCyrillic(action->text()), ru) << action->text().toStdString();
        Window().grab().save(QStringLiteral(VELODROP_TEST_OUTPUT_DIR "/velodrop-downloads%1.png")
                                 .arg(ru ? "" : "-en"));
    }
    ASSERT_TRUE(UseLanguage("ru"));
}

TEST(MainWindowPlace, APositionOffTheScreenComesBackOntoIt) {
    QTemporaryDir settings;
    TIniFile ini(settings.filePath("Options.ini"));
    // Far to the right of the screen and above its top edge, so the place has to be corrected in
    // both directions.
    ini.WriteInteger("Position", "Left", 5000);
    ini.WriteInteger("Position", "Top", -300);
    TForm1 f(settings.path());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // The whole window must lie in the free part of the primary screen, not just its corner.
    EXPECT_TRUE(room.contains(QRect(f.pos(), f.size()))) << f.x() << "," << f.y();
}

// Wine's metric-compatible Tahoma sets the labels: the Russian ones keep clear of their
// values as in the layout (DejaVu Sans made "Загружено:" ten pixels wider).
TEST(Fonts, TheLabelsAreSetInTahomasMetrics) {
    ASSERT_TRUE(LoadTahoma()) << "fonts-wine is missing";
    // QFontInfo tells the font really in use. The test program names DejaVu Sans as Tahoma's
    // substitute, and this check would show it.
    EXPECT_EQ(QFontInfo(Tahoma()).family(), "Tahoma");
    // The tolerance of one pixel is well under the ten by which the other font differs.
    EXPECT_NEAR(QFontMetricsF(Tahoma()).horizontalAdvance("Загружено:"), 57.6, 1.0);
}

TEST(Languages, QtsOwnTextsFollowTheWindowsLanguage) {
    ASSERT_TRUE(UseLanguage("ru"));
    // The context is Qt's own, from which the texts of standard buttons come, so this shows that
    // Qt's translations are loaded along with the program's.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Отмена");
    ASSERT_TRUE(UseLanguage("en"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    // The program's source texts are Russian, and the English ones come from the translation.
    EXPECT_EQ(QCoreApplication::translate("TForm1", "Загрузки"), "Downloads");
    ASSERT_TRUE(UseLanguage("ru"));
    EXPECT_EQ(DefaultLanguage(QLocale(QLocale::English, QLocale::UnitedKingdom)), "en");
    EXPECT_EQ(DefaultLanguage(QLocale(QLocale::Russian)), "ru");
    // A language that is neither of the two falls to Russian.
    EXPECT_EQ(DefaultLanguage(QLocale(QLocale::German)), "ru");
}

} // namespace

TEST(RemoteSettingsWindow, KeepsTheEndpointsSettingsAndItsSecretToTheOwner) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Options.ini");
    // The file is there before the window saves, so the rights checked at the end must hold for an
    // existing file too. The port shows that saved values are read.
    TIniFile(file).WriteString("Rpc", "Port", "6801");
    ASSERT_TRUE(UseLanguage("en"));
    int made = 0;
    {
        // The maker of secrets is passed in and counts its calls: "secret-1" means that it was
        // asked once, as no secret was saved.
        TRemoteSettingsF window(file, [&] { return QStringLiteral("secret-%1").arg(++made); });
        // Every text of the window in the window's language.
        for (const QWidget* w : window.findChildren<QWidget*>()) {
            for (const QString& text : {w->property("text").toString(), w->accessibleName()})
                EXPECT_FALSE(HasCyrillic(text)) << text.toStdString();
        }
        EXPECT_FALSE(HasCyrillic(window.windowTitle()));
        EXPECT_EQ(window.Port->value(), 6801);
        EXPECT_EQ(window.Secret->text(), "secret-1") << "one is made when there is none";
        window.Enabled->setChecked(true);
        // The star is refused even beside a proper origin, and the reason must name it. After the
        // refusal the same window can be corrected and saved.
        window.Origins->setText("https://ui.example; *");
        QString why;
        EXPECT_FALSE(window.Save(&why));
        EXPECT_TRUE(why.contains("*")) << why.toStdString();
        window.Origins->setText("https://ui.example");
        ASSERT_TRUE(window.Save(&why)) << why.toStdString();
    }
    ASSERT_TRUE(UseLanguage("ru"));
    const TIniFile ini(file);
    EXPECT_EQ(ini.ReadInteger("Rpc", "Enabled", 0), 1);
    EXPECT_EQ(ini.ReadString("Rpc", "Secret", ""), "secret-1");
    EXPECT_EQ(ini.ReadString("Rpc", "AllowOrigin", ""), "https://ui.example");
    // The mask picks out the reading rights of the group and of others; both bits must be off.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0)
        << "the file with the secret is its owner's alone";
}
