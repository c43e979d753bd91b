// The download list against the scripted server: the queue keeps to its number of jobs, a
// pause keeps the partial file and its mark, the list file brings unfinished downloads back,
// and a damaged list file is set aside.
#include "CaseNames.h"
#include "DownloadList.h"
#include "DownloadListModel.h"
#include "ListFile.h"
#include "TestFiles.h"
#include "TestServer.h"
#include "UrlDownload.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using testcase::PrintTo;

class DownloadList : public TServedSuite<DownloadList> {
protected:
    void SetUp() override {
        ASSERT_TRUE(FServer->Started());
        Get("/seen");
        Get("/busy");
        for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
            Get(QStringLiteral("/busy?host=") + QLatin1String(host));
    }
    // What the server answers to a path of its own (its /seen or /busy).
    static QString Get(const QString& path) {
        TUrlDownload d;
        d.SetOptions({});
        QString text;
        d.OnComplete = [&](TBSCB*, TStream* stream, HRESULT) {
            if (auto* memory = dynamic_cast<TMemoryStream*>(stream))
                text = QString::fromUtf8(reinterpret_cast<const char*>(memory->Memory()),
                                         qsizetype(memory->Size()));
        };
        d.Download(FServer->Url(path));
        return text;
    }
    static bool AllDone(const TDownloadList& list) {
        for (const TDownloadEntry& e : list.Entries())
            if (e.State != TEntryState::Done)
                return false;
        return true;
    }
    QTemporaryDir FDir;
    QString Folder() const { return FDir.filePath("files"); }
    QString ListPath() const { return FDir.filePath("downloads.db"); }
};

TEST_F(DownloadList, RunsNoMoreThanItsJobsAtOnceAndSavesEveryFileWhole) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    list.SetJobs(3);
    QStringList urls;
    for (int i = 0; i < 8; ++i)
        urls << FServer->Url(QStringLiteral("/data/q%1.bin?size=60000&rate=200000").arg(i));
    list.Add(urls);
    int most = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            most = std::max(most, list.Running());
            return AllDone(list);
        },
        20000));
    EXPECT_LE(most, 3);
    const int busy = Get("/busy").trimmed().toInt();
    EXPECT_LE(busy, 3);
    EXPECT_GE(busy, 2); // they did overlap
    for (int i = 0; i < 8; ++i) {
        const QString path = QDir(Folder()).filePath(QStringLiteral("q%1.bin").arg(i));
        EXPECT_EQ(ReadFile(path), Pattern(60000)) << path.toStdString();
        EXPECT_FALSE(ReadPartialMark(path).has_value());
    }
}

// A Metalink document the list saves brings its file, from both its mirrors at once, and the
// file's entry keeps its mirrors and the digests of its pieces across a restart.
TEST_F(DownloadList, ASavedMetalinkDocumentBringsItsFileFromItsMirrors) {
    const QString data = QStringLiteral("/data/ml.bin?size=600000");
    const QString mirrors = QString::fromLatin1(QUrl::toPercentEncoding(
        FServer->Url(data) + QLatin1Char(',') +
        FServer->Url(data).replace(QLatin1String("127.0.0.1"), QLatin1String("127.0.0.2"))));
    {
        TDownloadList list(ListPath());
        list.SetFolder(Folder());
        list.SetFollowMetalinks(true);
        list.Add({FServer->Url(QStringLiteral("/meta4/ml.bin.meta4?size=600000&piece=65536&urls=") +
                               mirrors)});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return list.Entries().size() == 2 && AllDone(list); }, 20000));
        EXPECT_EQ(ReadFile(QDir(Folder()).filePath("ml.bin")), Pattern(600000));
        list.Save();
    }
    QString warning;
    const std::vector<TDownloadEntry> read = ReadDownloadList(ListPath(), &warning);
    ASSERT_EQ(read.size(), 2u);
    const TMetalinkMirrors& kept = read[1].Options.Metalink;
    EXPECT_TRUE(kept.Given);
    EXPECT_EQ(kept.Urls.size(), 1) << "the other mirror; the first is the address";
    EXPECT_EQ(kept.Size, 600000);
    EXPECT_EQ(kept.PieceLength, 65536u);
    ASSERT_TRUE(kept.Pieces);
    EXPECT_EQ(kept.Pieces->size(), 10u);
    const QString seen = Get("/seen");
    EXPECT_TRUE(seen.contains(QLatin1String("Host: 127.0.0.2"))) << "pieces from both";
}

// A host's rule: one connection at a time, its own user agent and referer; another host's
// downloads go past the ones that wait for it, and a waiting one says what it waits for.
TEST_F(DownloadList, AHostsRuleCapsItsConnectionsAndNamesItsAgent) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    list.SetJobs(3);
    list.SetHostRules({THostRule{"127.0.0.1", 1, 0, "Rule/1", "http://ref.example/"}});
    QStringList urls;
    for (int i = 0; i < 3; ++i)
        urls << FServer->Url(QStringLiteral("/data/h%1.bin?size=40000&rate=200000").arg(i));
    const QString other =
        FServer->Url("/data/h-other.bin?size=40000&rate=200000").replace("127.0.0.1", "127.0.0.2");
    list.Add(urls + QStringList{other});
    QString waited;
    bool otherBeforeLast = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& e = list.Entries();
            if (waited.isEmpty())
                for (const TDownloadEntry& x : e)
                    if (x.State == TEntryState::Waiting && !x.WaitsForHost.isEmpty())
                        waited = StateText(x);
            otherBeforeLast = otherBeforeLast || (e[3].State != TEntryState::Waiting &&
                                                  e[2].State == TEntryState::Waiting);
            return AllDone(list);
        },
        20000));
    list.SetHostRules({});
    EXPECT_EQ(Get("/busy?host=127.0.0.1").trimmed().toInt(), 1);
    EXPECT_EQ(waited, QStringLiteral("ожидает свободного соединения с 127.0.0.1"));
    EXPECT_TRUE(otherBeforeLast) << "the other host's download did not wait behind them";
    const QString seen = Get("/seen");
    EXPECT_EQ(seen.count("GET /data/h"), 4);
    EXPECT_EQ(seen.count("User-Agent: Rule/1"), 3);
    EXPECT_EQ(seen.count("Referer: http://ref.example/"), 3);
}

