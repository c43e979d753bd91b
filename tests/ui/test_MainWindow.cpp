// The real main window on the offscreen platform, against the scripted HTTP server.
#include "AboutForm.h"
#include "Downloaddemo_U.h"
#include "ElidedLabel.h"
#include "ProgressCylWidget.h"
#include "TestFiles.h"
#include "TestServer.h"
#include "UrlDownload.h"
#include "scriptedprotocol.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

// Calls the probe every 10 ms while the test runs code that waits in loops of its own.
class TProbe {
public:
    explicit TProbe(std::function<void()> probe) {
        QObject::connect(&FTimer, &QTimer::timeout, probe);
        FTimer.start(10);
    }

private:
    QTimer FTimer;
};

class MainWindow : public TServedSuite<MainWindow> {
protected:
    void SetUp() override {
        ASSERT_TRUE(FServer->Started());
        FForm = std::make_unique<TForm1>(FSettings.path());
        FForm->UrlDownload1->SetDownloadDir(FDownloads.path());
        FForm->show();
    }
    void TearDown() override {
        if (FForm)
            FForm->close();
    }
    // Closes every message box that shows up, remembering its text.
    TProbe AnswerMessageBoxes() {
        return TProbe([this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                FMessages << box->text();
                box->accept();
            }
        });
    }
    void Enter() { QTest::keyClick(FForm->UrlAddress1, Qt::Key_Return); }

    QTemporaryDir FSettings, FDownloads;
    std::unique_ptr<TForm1> FForm;
    QStringList FMessages;
};

// The window's download on a failing disk: run by the fault table
// (tests/tools/test_velodrop_get_faults.py), which names the folder and the address and holds
// what the window said against the disk; skipped otherwise.
TEST_F(MainWindow, DownloadOnAFailingDisk) {
    const QString folder = qEnvironmentVariable("VELODROP_FAULT_DOWNLOADS");
    const QString url = qEnvironmentVariable("VELODROP_FAULT_URL");
    if (folder.isEmpty() || url.isEmpty())
        GTEST_SKIP() << "run by the fault table";
    FForm->UrlDownload1->SetDownloadDir(folder);
    FForm->UrlAddress1->setText(url);
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    const QListWidgetItem* last = FForm->Memo1->item(FForm->Memo1->count() - 1);
    std::printf("window: %s\nlog: %s\n", FMessages.join('|').toUtf8().constData(),
                last ? last->text().toUtf8().constData() : "");
}

TEST_F(MainWindow, EnterDownloadsIntoTheFolderAndReportsIt) {
    TForm1& f = *FForm;
    EXPECT_EQ(f.LabelStatus->text(), "Не начато");
    EXPECT_EQ(f.UrlAddress1->text(), "http://");
    f.UrlAddress1->setText(FServer->Url("/data/file.bin?size=400000&rate=1000000"));
    bool startDisabled = false, stopEnabled = false, sawSpeed = false;
    int maxPercent = 0;
    bool pictured = false;
    TProbe during([&] {
        if (!f.UrlDownload1->Busy())
            return;
        if (!pictured && f.ProgressBar1->Bar().Percent() >= 45 && f.LabelSpeed->text().size()) {
            pictured = true; // the picture of the window in the README
            f.grab().save(QStringLiteral(VELODROP_TEST_OUTPUT_DIR "/velodrop-window.png"));
        }
        startDisabled |= !f.btnStart->isEnabled();
        stopEnabled |= f.btnStop->isEnabled();
        sawSpeed |= f.LabelSpeed->text().endsWith("kb/sec");
        maxPercent = std::max(maxPercent, f.ProgressBar1->Bar().Percent());
    });
    TProbe boxes = AnswerMessageBoxes();
    Enter(); // the whole download runs inside this call
    EXPECT_TRUE(startDisabled);
    EXPECT_TRUE(stopEnabled);
    EXPECT_TRUE(sawSpeed);
    EXPECT_GT(maxPercent, 0) << "the bar moves while the data comes";
    EXPECT_FALSE(
        f.Memo1->findItems("Downloading data... (400000/400000)", Qt::MatchExactly).isEmpty());
    EXPECT_EQ(FMessages, QStringList{"Закачка завершена!"});
    EXPECT_EQ(f.LabelStatus->text(), "Закачка завершена");
    EXPECT_EQ(ReadFile(FDownloads.filePath("file.bin")), Pattern(400000));
    EXPECT_TRUE(f.btnStart->isEnabled());
    EXPECT_FALSE(f.btnStop->isEnabled());
    EXPECT_EQ(f.StatusPanels[0]->text(), "Статус: OK");
    EXPECT_EQ(f.StatusPanels[2]->text(), "Respond: OK");
    EXPECT_TRUE(f.StatusPanels[1]->text().isEmpty());
    EXPECT_EQ(f.LabelAdress->text(), f.UrlAddress1->text());
    EXPECT_GT(f.Memo1->count(), 1);
    EXPECT_TRUE(f.Memo1->item(0)->text().startsWith("Скачивание с: http://127.0.0.1:"));
}

