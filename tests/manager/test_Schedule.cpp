// The schedule of the list: which window holds at a local time, what its line says, and what
// the list does by the schedule on its own clock.
#include "DownloadList.h"
#include "ListSettings.h"
#include "Schedule.h"
#include "TestServer.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

namespace {

struct TWindowCase {
    const char* Name;
    const char* Lines; // a window a line
    const char* At;    // local "yyyy-MM-dd HH:mm" (2026-12-28 is a Monday)
    const char* Mode;  // "none", "full", "paused" or "limit N"
    const char* Next;  // the next change, "" for none
};

class ScheduleWindows : public testing::TestWithParam<TWindowCase> {};

TEST_P(ScheduleWindows, HoldAtTheirTimesOnTheirDays) {
    const TWindowCase& c = GetParam();
    TSchedule schedule;
    for (const QString& line : QString::fromLatin1(c.Lines).split('\n')) {
        TScheduleWindow w;
        QString why;
        ASSERT_TRUE(ParseScheduleWindow(line, &w, &why)) << why.toStdString();
        TScheduleWindow again;
        ASSERT_TRUE(ParseScheduleWindow(ScheduleWindowText(w), &again, &why))
            << ScheduleWindowText(w).toStdString();
        EXPECT_EQ(ScheduleWindowText(again), ScheduleWindowText(w)) << "its line reads back";
        schedule.Windows.push_back(w);
    }
    const QDateTime at = QDateTime::fromString(c.At, "yyyy-MM-dd HH:mm");
    const TScheduleWindow* w = schedule.At(at);
    const QString mode = !w                                   ? "none"
                         : w->Mode == TScheduleWindow::Full   ? "full"
                         : w->Mode == TScheduleWindow::Paused ? "paused"
                                                              : QString("limit %1").arg(w->Kib);
    EXPECT_EQ(mode.toStdString(), c.Mode);
    const QDateTime next = schedule.NextChange(at);
    EXPECT_EQ(next.isValid() ? next.toString("yyyy-MM-dd HH:mm").toStdString() : "", c.Next);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleWindows,
    testing::Values(TWindowCase{"InsideOnAWorkday", "Mon-Fri 09:00-18:00 limit 200",
                                "2026-12-28 10:30", "limit 200", "2026-12-28 18:00"},
                    TWindowCase{"ItsEndIsOutside", "Mon-Fri 09:00-18:00 limit 200",
                                "2026-12-28 18:00", "none", "2026-12-29 09:00"},
                    TWindowCase{"NotOnItsDays", "Mon-Fri 09:00-18:00 limit 200", "2027-01-02 10:00",
                                "none", "2027-01-04 09:00"},
                    // Through midnight: the evening of its day and the morning after, not that
                    // evening's morning.
                    TWindowCase{"ThroughMidnightAfter", "Fri 22:00-06:00 paused",
                                "2027-01-02 05:59", "paused", "2027-01-02 06:00"},
                    TWindowCase{"ThroughMidnightBefore", "Fri 22:00-06:00 paused",
                                "2027-01-01 05:00", "none", "2027-01-01 22:00"},
                    TWindowCase{"TheFirstThatHoldsWins",
                                "daily 00:00-24:00 full\nMon 10:00-11:00 paused",
                                "2026-12-28 10:15", "full", ""},
                    TWindowCase{"AWrappedDayRange", "Sat-Mon 12:00-13:00 limit 50",
                                "2026-12-28 12:00", "limit 50", "2026-12-28 13:00"},
                    TWindowCase{"DaysAsAList", "Tue,Thu 08:00-09:00 paused", "2026-12-31 08:30",
                                "paused", "2026-12-31 09:00"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ScheduleLines, WrongOnesSayWhy) {
    for (const char* wrong :
         {"Mon 09:00-18:00", "Someday 09:00-10:00 full", "Mon 9-10 full", "Mon 09:00-25:00 full",
          "Mon 09:00-10:00 limit 0", "Mon 09:00-10:00 faster"}) {
        TScheduleWindow w;
        QString why;
        EXPECT_FALSE(ParseScheduleWindow(wrong, &w, &why)) << wrong;
        EXPECT_FALSE(why.isEmpty());
    }
}

class ScheduledList : public TServedSuite<ScheduledList> {};

// On the list's clock: a paused window holds every start, a limited one sets the limit of
// all, and a download with a start time waits for it.
TEST_F(ScheduledList, StartsAndLimitsByTheWindowOfItsClock) {
    QTemporaryDir dir;
    TDownloadList list(dir.filePath("downloads.db"));
    list.SetFolder(dir.filePath("files"));
    list.SetSpeedLimit(500);
    QDateTime now = QDateTime::fromString("2026-12-28 12:00", "yyyy-MM-dd HH:mm").toUTC();
    list.SetClock([&] { return now; });
    TSchedule schedule;
    for (const char* line :
         {"Mon 12:00-13:00 paused", "Mon 13:00-14:00 limit 64", "Mon 14:00-15:00 full"}) {
        TScheduleWindow w;
        ASSERT_TRUE(ParseScheduleWindow(line, &w, nullptr));
        schedule.Windows.push_back(w);
    }
    list.SetSchedule(schedule);
    list.Add({FServer->Url("/data/sched.bin?size=20000")});
    QTest::qWait(300);
    EXPECT_EQ(list.Entries()[0].State, TEntryState::Waiting) << "held by the paused window";
    // (window, limit of all that holds then)
    for (const auto& [at, limit] :
         {std::pair{"2026-12-28 13:30", 64}, {"2026-12-28 14:30", 0}, {"2026-12-28 16:00", 500}}) {
        now = QDateTime::fromString(at, "yyyy-MM-dd HH:mm").toUTC();
        EXPECT_EQ(list.LimitNow(), limit) << at;
    }
    list.SetSchedule(schedule); // looked at again on the clock's new time
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list.Entries()[0].State == TEntryState::Done; }, 10000));
    // A start time on the list's clock.
    TEntryOptions later;
    later.StartAt = now.addSecs(600);
    QString why;
    const uint64_t id = list.Add(FServer->Url("/data/sched-later.bin?size=2000"), later,
                                 dir.filePath("files"), false, &why);
    ASSERT_NE(id, 0u) << why.toStdString();
    QTest::qWait(300);
    EXPECT_EQ(list.Find(id)->State, TEntryState::Waiting);
    EXPECT_TRUE(StateText(*list.Find(id), now).startsWith("начнётся"));
    now = now.addSecs(601);
    list.SetSchedule(schedule);
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.Find(id)->State == TEntryState::Done; }, 10000));
}

TEST(WhenListDone, RunsTheUsersCommandOnlyOnceNothingIsLeft) {
    QTemporaryDir dir;
    TDownloadList list(dir.filePath("downloads.db"));
    const QString made = dir.filePath("done flag");
    int quit = 0;
    EXPECT_FALSE(WhenListDone(list, TWhenDone::Nothing, {}, [&] { ++quit; }));
    EXPECT_TRUE(WhenListDone(list, TWhenDone::Quit, {}, [&] { ++quit; }));
    EXPECT_EQ(quit, 1);
    // Words split at spaces, run without a shell: the quoted path is one argument.
    ASSERT_TRUE(WhenListDone(list, TWhenDone::Command, "touch \"" + made + "\"", [] {}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(made); }, 5000));
    list.Add({"http://127.0.0.1:1/waiting.bin"});
    list.Pause(list.Entries()[0].Id);
    EXPECT_TRUE(WhenListDone(list, TWhenDone::Quit, {}, [&] { ++quit; }))
        << "a paused one is the user's: nothing is left to wait for";
    list.Resume(list.Entries()[0].Id);
    EXPECT_FALSE(WhenListDone(list, TWhenDone::Quit, {}, [&] { ++quit; }));
}

} // namespace