TEST_F(DownloadList, PauseKeepsThePartialAndResumeContinuesItWithARange) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    const uint64_t id = list.Add({FServer->Url("/data/slow.bin?size=400000&rate=200000")})[0];
    const QString path = QDir(Folder()).filePath("slow.bin");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(path).size() > 40000; }, 10000));
    list.Pause(id);
    EXPECT_EQ(list.Find(id)->State, TEntryState::Paused);
    const qint64 kept = QFileInfo(path).size();
    QTest::qWait(500);
    EXPECT_EQ(QFileInfo(path).size(), kept); // nothing arrives while paused
    EXPECT_TRUE(ReadPartialMark(path).has_value());
    EXPECT_EQ(ReadFile(path), Pattern(kept));
    Get("/seen");

    list.Resume(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(list); }, 20000));
    EXPECT_EQ(ReadFile(path), Pattern(400000));
    EXPECT_FALSE(ReadPartialMark(path).has_value());
    EXPECT_TRUE(Get("/seen").contains(QStringLiteral("Range: bytes=%1-").arg(kept)));
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"slow.bin"});
}

TEST_F(DownloadList, PausedAndResumedAtOnceItEndsWholeOnOneJob) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    const uint64_t id = list.Add({FServer->Url("/data/flip.bin?size=300000&rate=300000")})[0];
    const QString path = QDir(Folder()).filePath("flip.bin");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(path).size() > 0; }, 10000));
    for (int i = 0; i < 5; ++i) {
        list.Pause(id);
        list.Resume(id);
        EXPECT_LE(list.Running(), 1);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(list); }, 20000));
    EXPECT_EQ(ReadFile(path), Pattern(300000));
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"flip.bin"});
}

TEST_F(DownloadList, ASpeedLimitHoldsADownloadToItsRateOnOneConnection) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    list.SetConnections(4);
    list.SetSpeedLimit(100); // KiB a second, for all
    QElapsedTimer clock;
    clock.start();
    list.Add({FServer->Url("/data/limited.bin?size=300000")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(list); }, 20000));
    EXPECT_GE(clock.elapsed(), 2000); // 300,000 bytes at 102,400 a second
    EXPECT_EQ(ReadFile(QDir(Folder()).filePath("limited.bin")), Pattern(300000));
    EXPECT_FALSE(Get("/seen").contains("Range:")) << "no pieces: the limit is the download's";
}

TEST_F(DownloadList, ALimitReachesARunningDownloadWithoutANewRequest) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    list.SetConnections(1);
    const QString file = QDir(Folder()).filePath("live.bin");
    list.Add({FServer->Url("/data/live.bin?size=3000000&rate=2000000")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(file).size() > 0; }, 10000));
    list.SetSpeedLimit(50); // KiB a second: what is left would take a minute now
    QTest::qWait(2000);     // unlimited, the whole file is there in 1.5 s
    // What was on its way when the limit came (a receive buffer or two), then the limit.
    EXPECT_LT(QFileInfo(file).size(), 2000000) << "held to the limit";
    list.SetSpeedLimit(0); // and free again
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(list); }, 10000));
    EXPECT_EQ(ReadFile(file), Pattern(3000000));
    const QString seen = Get("/seen");
    EXPECT_EQ(seen.count("GET /data/live.bin"), 1) << "one request all along";
    EXPECT_FALSE(seen.contains("Range:"));
}

TEST_F(DownloadList, TheSpeedOfADownloadInPiecesIsTheBytesOverTime) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    list.SetConnections(4);
    const int size = 16000000;
    const uint64_t id = list.Add(
        {FServer->Url(QStringLiteral("/data/fast.bin?size=%1&rate=1000000").arg(size))})[0];
    QElapsedTimer clock;
    std::vector<std::pair<qint64, double>> shown; // when, what the list said
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        const TDownloadEntry* e = list.Find(id);
        if (e && e->State == TEntryState::Downloading && e->Received > 0) {
            if (!clock.isValid())
                clock.start();
            shown.emplace_back(clock.elapsed(), e->Speed);
        }
    });
    look.start(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(list); }, 30000));
    const double took = double(clock.elapsed()) / 1000.0;
    std::vector<double> middle; // past the start, before the last pieces end
    for (const auto& [ms, speed] : shown)
        if (ms >= 1000 && ms <= clock.elapsed() - 1000)
            middle.push_back(speed);
    ASSERT_GE(middle.size(), 5u);
    std::sort(middle.begin(), middle.end());
    const double said = middle[middle.size() / 2];
    const double real = double(size) / took;
    EXPECT_NEAR(said, real, real * 0.1) << "over " << took << " s";
}

TEST_F(DownloadList, UnfinishedDownloadsComeBackAtTheNextStartAndResume) {
    const QString a = QDir(Folder()).filePath("a.bin"), b = QDir(Folder()).filePath("b.bin");
    {
        TDownloadList list(ListPath());
        list.SetFolder(Folder());
        list.Add({FServer->Url("/data/a.bin?size=300000&rate=150000"),
                  FServer->Url("/data/b.bin?size=300000&rate=150000")});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFileInfo(a).size() > 20000 && QFileInfo(b).size() > 20000; }, 10000));
    } // the program ends while both run
    EXPECT_TRUE(ReadPartialMark(a).has_value());
    EXPECT_TRUE(ReadPartialMark(b).has_value());
    Get("/seen");

    TDownloadList next(ListPath());
    next.SetFolder(Folder());
    next.Load();
    ASSERT_EQ(next.Entries().size(), 2u);
    EXPECT_EQ(next.Entries()[0].FileName, "a.bin");
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(next); }, 20000));
    EXPECT_EQ(ReadFile(a), Pattern(300000));
    EXPECT_EQ(ReadFile(b), Pattern(300000));
    EXPECT_EQ(Get("/seen").count(QStringLiteral("Range: bytes=")), 2);
}