TEST_F(MainWindow, AHandedOverPasswordIsMaskedInTheFieldAndStillSent) {
    TForm1& f = *FForm;
    QString url = FServer->Url("/auth?user=ann&pass=s3cret");
    url.replace("http://", "http://ann:s3cret@");
    TProbe boxes = AnswerMessageBoxes();
    bool shownClear = false;
    // (The server's query names the password it wants; the address's own must not show.)
    TProbe during([&] { shownClear |= f.UrlAddress1->text().contains("ann:s3cret@"); });
    f.StartLater(url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FMessages.isEmpty(); }, 10000));
    EXPECT_EQ(FMessages, QStringList{"Закачка завершена!"}) << "the server had the password";
    EXPECT_FALSE(shownClear);
    EXPECT_TRUE(f.UrlAddress1->text().contains("ann:****@")) << f.UrlAddress1->text().toStdString();
    // An edited field is the user's new address, without the hidden password.
    f.UrlAddress1->setText(f.UrlAddress1->text() + "&again");
    EXPECT_FALSE(f.FieldAddress().contains("ann:s3cret@"));
}

TEST_F(MainWindow, RefusalShowsAsAFailure) {
    TForm1& f = *FForm;
    f.UrlAddress1->setText(FServer->Url("/status/404?x.bin"));
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    EXPECT_TRUE(FMessages.isEmpty()) << "no completion message";
    EXPECT_EQ(f.LabelStatus->text(), "Error: -2145844844 HTTP 404 Not Found");
    EXPECT_FALSE(
        f.Memo1->findItems("Error: -2145844844 HTTP 404 Not Found Not Found", Qt::MatchExactly)
            .isEmpty());
    EXPECT_TRUE(QDir(FDownloads.path()).isEmpty());
}

