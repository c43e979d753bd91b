// The Downloads window and the main window around the list, on the offscreen platform
// against the scripted server: drops, the clipboard, keys on the selection, and what the
// main window shows of the list.
#include "DesktopShell.h"
#include "DownloadList.h"
#include "DownloadListModel.h"
#include "Downloaddemo_U.h"
#include "DownloadsForm.h"
#include "ProgressCylWidget.h"
#include "TestFiles.h"
#include "TestServer.h"
#include "UrlDownload.h"
#include "inifile.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class DownloadsWindow : public testing::Test {
protected:
    static void SetUpTestSuite() { FServer = new TTestServer("http_server.py"); }
    static void TearDownTestSuite() {
        delete FServer;
        FServer = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(FServer->Started());
        TIniFile(FSettings.filePath("Options.ini"))
            .WriteString("Settings", "DownloadDir", FDownloads.path());
        FShell =
            std::make_unique<TDesktopShell>(FSettings.path(), FSettings.filePath("downloads.json"));
        FShell->Downloads->OpenPath = [this](const QString& path) { FOpened << path; };
        FShell->Form1->show();
        FShell->ShowDownloads();
    }
    TDownloadList& List() { return *FShell->List; }
    TDownloadsF& Window() { return *FShell->Downloads; }
    bool AllDone() {
        for (const TDownloadEntry& e : List().Entries())
            if (e.State != TEntryState::Done)
                return false;
        return !List().Entries().empty();
    }
    void Drop(QWidget* target, QMimeData* data) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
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
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
    }
    QString Url(const QString& name, const QString& query = "size=20000") {
        return FServer->Url("/data/" + name + "?" + query);
    }

    static TTestServer* FServer;
    QTemporaryDir FSettings, FDownloads;
    std::unique_ptr<TDesktopShell> FShell;
    QStringList FOpened;
};

TTestServer* DownloadsWindow::FServer = nullptr;

TEST_F(DownloadsWindow, ADropOfLinksOrOfLinesOfTextAddsEveryAddress) {
    auto* links = new QMimeData;
    links->setUrls({QUrl(Url("d1.bin")), QUrl(Url("d2.bin"))});
    Drop(&Window(), links);
    auto* text = new QMimeData;
    text->setText(Url("d3.bin") + "\nnot an address\n  " + Url("d4.bin") + "  \n");
    Drop(&Window(), text);
    ASSERT_EQ(List().Entries().size(), 4u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 20000));
    for (const char* name : {"d1.bin", "d2.bin", "d3.bin", "d4.bin"})
        EXPECT_EQ(ReadFile(QDir(FDownloads.path()).filePath(name)), Pattern(20000)) << name;
    delete links;
    delete text;
}

TEST_F(DownloadsWindow, PasteTakesTheClipboardsAddresses) {
    QApplication::clipboard()->setText(Url("p1.bin") + "\nftp:/broken\n" + Url("p2.bin"));
    Activate();
    QTest::keyClick(Window().View, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(List().Entries().size(), 2u);
    EXPECT_EQ(List().Entries()[1].Url, Url("p2.bin"));
}

TEST_F(DownloadsWindow, KeysPauseResumeAndRemoveTheSelectionAskingOnce) {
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
    EXPECT_NE(List().Entries()[0].State, TEntryState::Paused);

    int asked = 0;
    Window().AskDeleteFiles = [&](int count) -> std::optional<bool> {
        ++asked;
        EXPECT_EQ(count, 2);
        return true;
    };
    QTest::qWait(300);
    QTest::keyClick(Window().View, Qt::Key_Delete);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(List().Entries().size(), 1u);
    QTest::qWait(200);
    EXPECT_EQ(QDir(FDownloads.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"s3.bin"});
}

TEST_F(DownloadsWindow, AFinishedRowOpensItsFileAndTheMainWindowShowsIt) {
    List().Add({Url("shown.bin", "size=30000")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    SelectRows({0});
    Window().View->setCurrentIndex(Window().Model->index(0, 0));
    QTest::keyClick(Window().View, Qt::Key_Return);
    EXPECT_EQ(FOpened, QStringList{QDir(FDownloads.path()).filePath("shown.bin")});
    QTest::qWait(300);
    TForm1& f = *FShell->Form1;
    EXPECT_EQ(f.ProgressBar1->Bar().Position(), f.ProgressBar1->Bar().Max());
    EXPECT_TRUE(f.LabelSaved->text().contains("shown.bin")) << f.LabelSaved->text().toStdString();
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
    QObject::connect(&later, &QTimer::timeout, [&] {
        FShell->Open({Url("queued.bin")});
        handed = true;
    });
    later.start(200);
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    boxes.start(20);
    f.btnStart2Click(); // runs the window's own download
    EXPECT_TRUE(handed);
    ASSERT_EQ(List().Entries().size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(); }, 10000));
    EXPECT_EQ(ReadFile(QDir(FDownloads.path()).filePath("own.bin")), Pattern(300000));
    EXPECT_EQ(ReadFile(QDir(FDownloads.path()).filePath("queued.bin")), Pattern(20000));
}

TEST(MainWindowPlace, APositionOffTheScreenComesBackOntoIt) {
    QTemporaryDir settings;
    TIniFile ini(settings.filePath("Options.ini"));
    ini.WriteInteger("Position", "Left", 5000);
    ini.WriteInteger("Position", "Top", -300);
    TForm1 f(settings.path());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(room.contains(QRect(f.pos(), f.size()))) << f.x() << "," << f.y();
}

TEST(Languages, QtsOwnTextsFollowTheWindowsLanguage) {
    ASSERT_TRUE(UseLanguage("ru"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Отмена");
    ASSERT_TRUE(UseLanguage("en"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    EXPECT_EQ(QCoreApplication::translate("TForm1", "Загрузки"), "Downloads");
    ASSERT_TRUE(UseLanguage("ru"));
    EXPECT_EQ(DefaultLanguage(QLocale(QLocale::English, QLocale::UnitedKingdom)), "en");
    EXPECT_EQ(DefaultLanguage(QLocale(QLocale::Russian)), "ru");
    EXPECT_EQ(DefaultLanguage(QLocale(QLocale::German)), "ru");
}

} // namespace