TEST_F(DownloadList, OnItsOtherThreadsDownloadsPauseResumeGoAndEndAsOnItsOwn) {
    const QString dir = Folder();
    const auto path = [&](const QString& name) { return QDir(dir).filePath(name); };
    {
        TDownloadList list(ListPath());
        list.SetFolder(dir);
        list.SetJobs(4);
        list.SetThreads(3, true); // two threads of its own, and this one runs a share
        QStringList urls;
        for (int i = 0; i < 6; ++i)
            urls << FServer->Url(QStringLiteral("/data/t%1.bin?size=200000&rate=200000").arg(i));
        urls << FServer->Url("/data/cut.bin?size=1000000&rate=200000");
        const std::vector<uint64_t> ids = list.Add(urls);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return QFileInfo(path("t0.bin")).size() > 20000 &&
                       QFileInfo(path("t1.bin")).size() > 20000;
            },
            10000));
        list.Pause(ids[0]);
        list.Remove(ids[1], true);
        const qint64 kept = QFileInfo(path("t0.bin")).size();
        QTest::qWait(300);
        EXPECT_EQ(QFileInfo(path("t0.bin")).size(), kept); // nothing arrives while paused
        EXPECT_FALSE(QFileInfo::exists(path("t1.bin")));
        list.Resume(ids[0]);
        int most = 0;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                most = std::max(most, list.Running());
                for (const TDownloadEntry& e : list.Entries())
                    if (e.Id != ids[6] && e.State != TEntryState::Done)
                        return false;
                return true;
            },
            20000));
        EXPECT_LE(most, 4);
        for (int i : {0, 2, 3, 4, 5}) {
            const QString file = path(QStringLiteral("t%1.bin").arg(i));
            EXPECT_EQ(ReadFile(file), Pattern(200000)) << file.toStdString();
            EXPECT_FALSE(ReadPartialMark(file).has_value());
            EXPECT_EQ(list.Find(ids[size_t(i)])->Received, 200000);
        }
        EXPECT_FALSE(QFileInfo::exists(path("t1.bin")));
        ASSERT_EQ(list.Find(ids[6])->State, TEntryState::Downloading);
    } // the program ends while one runs on a thread of its own
    EXPECT_TRUE(ReadPartialMark(path("cut.bin")).has_value());
    TDownloadList next(ListPath());
    next.SetFolder(dir);
    next.SetThreads(2);
    next.Load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(next); }, 30000));
    EXPECT_EQ(ReadFile(path("cut.bin")), Pattern(1000000));
}

TEST_F(DownloadList, OnItsOtherThreadsNoneWaitsBehindASlowDownloadOfItsThread) {
    // Threads hold a few waiting downloads ahead: one whose thread is busy with a slow
    // download comes back to the list when another place is free, and a paused or removed
    // one never runs.
    const QString dir = Folder();
    TDownloadList list(ListPath());
    list.SetFolder(dir);
    list.SetJobs(2);
    list.SetThreads(2);
    QStringList urls{FServer->Url("/data/slow.bin?size=1500000&rate=300000")};
    for (int i = 0; i < 24; ++i)
        urls << FServer->Url(QStringLiteral("/data/q%1.bin?size=10000").arg(i));
    const std::vector<uint64_t> ids = list.Add(urls);
    list.Pause(ids[20]);
    list.Remove(ids[21], false);
    int most = 0;
    const auto quickDone = [&] {
        most = std::max(most, list.Running());
        for (size_t i = 1; i < ids.size(); ++i)
            if (i != 20 && i != 21 && list.Find(ids[i])->State != TEntryState::Done)
                return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(quickDone, 4000));
    EXPECT_EQ(list.Find(ids[0])->State, TEntryState::Downloading) << "the slow one still runs";
    EXPECT_LE(most, 2);
    EXPECT_EQ(list.Find(ids[20])->State, TEntryState::Paused);
    EXPECT_FALSE(QFileInfo::exists(QDir(dir).filePath("q19.bin")));
    EXPECT_EQ(list.Find(ids[21]), nullptr);
    EXPECT_FALSE(QFileInfo::exists(QDir(dir).filePath("q20.bin")));
    list.Resume(ids[20]);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list.Find(ids[20])->State == TEntryState::Done; }, 5000));
    EXPECT_EQ(ReadFile(QDir(dir).filePath("q19.bin")), Pattern(10000));
}

TEST_F(DownloadList, WithoutResumeOnStartTheyComeBackPausedAndAGoneFileIsMissing) {
    {
        TDownloadList list(ListPath());
        list.SetFolder(Folder());
        list.Add({FServer->Url("/data/done.bin?size=1000")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(list); }, 10000));
        list.Add({FServer->Url("/data/later.bin?size=300000&rate=100000")});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFileInfo(QDir(Folder()).filePath("later.bin")).size() > 0; }, 10000));
    }
    ASSERT_TRUE(QFile::remove(QDir(Folder()).filePath("done.bin")));
    TDownloadList next(ListPath());
    next.SetFolder(Folder());
    next.SetResumeOnStart(false);
    next.Load();
    ASSERT_EQ(next.Entries().size(), 2u);
    EXPECT_EQ(next.Entries()[0].State, TEntryState::FileMissing);
    EXPECT_EQ(next.Entries()[1].State, TEntryState::Paused);
    QTest::qWait(200);
    EXPECT_EQ(next.Running(), 0);
}