TEST_F(MainWindow, TakenNameIsNumberedInTheLog) {
    TForm1& f = *FForm;
    QFile mine(FDownloads.filePath("a.bin"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    f.UrlAddress1->setText(FServer->Url("/data/a.bin"));
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    EXPECT_EQ(FMessages, QStringList{"Закачка завершена!"});
    EXPECT_EQ(ReadFile(FDownloads.filePath("a.bin")), "mine");
    EXPECT_EQ(ReadFile(FDownloads.filePath("a (1).bin")), Pattern(1000));
    EXPECT_FALSE(
        f.Memo1->findItems("Сохраняется в: " + FDownloads.filePath("a (1).bin"), Qt::MatchExactly)
            .isEmpty());
}

TEST_F(MainWindow, StopEndsASlowTransfer) {
    TForm1& f = *FForm;
    f.UrlAddress1->setText(FServer->Url("/data/slow.bin?size=50000000&rate=2000000"));
    bool stopped = false;
    TProbe stop([&] {
        if (!stopped && f.ProgressBar1->Bar().Percent() >= 1) {
            stopped = true;
            f.btnStop->click();
            EXPECT_EQ(f.LabelStatus->text(), "Закачка остановлена");
        }
    });
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(FMessages.isEmpty()) << "no message box for a failure";
    EXPECT_EQ(f.StatusPanels[1]->text(), "Ошибки: Cancelled ...");
    EXPECT_TRUE(f.Memo1->item(f.Memo1->count() - 1)->text().startsWith("Cancelled ..."));
    EXPECT_LT(QFileInfo(FDownloads.filePath("slow.bin")).size(), 50000000);
}

TEST_F(MainWindow, EnterWhileRunningStartsASecondDownload) {
    TForm1& f = *FForm;
    f.UrlAddress1->setText(FServer->Url("/data/first.bin?size=600000&rate=1000000"));
    bool second = false;
    TProbe again([&] {
        if (!second && f.ProgressBar1->Bar().Percent() >= 5) {
            second = true;
            f.UrlAddress1->setText(FServer->Url("/data/second.bin?size=1000"));
            Enter(); // nested inside the first download
        }
    });
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    EXPECT_TRUE(second);
    EXPECT_EQ(FMessages.size(), 2);
    EXPECT_EQ(ReadFile(FDownloads.filePath("first.bin")), Pattern(600000));
    EXPECT_EQ(ReadFile(FDownloads.filePath("second.bin")), Pattern(1000));
}

TEST_F(MainWindow, EnterThatClosesTheMessageBoxStartsNothing) {
    TForm1& f = *FForm;
    f.UrlAddress1->setText(FServer->Url("/data/once.bin"));
    int boxes = 0;
    // The box closes with Enter: its key goes down in the box, the release reaches the field.
    TProbe answer([&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            QTest::keyPress(box, Qt::Key_Return);
            QTest::keyRelease(f.UrlAddress1, Qt::Key_Return);
        }
    });
    Enter();
    // Over and answered; a second download would have begun with the key's release.
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes >= 1 && !f.UrlDownload1->Busy(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes, 1) << "one download, one box";
    EXPECT_EQ(QDir(FDownloads.path()).entryList(QDir::Files), QStringList{"once.bin"});
}

TEST_F(MainWindow, StopAfterASecondEnterEndsTheFirstTransfer) {
    TForm1& f = *FForm;
    f.UrlAddress1->setText(FServer->Url("/data/long.bin?size=4000000&rate=400000"));
    bool again = false, stopped = false, stopEnabledAfterSecond = false;
    TProbe probe([&] {
        if (!f.UrlDownload1->Busy())
            return;
        if (!again && f.ProgressBar1->Bar().Percent() >= 2) {
            again = true;
            Enter(); // the same address once more: only a log line
            stopEnabledAfterSecond = f.btnStop->isEnabled() && !f.btnStart->isEnabled();
        } else if (again && !stopped) {
            stopped = true;
            QTest::mouseClick(f.btnStop, Qt::LeftButton);
        }
    });
    TProbe boxes = AnswerMessageBoxes();
    QElapsedTimer clock;
    clock.start();
    Enter();
    EXPECT_TRUE(again && stopped);
    EXPECT_TRUE(stopEnabledAfterSecond) << "Stop still reaches the first download";
    EXPECT_LT(clock.elapsed(), 8000) << "Stop ended it long before its 10 s";
    EXPECT_TRUE(FMessages.isEmpty());
    EXPECT_FALSE(f.Memo1->findItems("Уже скачивается:", Qt::MatchStartsWith).isEmpty());
    EXPECT_FALSE(f.UrlDownload1->Busy());
}

TEST_F(MainWindow, AddressWithAPortAndNoSchemeDownloads) {
    TForm1& f = *FForm;
    f.UrlAddress1->setText(QStringLiteral("127.0.0.1:%1/data/port.bin").arg(FServer->Port()));
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    EXPECT_EQ(FMessages, QStringList{"Закачка завершена!"});
    EXPECT_EQ(ReadFile(FDownloads.filePath("port.bin")), Pattern(1000));
}

// What a tooltip shows: a text that looks like markup is rendered as markup.
QString ShownTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

TEST_F(MainWindow, LongTextsAreCutWithAnEllipsisAndShownWhole) {
    TForm1& f = *FForm;
    const QString folder = "/home/user/" + QString(79, QLatin1Char('d'));
    ASSERT_EQ(folder.size(), 90);
    f.UrlDownload1->SetDownloadDir(folder);
    auto* files = dynamic_cast<TElidedLabel*>(f.LabelFiles);
    ASSERT_TRUE(files);
    // The folder label follows on the next tick, cut to its room and shown whole as a tip.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return files->text() == folder && ShownTip(files->toolTip()) == folder; }, 2000));
    EXPECT_EQ(files->text(), folder);
    EXPECT_LT(files->geometry().right(), f.Label8->geometry().left()) << "О программе stays clear";
    EXPECT_TRUE(files->ShownText().startsWith("/home/") &&
                files->ShownText().contains(QChar(0x2026)))
        << "the middle goes";
    EXPECT_EQ(ShownTip(files->toolTip()), folder);

    // A server's words, markup and all, show as the words they are.
    const QString long_ = "The attempt to connect to the <b>Internet</b> has failed &amp; "
                          "<img src=x width=300> this text goes on";
    f.StatusPanels[0]->setText(long_);
    f.StatusPanels[0]->repaint();
    auto* panel = dynamic_cast<TElidedLabel*>(f.StatusPanels[0]);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->ShownText().endsWith(QChar(0x2026))) << panel->ShownText().toStdString();
    EXPECT_EQ(ShownTip(panel->toolTip()), long_);
    EXPECT_LE(panel->geometry().right(), f.StatusPanels[1]->geometry().left());
}