TEST_F(DownloadList, AFailureIsReportedWithItsReasonAndRetryTriesAgain) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    std::vector<TDownloadEntry> finished;
    QObject::connect(&list, &TDownloadList::Finished,
                     [&](const TDownloadEntry& e) { finished.push_back(e); });
    const uint64_t id = list.Add({FServer->Url("/status/404")})[0];
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.empty(); }, 10000));
    EXPECT_EQ(finished[0].State, TEntryState::Failed);
    EXPECT_TRUE(finished[0].Reason.startsWith("HTTP 404")) << finished[0].Reason.toStdString();
    EXPECT_TRUE(StateText(finished[0]).contains("HTTP 404"));
    list.Retry(id);
    EXPECT_EQ(list.Find(id)->State, TEntryState::Waiting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, 10000));
    EXPECT_EQ(finished[1].State, TEntryState::Failed);
}

TEST_F(DownloadList, RemoveDeletesThePartialWithItsMarkOnlyWhenAsked) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    const uint64_t keep = list.Add({FServer->Url("/data/keep.bin?size=400000&rate=100000")})[0];
    const uint64_t drop = list.Add({FServer->Url("/data/drop.bin?size=400000&rate=100000")})[0];
    const QString kept = QDir(Folder()).filePath("keep.bin");
    const QString dropped = QDir(Folder()).filePath("drop.bin");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo(kept).size() > 0 && QFileInfo(dropped).size() > 0; }, 10000));
    list.Remove(keep, false);
    list.Remove(drop, true);
    EXPECT_TRUE(list.Entries().empty());
    QTest::qWait(300);
    EXPECT_TRUE(ReadPartialMark(kept).has_value());
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.bin"});
}

TEST_F(DownloadList, TheModelFollowsAddsMovesAndRemovals) {
    TDownloadList list{QString()};
    list.SetFolder(Folder());
    list.SetJobs(1);
    TDownloadListModel model(list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto ids =
        list.Add({FServer->Url("/data/m1.bin?size=200000&rate=100000"),
                  FServer->Url("/data/m2.bin?size=10"), FServer->Url("/data/m3.bin?size=10")});
    list.Add({FServer->Url("/data/m2.bin?size=10")}); // already waiting: kept once
    ASSERT_EQ(model.rowCount(), 3);
    list.MoveUp(ids[2]);
    list.MoveDown(ids[0]);
    const auto name = [&](int row) {
        return model.data(model.index(row, TDownloadListModel::Name)).toString();
    };
    EXPECT_EQ(name(0), "m3.bin");
    EXPECT_EQ(name(1), "m1.bin");
    EXPECT_EQ(name(2), "m2.bin");
    list.Remove(ids[1], false);
    EXPECT_EQ(model.rowCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(list); }, 20000));
    QTest::qWait(300);
    EXPECT_EQ(model.data(model.index(1, TDownloadListModel::Progress)).toString(), "100 %");
    EXPECT_EQ(model.data(model.index(1, TDownloadListModel::Size)).toString(), "195.3 KiB");
    EXPECT_EQ(
        model.data(model.index(1, TDownloadListModel::Progress), TDownloadListModel::FractionRole)
            .toDouble(),
        1.0);
}

TEST_F(DownloadList, AViewMadeBeforeTheListIsReadShowsItsRows) {
    TDownloadEntry e;
    e.Id = 1;
    e.Url = "http://127.0.0.1:1/a.bin";
    e.Folder = Folder();
    e.State = TEntryState::Failed;
    std::vector<TDownloadEntry> stored(3, e);
    ASSERT_TRUE(WriteDownloadList(ListPath(), stored, nullptr));
    TDownloadList list(ListPath());
    TDownloadListModel model(list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.Load();
    EXPECT_EQ(model.rowCount(), 3);
    // Read again, the ids are new and apart: each row is one download.
    EXPECT_NE(list.Entries()[0].Id, list.Entries()[1].Id);
}

TEST_F(DownloadList, ADripGivesUpItsPlaceAndTheQueueMovesOn) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    list.SetJobs(1);
    list.SetStallRule(1024, 2000); // under 1 KiB a second for 2 s is a stall
    QElapsedTimer clock;
    clock.start();
    const auto ids = list.Add({FServer->Url("/data/drip.bin?size=100000&rate=20"),
                               FServer->Url("/data/next.bin?size=1000")});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list.Find(ids[1])->State == TEntryState::Done; }, 2000 + 5000))
        << "the next download waits behind a drip";
    EXPECT_EQ(ReadFile(QDir(Folder()).filePath("next.bin")), Pattern(1000));
    EXPECT_NE(list.Find(ids[0])->State, TEntryState::Done);
}

TEST_F(DownloadList, RemoveDeletesOnlyTheFileTheDownloadMade) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    const auto ids = list.Add(
        {FServer->Url("/data/mine.bin?size=1000"), FServer->Url("/data/swapped.bin?size=1000")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllDone(list); }, 10000));
    // The user (or anyone) puts another file in the place of the second one.
    const QString swapped = QDir(Folder()).filePath("swapped.bin");
    ASSERT_TRUE(QFile::remove(swapped));
    WriteFile(swapped, "someone else's file");
    list.Remove(ids[0], true);
    list.Remove(ids[1], true);
    EXPECT_FALSE(QFileInfo::exists(QDir(Folder()).filePath("mine.bin")));
    EXPECT_EQ(ReadFile(swapped), "someone else's file");
}

TEST_F(DownloadList, AnAddressOfAnotherSchemeNeverJoins) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    QStringList said;
    QObject::connect(&list, &TDownloadList::Logged, [&](const QString& line) { said << line; });
    const auto ids = list.Add({"file:///etc/passwd", "gopher://127.0.0.1:1/_x",
                               "javascript:alert(1)", FServer->Url("/data/ok.bin?size=10")});
    EXPECT_EQ(ids.size(), 1u);
    ASSERT_EQ(said.size(), 3);
    EXPECT_TRUE(said[0].contains("file:")) << said[0].toStdString();
    EXPECT_TRUE(said[1].contains("gopher:"));
}