class DroppedLink : public MainWindow, public testing::WithParamInterface<bool> {};

TEST_P(DroppedLink, IsDownloaded) {
    TForm1& f = *FForm;
    const QString url = FServer->Url("/data/dropped.bin?size=2000");
    QMimeData data;
    if (GetParam())
        data.setUrls({QUrl(url)}); // text/uri-list, as a browser drags a link
    else
        data.setText(url + "\n");
    const QPoint at = f.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &drop);
    TProbe boxes = AnswerMessageBoxes();
    QElapsedTimer clock;
    clock.start();
    while (FMessages.isEmpty() && clock.elapsed() < 10000)
        QTest::qWait(20);
    EXPECT_EQ(f.UrlAddress1->text(), url);
    EXPECT_EQ(FMessages, QStringList{"Закачка завершена!"});
    EXPECT_EQ(ReadFile(FDownloads.filePath("dropped.bin")), Pattern(2000));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DroppedLink, testing::Bool(),
                         [](const auto& info) { return info.param ? "UriList" : "Text"; });

TEST_F(MainWindow, EnglishWindowDownloadsAndFitsItsTexts) {
    ASSERT_TRUE(UseLanguage("en"));
    FForm->close();
    FForm = std::make_unique<TForm1>(FSettings.path());
    FForm->UrlDownload1->SetDownloadDir(FDownloads.path());
    FForm->show();
    TForm1& f = *FForm;
    EXPECT_EQ(f.Label8->text(), "About");
    EXPECT_EQ(f.Label9->text(), "Folder");
    EXPECT_LT(f.Label9->geometry().right(), 96) << "the link ends before the dash after it";
    EXPECT_EQ(f.LabelStatus->text(), "Not started");
    // Each caption ends before the value beside it begins.
    for (QLabel* value : {f.LabelSpeed, f.Labelsize, f.LabelDownload, f.LabelProshlo})
        for (QLabel* caption : f.findChildren<QLabel*>())
            if (caption != value && caption->y() == value->y() && caption->x() < value->x()) {
                EXPECT_LT(caption->geometry().right(), value->x()) << caption->text().toStdString();
            }
    f.UrlAddress1->setText(FServer->Url("/data/english.bin?size=400000&rate=1000000"));
    bool pictured = false;
    TProbe during([&] {
        if (!pictured && f.ProgressBar1->Bar().Percent() >= 45 && f.LabelSpeed->text().size()) {
            pictured = true;
            f.grab().save(QStringLiteral(VELODROP_TEST_OUTPUT_DIR "/velodrop-window-en.png"));
        }
    });
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    EXPECT_EQ(FMessages, QStringList{"Download complete!"});
    EXPECT_EQ(f.LabelStatus->text(), "Download complete");
    UseLanguage("");
    EXPECT_FALSE(UseLanguage("xx")) << "no such translation";
}

TEST_F(MainWindow, ClosingDuringADownloadEndsItPromptly) {
    TForm1& f = *FForm;
    f.UrlAddress1->setText(FServer->Url("/stall?size=2000&ms=30000"));
    bool closed = false;
    TProbe close([&] {
        if (!closed && f.ProgressBar1->Bar().Percent() >= 40) { // in the stall
            closed = true;
            f.close();
        }
    });
    QElapsedTimer clock;
    clock.start();
    Enter();
    EXPECT_TRUE(closed);
    EXPECT_LT(clock.elapsed(), 4000) << "the stall is not waited out";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 2000));
    FForm.reset();
}

TEST_F(MainWindow, ClosedMidDownloadResumesAfterRestarts) {
    const QString url = FServer->Url("/data/r.bin?size=8000000&rate=3000000");
    // One connection, so that the bar rises steadily: in pieces it jumps ahead whenever the
    // front piece is whole, past any place to close at. The setting goes with every restart.
    FForm->UrlDownload1->SetConnections(1);
    qint64 partial = 0;
    for (int at : {20, 45, 70}) { // closed at three places, started again each time
        FForm->UrlAddress1->setText(url);
        EXPECT_EQ(FForm->UrlDownload1->Connections(), 1);
        bool closed = false;
        TProbe boxes = AnswerMessageBoxes(); // a download that ended anyway fails below
        TProbe close([&] {
            if (!closed && FForm->ProgressBar1->Bar().Percent() >= at) {
                closed = true;
                FForm->close();
            }
        });
        Enter();
        ASSERT_TRUE(closed) << "at " << at << "%";
        // The close that waited for the download's loop, with the settings.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !FForm->isVisible(); }, 2000));
        FForm.reset();
        const qint64 size = QFileInfo(FDownloads.filePath("r.bin")).size();
        // Each run goes on from the last (a late close may end one with no new bytes).
        EXPECT_GE(size, partial) << "at " << at << "%";
        EXPECT_LT(size, 8000000);
        partial = size;
        FForm = std::make_unique<TForm1>(FSettings.path()); // the folder from the settings
        EXPECT_EQ(FForm->UrlDownload1->DownloadDir(), FDownloads.path());
        FForm->show();
    }
    FForm->UrlAddress1->setText(url);
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    EXPECT_EQ(FMessages, QStringList{"Закачка завершена!"});
    EXPECT_EQ(ReadFile(FDownloads.filePath("r.bin")), Pattern(8000000));
}

TEST_F(MainWindow, SettingsRoundTripKeepsForeignLines) {
    FForm->close();
    FForm.reset();
    const QString path = FSettings.filePath("Options.ini");
    {
        QFile ini(path);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Foreign]\r\nkeep=me\r\n[Position]\r\nLeft=0x20\r\nTop=$30\r\n");
    }
    TForm1 form(FSettings.path());
    EXPECT_EQ(form.x(), 32);
    EXPECT_EQ(form.y(), 48);
    EXPECT_EQ(form.UrlDownload1->DownloadDir(), QDir::homePath() + "/Velodrop Files");
    form.UrlDownload1->SetDownloadDir("/tmp/chosen");
    form.close();
    const QByteArray text = ReadFile(path);
    EXPECT_TRUE(text.startsWith("[Foreign]\r\nkeep=me\r\n[Position]\r\nLeft=32\r\nTop=48\r\n"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("[Settings]\r\nDownloadDir=/tmp/chosen\r\nConnections=4\r\n"))
        << text.toStdString();
}