// A block of rows moved up or down together: at an edge it stays, and it never turns over.
TEST(DownloadListMoves, ABlockKeepsItsOrder) {
    const struct {
        const char* Name;
        std::vector<int> Rows; // chosen, of a b c d e
        bool Up;
        const char* After;
    } rows[] = {
        {"BlockAtTheTop", {0, 1}, true, "abcde"},     {"BlockBelowTheTop", {1, 2}, true, "bcade"},
        {"BlockAtTheBottom", {3, 4}, false, "abcde"}, {"BlockAboveIt", {2, 3}, false, "abecd"},
        {"TopAndAnother", {0, 2}, true, "acbde"},     {"OneUp", {4}, true, "abced"},
        {"Scattered", {1, 3}, false, "acbed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TDownloadList list{QString()}; // in memory; all paused before the loop turns
        list.SetJobs(1);
        std::vector<uint64_t> ids;
        for (const char* name : {"a", "b", "c", "d", "e"})
            ids.push_back(list.Add({QStringLiteral("http://127.0.0.1:1/%1").arg(name)})[0]);
        for (uint64_t id : ids)
            list.Pause(id);
        std::vector<uint64_t> chosen;
        for (int r : row.Rows)
            chosen.push_back(ids[size_t(r)]);
        row.Up ? list.MoveUp(chosen) : list.MoveDown(chosen);
        QString order;
        for (const TDownloadEntry& e : list.Entries())
            order += DisplayName(e);
        EXPECT_EQ(order, row.After);
    }
}

// Addresses handed over: which schemes are downloaded (an address without one is http).
TEST(AddressRefusal, OnlyDownloadProtocolsAreTaken) {
    const struct {
        const char* Url;
        bool Taken;
    } rows[] = {
        {"http://h/a", true},
        {"HTTPS://h/a", true},
        {"ftp://h/a", true},
        {"ftps://h/a", true},
        {"example.com/a.zip", true},
        {"localhost:8080/a.txt", true},
        {"127.0.0.1:8080/x", true},
        {"file:///etc/passwd", false},
        {"gopher://127.0.0.1:1/_", false},
        {"dict://127.0.0.1:1/", false},
        {"scp://h/x", false},
        {"smb://h/x", false},
        {"tftp://h/x", false},
        {"data:text/plain,x", false},
        {"javascript:alert(1)", false},
        {"mailto:a@b", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AddressRefusal(row.Url).isEmpty(), row.Taken) << row.Url;
}

// A list file someone else wrote: entries whose folder or name the user never chose load as
// failed, never download, never delete.
struct TTamperedCase {
    const char* Name;
    const char* Folder; // below the fixture's home; "@" for the download folder
    const char* File;
    const char* State;
    bool Taken;
};

class TamperedList : public testing::TestWithParam<TTamperedCase> {};

TEST_P(TamperedList, NamesOnlyFoldersTheUserChose) {
    const TTamperedCase& row = GetParam();
    QTemporaryDir home;
    const QString downloads = home.filePath("Downloads");
    for (const char* folder :
         {"Downloads/sub", "Downloads/.hidden", "other", ".config/autostart", "chosen"})
        ASSERT_TRUE(QDir().mkpath(home.filePath(folder)));
    ASSERT_TRUE(QFile::link(home.filePath("other"), home.filePath("Downloads/link")));
    const QString folder = QString(row.Folder) == "@"            ? downloads
                           : QString(row.Folder).startsWith("~") ? QString(row.Folder).mid(1)
                                                                 : home.filePath(row.Folder);
    // A relative folder would be the current one's: its file is looked for where it would be
    // taken to lie instead.
    const QString victim =
        QDir(QDir::isAbsolutePath(folder) ? folder : home.filePath(folder)).filePath(row.File);
    WriteFile(victim, "a file of the user's");
    const QString list = home.filePath("downloads.json");
    WriteFile(
        list,
        QStringLiteral(R"({"format":"velodrop-downloads","version":1,"downloads":[)"
                       R"({"id":"1","url":"http://127.0.0.1:1/%1","folder":%2,)"
                       R"("file":"%1","state":"%3"}]})")
            .arg(row.File,
                 QJsonDocument(QJsonArray{folder}).toJson(QJsonDocument::Compact).mid(1).chopped(1),
                 row.State)
            .toUtf8());
    TDownloadList l(home.filePath("downloads.db")); // the older file beside it, taken over
    l.SetFolder(downloads);
    l.SetChosenFolders({home.filePath("chosen")});
    l.Load();
    ASSERT_EQ(l.Entries().size(), 1u);
    const TDownloadEntry& e = l.Entries()[0];
    EXPECT_EQ(e.Refused, !row.Taken);
    if (row.Taken)
        return;
    EXPECT_EQ(e.State, TEntryState::Failed);
    const QString why = e.Reason;
    EXPECT_FALSE(why.isEmpty());
    l.Resume(e.Id);
    l.Retry(e.Id);
    QTest::qWait(300);
    // Never tried: a try would have said why it could not connect.
    EXPECT_EQ(l.Entries()[0].State, TEntryState::Failed);
    EXPECT_EQ(l.Entries()[0].Reason, why);
    l.Remove(e.Id, true);
    EXPECT_EQ(ReadFile(victim), "a file of the user's");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamperedList,
    testing::Values(
        TTamperedCase{"AnotherFolder", "other", "victim.txt", "done", false},
        TTamperedCase{"HiddenName", "@", ".bashrc", "done", false},
        TTamperedCase{"NameThatIsAPath", "@", "../x", "done", false},
        TTamperedCase{"Autostart", ".config/autostart", "evil.desktop", "waiting", false},
        TTamperedCase{"RelativeFolder", "~Downloads", "a.bin", "waiting", false},
        TTamperedCase{"UpAndOut", "Downloads/../.config/autostart", "b.desktop", "waiting", false},
        TTamperedCase{"BelowThroughAHiddenFolder", "Downloads/.hidden", "c.bin", "waiting", false},
        TTamperedCase{"ALinkOut", "Downloads/link", "victim.txt", "done", false},
        TTamperedCase{"TheDownloadFolder", "@", "a.bin", "done", true},
        TTamperedCase{"BelowIt", "Downloads/sub", "a.bin", "done", true},
        TTamperedCase{"AChosenFolder", "chosen", "a.bin", "done", true}),
    [](const testing::TestParamInfo<TTamperedCase>& info) { return info.param.Name; });

TEST(BadListFiles, AnEntryThatIsNoneCostsThatEntryAlone) {
    QTemporaryDir dir;
    const QString older = dir.filePath("downloads.json");
    const QByteArray text =
        QStringLiteral(R"({"format":"velodrop-downloads","version":1,"downloads":[)"
                       R"({"id":"1","folder":"%1","state":"done"},)"
                       R"({"id":"2","url":"http://127.0.0.1:1/kept.bin","folder":"%1",)"
                       R"("file":"kept.bin","state":"paused"},)"
                       R"({"id":"3","url":"http://127.0.0.1:1/x","folder":"%1","state":"?"}]})")
            .arg(dir.path())
            .toUtf8();
    WriteFile(older, text);
    {
        TDownloadList list(dir.filePath("downloads.db"));
        list.SetFolder(dir.path());
        list.Load();
        ASSERT_EQ(list.Entries().size(), 1u);
        EXPECT_EQ(list.Entries()[0].FileName, "kept.bin");
        EXPECT_TRUE(list.LoadWarning().contains("2 entries")) << list.LoadWarning().toStdString();
        EXPECT_TRUE(list.LoadWarning().contains("downloads.json.bad"));
        EXPECT_EQ(ReadFile(older + ".bad"), text) << "the whole file, kept aside";
    }
    // Taken over by the first write, and only then retired.
    EXPECT_EQ(ReadDownloadList(dir.filePath("downloads.db"), nullptr).size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_EQ(ReadFile(older + ".old"), text);
}

// Rows changed behind the program's back: a bad one costs itself, the file is kept aside as it
// was, and its row goes.
TEST(BadListFiles, ARowThatIsNoneCostsThatRowAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("downloads.db");
    std::vector<TDownloadEntry> entries(3);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].Gid = i + 1;
        entries[i].Url = QStringLiteral("http://127.0.0.1:1/%1.bin").arg(i);
        entries[i].Folder = dir.path();
        entries[i].State = TEntryState::Paused;
    }
    ASSERT_TRUE(WriteDownloadList(path, entries, nullptr));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tamper");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("UPDATE downloads SET state = 'gone' WHERE gid = 2"));
        EXPECT_TRUE(q.exec("UPDATE downloads SET folder = '' WHERE gid = 3"));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("tamper");
    QString warning;
    const auto read = ReadDownloadList(path, &warning);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Url, "http://127.0.0.1:1/0.bin");
    EXPECT_TRUE(warning.contains("2 entries")) << warning.toStdString();
    EXPECT_TRUE(warning.contains("downloads.db.bad")) << warning.toStdString();
    EXPECT_TRUE(ReadFile(path + ".bad").contains("127.0.0.1:1/2.bin")) << "kept as it was";
    warning.clear();
    EXPECT_EQ(ReadDownloadList(path, &warning).size(), 1u);
    EXPECT_TRUE(warning.isEmpty()) << "said once: " << warning.toStdString();
}

TEST(BadListFiles, ASecondOneKeepsTheFirst) {
    QTemporaryDir dir;
    const QString path = dir.filePath("downloads.db");
    for (const char* text : {"first damaged", "second damaged"}) {
        WriteFile(path, text);
        TDownloadList list(path);
        list.Load();
        EXPECT_TRUE(list.Entries().empty());
    }
    EXPECT_EQ(ReadFile(path + ".bad"), "first damaged");
    EXPECT_EQ(ReadFile(path + ".bad.1"), "second damaged");
}

// A list file that is not a list of ours, or an older one that is not: set aside, one line
// said, the list empty; the next change writes a new list.
struct TBadListCase {
    const char* Name;
    const char* File; // the file that holds it: the list's own, or the older one beside it
    std::function<void(const QString& path)> Make;
};

class BadListFile : public testing::TestWithParam<TBadListCase> {};

void WriteDatabase(const QString& path, const QStringList& statements) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "made");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString& statement : statements)
            EXPECT_TRUE(q.exec(statement)) << statement.toStdString();
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("made");
}