namespace {
// What the server received since it was last asked.
QString Seen(const TTestServer& server) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, urllib.request; "
                                 "sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read()"
                                 ".decode())"),
                  server.Url(QStringLiteral("/seen"))});
    python.waitForFinished(10000);
    return QString::fromUtf8(python.readAllStandardOutput());
}
} // namespace

TEST_F(MainWindow, ConnectionsFromTheSettingsFetchOneFileInPieces) {
    FForm->close();
    FForm.reset();
    // (the setting, the most connections taken): a value out of range is brought into it.
    const std::pair<const char*, int> rows[] = {{"4", 4}, {"1", 1}, {"99", 16}};
    for (const auto& [setting, taken] : rows) {
        SCOPED_TRACE(setting);
        WriteFile(FSettings.filePath("Options.ini"), QByteArray("[Settings]\r\nDownloadDir=") +
                                                         FDownloads.path().toUtf8() +
                                                         "\r\nConnections=" + setting + "\r\n");
        FForm = std::make_unique<TForm1>(FSettings.path());
        EXPECT_EQ(FForm->UrlDownload1->Connections(), taken);
        FForm->show();
        const QString name = QStringLiteral("c%1.bin").arg(setting);
        Seen(*FServer);
        FForm->UrlAddress1->setText(
            FServer->Url(QStringLiteral("/data/%1?size=12000000&rate=8000000").arg(name)));
        TProbe boxes = AnswerMessageBoxes();
        Enter();
        EXPECT_EQ(FMessages.value(0), "Закачка завершена!");
        FMessages.clear();
        EXPECT_EQ(ReadFile(FDownloads.filePath(name)), Pattern(12000000));
        EXPECT_EQ(Seen(*FServer).contains(QStringLiteral("Range: bytes=")), taken > 1);
        FForm->close();
        FForm.reset();
        EXPECT_TRUE(ReadFile(FSettings.filePath("Options.ini"))
                        .contains("Connections=" + QByteArray::number(taken) + "\r\n"));
    }
}

TEST_F(MainWindow, UnwritableSettingsFileIsReported) {
    const QString path = FSettings.filePath("Options.ini");
    {
        QFile ini(path);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Position]\r\nLeft=1\r\n");
    }
    QFile::setPermissions(path, QFile::ReadOwner);
    QString shown;
    bool visibleWhileWriting = true;
    FForm->ShowSettingsError = [&](const QString& message) {
        shown = message;
        visibleWhileWriting = FForm->isVisible();
    };
    FForm->close();
    EXPECT_EQ(shown, "Unable to write to " + path + ".");
    EXPECT_FALSE(visibleWhileWriting) << "the window is gone before the settings are written";
    EXPECT_EQ(ReadFile(path), "[Position]\r\nLeft=1\r\n");
}

TEST_F(MainWindow, LinksTurnRedUnderTheMouse) {
    for (QLabel* link : {FForm->Label8, FForm->Label9}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(link, &move);
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::red));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }
}