TEST_P(BadListFile, IsSetAsideAndTheListStartsEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath(GetParam().File);
    GetParam().Make(path);
    const QByteArray was = ReadFile(path);
    TDownloadList list(dir.filePath("downloads.db"));
    list.SetFolder(dir.path());
    list.Load();
    EXPECT_TRUE(list.Entries().empty());
    EXPECT_TRUE(list.LoadWarning().contains(QString(GetParam().File) + ".bad"))
        << list.LoadWarning().toStdString();
    EXPECT_EQ(ReadFile(path + ".bad"), was);
    list.Add({"http://127.0.0.1:1/x"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ReadDownloadList(dir.filePath("downloads.db"), nullptr).size() == 1; }));
}

void WriteText(const QString& path, const char* text) {
    WriteFile(path, text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadListFile,
    testing::Values(
        TBadListCase{"Truncated", "downloads.json",
                     [](const QString& p) {
                         WriteText(p, R"({"format":"velodrop-downloads","version":1,"downl)");
                     }},
        TBadListCase{"Binary", "downloads.json",
                     [](const QString& p) { WriteText(p, "\x01\x02\xff\xfe"); }},
        TBadListCase{"Foreign", "downloads.json",
                     [](const QString& p) { WriteText(p, R"({"downloads":[]})"); }},
        TBadListCase{"NewerVersion", "downloads.json",
                     [](const QString& p) {
                         WriteText(p, R"({"format":"velodrop-downloads","version":7})");
                     }},
        TBadListCase{"NoDatabase", "downloads.db",
                     [](const QString& p) { WriteText(p, "SQLite format 3 and then nothing"); }},
        TBadListCase{"ForeignDatabase", "downloads.db",
                     [](const QString& p) { WriteDatabase(p, {"CREATE TABLE notes (x TEXT)"}); }},
        TBadListCase{"NewerDatabase", "downloads.db",
                     [](const QString& p) {
                         WriteDatabase(p, {"CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)",
                                           "CREATE TABLE downloads (gid INTEGER PRIMARY KEY)",
                                           "INSERT INTO meta VALUES ('format', "
                                           "'velodrop-downloads'), ('version', '7')"});
                     }}),
    [](const testing::TestParamInfo<TBadListCase>& info) { return info.param.Name; });

// A change costs its own rows: one entry paused and two swapped in a list of 5,000 grow the
// log by a few pages, not by the list; after a restart the list is in its new order.
TEST(ListFile, AChangeWritesItsOwnRowsAndTheOrderHolds) {
    QTemporaryDir dir;
    const QString path = dir.filePath("downloads.db");
    std::vector<TDownloadEntry> entries(5000);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].Url = QStringLiteral("http://127.0.0.1:1/file-%1.bin").arg(i);
        entries[i].Folder = dir.path();
        entries[i].State = TEntryState::Paused;
    }
    ASSERT_TRUE(WriteDownloadList(path, entries, nullptr));
    const qint64 whole = QFileInfo(path).size();
    {
        TDownloadList list(path);
        list.SetFolder(dir.path());
        list.Load();
        ASSERT_EQ(list.Entries().size(), 5000u);
        const QString log = path + "-wal";
        const qint64 before = QFileInfo(log).size();
        list.MoveDown(list.Entries()[10].Id);      // 10 and 11 change places
        list.Remove(list.Entries()[20].Id, false); // one goes
        list.Add({"http://127.0.0.1:1/last.bin"}); // and one comes
        list.Pause(list.Entries().back().Id);
        list.Save();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(log).size() > before; }, 5000));
        QTest::qWait(100);
        EXPECT_LT(QFileInfo(log).size() - before, 64 << 10) << "the list is " << whole;
    }
    const auto read = ReadDownloadList(path, nullptr);
    ASSERT_EQ(read.size(), 5000u);
    const auto name = [&](size_t row) { return read[row].Url.section('/', -1); };
    EXPECT_EQ(name(10), "file-11.bin");
    EXPECT_EQ(name(11), "file-10.bin");
    EXPECT_EQ(name(20), "file-21.bin");
    EXPECT_EQ(name(4999), "last.bin");
    EXPECT_EQ(read.back().State, TEntryState::Paused);
}

TEST(ListFile, KeepsWhatAnEntryNeedsAcrossAWrite) {
    QTemporaryDir dir;
    TDownloadEntry e;
    e.Id = 7;
    e.Gid = 0x8000000000000001ull; // beyond a signed column's range
    e.Url = "http://user:secret@h/a%20b?x=1";
    e.Folder = dir.path();
    e.FileName = "a b";
    e.Size = int64_t(5) << 32;
    e.Received = 12345;
    e.State = TEntryState::Failed;
    e.Reason = "HTTP 503 Service Unavailable";
    e.Result = int32_t(0x800C0008);
    e.Added = QDateTime(QDate(2026, 12, 24), QTime(10, 0), Qt::UTC);
    e.SpeedLimit = 64;
    e.Identity = "2049:1234:1766570400";
    e.Options.Name = "named.bin";
    e.Options.Connections = 3;
    e.Options.Headers = QStringList{"Cookie: session=s3cret"};
    const QString path = dir.filePath("sub/downloads.db");
    QString error;
    ASSERT_TRUE(WriteDownloadList(path, {e}, &error)) << error.toStdString();
    QString warning;
    const auto read = ReadDownloadList(path, &warning);
    EXPECT_TRUE(warning.isEmpty());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Url, "http://user@h/a%20b?x=1"); // the password is never written
    EXPECT_FALSE(ReadFile(path).contains("secret"));
    EXPECT_FALSE(ReadFile(path).contains("s3cret")) << "nor a header line";
    EXPECT_EQ(read[0].Gid, e.Gid);
    EXPECT_EQ(read[0].FileName, e.FileName);
    EXPECT_EQ(read[0].Size, e.Size);
    EXPECT_EQ(read[0].Received, e.Received);
    EXPECT_EQ(read[0].State, e.State);
    EXPECT_EQ(read[0].Reason, e.Reason);
    EXPECT_EQ(read[0].Result, e.Result);
    EXPECT_EQ(read[0].Added, e.Added);
    EXPECT_EQ(read[0].SpeedLimit, e.SpeedLimit);
    EXPECT_EQ(read[0].Identity, e.Identity);
    EXPECT_EQ(read[0].Options.Name, e.Options.Name);
    EXPECT_EQ(read[0].Options.Connections, e.Options.Connections);
    EXPECT_TRUE(read[0].Options.Headers.isEmpty());
    EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"downloads.db"}); // nothing left beside it
}