TEST_F(MainWindow, EveryControlIsReachedByKeysAndNamedForAScreenReader) {
    TForm1& f = *FForm;
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.UrlAddress1->setFocus();
    std::vector<QWidget*> order{f.btnStart, f.btnStop, f.LabelAdress, f.Label9,
                                f.Label10,  f.Label8,  f.UrlAddress1};
    if (!f.btnStop->isEnabled())
        order.erase(order.begin() + 1); // a disabled one is passed over
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        EXPECT_EQ(now, next) << "at " << (now ? now->metaObject()->className() : "none") << " "
                             << (now ? now->accessibleName().toStdString() : "") << ", not "
                             << next->accessibleName().toStdString();
    }
    for (QWidget* w : std::initializer_list<QWidget*>{f.btnStart, f.btnStop, f.Label8, f.Label9,
                                                      f.Label10, f.UrlAddress1, f.LabelAdress})
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    // A link has its hover colour while it has the focus, and Space follows it.
    QString picked;
    f.SelectDirectory1 = [&] { return picked = QStringLiteral("/tmp/by-key"); };
    f.Label9->setFocus();
    EXPECT_EQ(f.Label9->palette().color(QPalette::WindowText), QColor(Qt::red));
    QTest::keyClick(f.Label9, Qt::Key_Space);
    EXPECT_EQ(f.UrlDownload1->DownloadDir(), "/tmp/by-key");
    picked.clear();
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(picked, "/tmp/by-key") << "Ctrl+O chooses the folder";
    // The cylinder tells its value.
    f.ProgressBar1->Bar().SetMax(200);
    f.ProgressBar1->Bar().SetPosition(50);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(f.ProgressBar1);
    ASSERT_TRUE(bar && bar->valueInterface());
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 50);
    EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 200);
    EXPECT_EQ(bar->text(QAccessible::Value), "25 %");
}

TEST_F(MainWindow, ChosenFolderShowsWithinATick) {
    FForm->SelectDirectory1 = [] { return QStringLiteral("/tmp/picked"); };
    FForm->Label9Click();
    EXPECT_EQ(FForm->UrlDownload1->DownloadDir(), "/tmp/picked");
    EXPECT_TRUE(QTest::qWaitFor([&] { return FForm->LabelFiles->text() == "/tmp/picked"; }, 150));
    FForm->SelectDirectory1 = [] { return QString(); }; // cancelled
    FForm->Label9Click();
    EXPECT_EQ(FForm->UrlDownload1->DownloadDir(), "/tmp/picked");
}

TEST_F(MainWindow, EnterClosesTheAboutWindow) {
    bool shown = false;
    TProbe answer([&] {
        if (auto* about = dynamic_cast<TAboutF*>(QApplication::activeModalWidget())) {
            if (!shown)
                about->grab().save(QStringLiteral(VELODROP_TEST_OUTPUT_DIR "/velodrop-about.png"));
            shown = true;
            QTest::keyClick(about, Qt::Key_Escape); // no cancel button: stays open
            EXPECT_TRUE(about->isVisible());
            QTest::keyClick(about->Button1, Qt::Key_Return);
        }
    });
    FForm->Label8Click(); // modal until Enter
    EXPECT_TRUE(shown);
    EXPECT_FALSE(FForm->AboutF->isVisible());
}

TEST_F(MainWindow, CountsBeyondFourGigabytesShowRightInBarAndLabels) {
    using S = TScriptStep;
    auto protocol = std::make_shared<TScriptedProtocol>(std::vector<TScriptStep>{
        S::BeginTransaction(), S::Response(200, "HTTP/1.1 200 OK\r\n\r\n"), S::Data("x"),
        S::Progress(BINDSTATUS_DOWNLOADINGDATA, 4500000000u, 6000000000u),
        S::Stop(E_ABORT).After(300)});
    TScopedProtocol scope("http", protocol);
    FForm->UrlAddress1->setText("http://scripted.test/big.iso");
    int percent = -1;
    QString downloaded;
    TProbe watch([&] {
        if (FForm->UrlDownload1->Busy() && FForm->ProgressBar1->Bar().Percent() > 0) {
            percent = FForm->ProgressBar1->Bar().Percent();
            downloaded = FForm->LabelDownload->text();
        }
    });
    Enter();
    EXPECT_EQ(percent, 75) << "both counts are scaled into the bar's range together";
    EXPECT_TRUE(downloaded.endsWith(" Mb")) << downloaded.toStdString();
    QString digits = downloaded; // 4,291.53 Mb in the user's separators
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    EXPECT_EQ(digits.toStdString(), "429153");
}

TEST_F(MainWindow, PreviewTakesEachBlockUpToItsZeroByte) {
    using S = TScriptStep;
    auto protocol = std::make_shared<TScriptedProtocol>(std::vector<TScriptStep>{
        S::BeginTransaction(), S::Response(200, "HTTP/1.1 200 OK\r\n\r\n"), S::Data("alpha\nbeta"),
        S::Data(QByteArray("gam\0ignored", 11)), S::Data("Привет"), S::Stop(S_OK)});
    TScopedProtocol scope("http", protocol);
    FForm->UrlAddress1->setText("http://scripted.test/notes.txt");
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    EXPECT_EQ(FForm->Labelsize->text(), "0") << "every notification ends with an empty block";
    FForm->memo2->show(); // the page is hidden; showing it lays the text out
    QApplication::processEvents();
    // Each notification adds its block's lines, then the empty line of its closing block.
    EXPECT_EQ(FForm->memo2->toPlainText(), "alpha\nbeta\n\ngam\n\nПривет\n");
}

TEST_F(MainWindow, PreviewStopsGrowingAtItsBound) {
    using S = TScriptStep;
    auto protocol = std::make_shared<TScriptedProtocol>(std::vector<TScriptStep>{
        S::BeginTransaction(), S::Response(200, "HTTP/1.1 200 OK\r\n\r\n"),
        S::Data(QByteArray(3 << 19, 'a')), S::Data("after the bound"), S::Stop(S_OK)});
    TScopedProtocol scope("http", protocol);
    FForm->UrlAddress1->setText("http://scripted.test/big.txt");
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    FForm->memo2->show();
    QApplication::processEvents();
    const QString text = FForm->memo2->toPlainText();
    EXPECT_TRUE(text.startsWith('a'));
    EXPECT_LE(text.size(), 1 << 20) << "a mebichar of text, its line breaks included";
    EXPECT_FALSE(text.contains("after"));
}

TEST(SettingsPlace, BesideTheProgramOnlyForAPortableCopy) {
    QTemporaryDir program, config;
    // A folder the user may write is no portable copy: ~/.local/bin stays as it was.
    EXPECT_EQ(SettingsFileFor(program.path(), config.path()),
              config.filePath("Velodrop/Options.ini"));
    EXPECT_EQ(QDir(program.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
    // A portable copy: its marker, or the settings it keeps already.
    for (const char* name : {"portable", "Options.ini"}) {
        QTemporaryDir copy;
        QFile marker(copy.filePath(name));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();
        EXPECT_EQ(SettingsFileFor(copy.path(), config.path()), copy.filePath("Options.ini"))
            << name;
    }
}

class PasswordInUrl : public MainWindow, public testing::WithParamInterface<const char*> {};

TEST_P(PasswordInUrl, NeverShown) {
    TForm1& f = *FForm;
    // The address as typed: with or without a scheme, an "@" inside the password.
    QString typed = QString::fromLatin1(GetParam());
    typed.replace("HOST", QStringLiteral("127.0.0.1:%1").arg(FServer->Port()));
    f.UrlAddress1->setText(typed);
    TProbe boxes = AnswerMessageBoxes();
    Enter();
    QStringList shown{f.LabelAdress->text(), f.LabelStatus->text()};
    for (QLabel* panel : f.StatusPanels)
        shown << panel->text();
    for (int i = 0; i < f.Memo1->count(); ++i)
        shown << f.Memo1->item(i)->text();
    EXPECT_FALSE(shown.join('\n').contains("s3cr")) << shown.join('\n').toStdString();
    EXPECT_TRUE(f.LabelAdress->text().contains("ann@127.0.0.1"))
        << f.LabelAdress->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Forms, PasswordInUrl,
                         testing::Values("http://ann:s3cret@HOST/data/a.bin",
                                         "ann:s3cret@HOST/data/b.bin",
                                         "http://ann:p@ss:s3cr@HOST/data/c.bin"));

} // namespace