TEST(ListFile, ItsWriterKeepsEveryChangeHandedOverAndSaysWhyOneFailed) {
    QTemporaryDir dir;
    const QString path = dir.filePath("downloads.db");
    {
        TListFileWriter writer(path);
        TDownloadEntry e;
        e.Url = "http://h/x";
        e.Folder = dir.path();
        for (int i = 1; i <= 50; ++i) {
            e.Gid = uint64_t(i);
            e.Position = 50 - i; // the last handed over comes first
            TListChanges one;
            one.Changed = {e};
            if (i == 50)
                one.Removed = {7};
            writer.Write(std::move(one));
        }
    }
    const auto read = ReadDownloadList(path, nullptr);
    ASSERT_EQ(read.size(), 49u);
    EXPECT_EQ(read.front().Gid, 50u);
    EXPECT_EQ(read.back().Gid, 1u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"downloads.db"});

    WriteFile(dir.filePath("plain"), "a file, not a folder");
    TListFileWriter blocked(dir.filePath("plain/downloads.db"));
    TListChanges one;
    one.Changed.resize(1);
    blocked.Write(std::move(one));
    blocked.Flush();
    EXPECT_TRUE(blocked.TakeError().contains("plain/downloads.db"));
    EXPECT_TRUE(blocked.TakeError().isEmpty()); // said once
}

TEST(ListFile, LivesBesideAPortableCopyElseInTheDataFolder) {
    EXPECT_EQ(ListFileFor("/opt/velodrop/Options.ini", "/opt/velodrop", "/home/u/.local/share"),
              "/opt/velodrop/downloads.db");
    EXPECT_EQ(
        ListFileFor("/home/u/.config/Velodrop/Options.ini", "/usr/bin", "/home/u/.local/share"),
        "/home/u/.local/share/Velodrop/downloads.db");
}

TEST(ListFile, IsHeldByOneProcessAndALockLeftByAnEndedOneIsTakenOver) {
    QTemporaryDir dir;
    const QString list = dir.filePath("data/Velodrop/downloads.db");
    {
        // A process that ends without letting go: its lock file stays, naming it.
        const pid_t child = fork();
        if (child == 0) {
            TListLock held(list);
            _exit(held.Held() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ASSERT_TRUE(QFileInfo::exists(list + ".lock"));
    }
    const TListLock first(list);
    EXPECT_TRUE(first.Held());
    const TListLock second(list);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.Why(), QStringLiteral("it is in use by process %1").arg(getpid()));
}

struct TReasonCase {
    const char* Name;
    HRESULT Result;
    const char* Url;
    const char* Reason; // the engine's, as kept
    const char* Shown;
};

class ReasonInWords : public testing::TestWithParam<TReasonCase> {};

TEST_P(ReasonInWords, IsTheWindowsOwnNeverANumber) {
    TDownloadEntry e;
    e.State = TEntryState::Failed;
    e.Result = GetParam().Result;
    e.Url = GetParam().Url;
    e.Reason = GetParam().Reason;
    EXPECT_EQ(ReasonText(e).toStdString(), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ReasonInWords,
    testing::Values(
        TReasonCase{"Refused", INET_E_CANNOT_CONNECT, "http://127.0.0.1:1/f",
                    "Failed to connect to 127.0.0.1 port 1: Connection refused",
                    "Не удалось подключиться к 127.0.0.1, порт 1: соединение отвергнуто"},
        TReasonCase{"RefusedForAnUnknownReason", INET_E_CANNOT_CONNECT, "https://h.example/f",
                    "Failed to connect to h.example port 443: Strange thing",
                    "Не удалось подключиться к h.example, порт 443: Strange thing"},
        TReasonCase{"NoSuchHost", INET_E_RESOURCE_NOT_FOUND, "http://nowhere.invalid/f",
                    "Could not resolve host: nowhere.invalid", "Узел nowhere.invalid не найден"},
        TReasonCase{"Stalled", INET_E_CONNECTION_TIMEOUT, "http://h:8080/f",
                    "Timed out waiting for data from h port 8080", "Нет данных от h, порт 8080"},
        TReasonCase{"UnknownAuthority", HResultFromWinInet(ERROR_INTERNET_INVALID_CA),
                    "https://h/f", "TLS: The function is unfamiliar with the Certificate Authority",
                    "сертификат выдан центром, которого система не знает"},
        TReasonCase{"HttpKeepsItsWords", HResultFromHttpStatus(404), "http://h/f",
                    "HTTP 404 Not Found", "HTTP 404 Not Found"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DownloadList, AFailureShowsItsReasonInTheWindowsWords) {
    TDownloadList list(ListPath());
    list.SetFolder(Folder());
    list.Configure = [](TDownloadRequest& r) { r.Retries = 0; }; // it fails at once
    const int port = UnusedPort();
    list.Add({QStringLiteral("http://127.0.0.1:%1/f.bin").arg(port)});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list.Entries()[0].State == TEntryState::Failed; }, 10000));
    EXPECT_EQ(ReasonText(list.Entries()[0]),
              QStringLiteral("Не удалось подключиться к 127.0.0.1, порт %1: соединение отвергнуто")
                  .arg(port));
    EXPECT_TRUE(list.Entries()[0].Reason.startsWith("Failed to connect"))
        << "kept as the engine says";
}

TEST(StateWords, ARunningOneSaysItsNextTryAndItsStall) {
    const QDateTime now = QDateTime::fromString("2026-12-26T10:00:00Z", Qt::ISODate);
    TDownloadEntry e;
    e.State = TEntryState::Downloading;
    e.LastBytesAt = now.addSecs(-3);
    EXPECT_EQ(StateText(e, now), "загружается");
    e.RetryAt = now.addMSecs(2500);
    e.RetryNext = 2;
    e.RetryTries = 5;
    EXPECT_EQ(StateText(e, now), "повтор через 3 с (2 из 5)");
    e.RetryAt = QDateTime();
    e.LastBytesAt = now.addSecs(-20);
    EXPECT_EQ(StateText(e, now), "нет данных 20 с");
}

} // namespace
