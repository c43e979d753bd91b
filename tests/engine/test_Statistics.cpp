// The statistics texts of the progress callback, with a clock and format settings given.
#include "CaseNames.h"
#include "EventRecorder.h"
#include "Statistics.h"
#include "scriptedprotocol.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <ctime>

namespace {

using testcase::PrintTo;
using S = TScriptStep;

// The 12-hour format shows midnight as 12, so a duration of five minutes comes out as "12:05:00
// AM". ProgressStatistics installs these settings as the process-wide default.
TFormatSettings English() {
    TFormatSettings s;
    s.DecimalSeparator = QLatin1Char('.');
    s.ThousandSeparator = QLatin1Char(',');
    s.LongTimeFormat = QStringLiteral("h:mm:ss AP");
    return s;
}

// Both separators are swapped against English(), and the hour has no AM or PM. A text built with
// the wrong settings therefore differs visibly from the expected one.
TFormatSettings TwentyFourHours() {
    TFormatSettings s;
    s.DecimalSeparator = QLatin1Char(',');
    s.ThousandSeparator = QLatin1Char('.');
    s.LongTimeFormat = QStringLiteral("H:mm:ss");
    return s;
}

struct TSizeCase {
    const char* Name;
    // A double, so that sizes beyond the 32-bit range can be given, such as 6442450944.
    double Bytes;
    const char* Text;
};

class SizeText : public testing::TestWithParam<TSizeCase> {};

TEST_P(SizeText, UsesBinaryUnitsAndGroupedThousands) {
    EXPECT_EQ(FormatSize(GetParam().Bytes, English()).toStdString(), GetParam().Text);
}

// The unit is chosen before rounding: 1048575 / 1024 is 1023.999, which prints as "1,024.00 Kb"
// and does not move up to Mb. Mb is the largest unit used here, so 3221225472 bytes are 3,072 Mb
// rather than a count of gigabytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeText,
    testing::Values(TSizeCase{"Zero", 0, "0.00 b"}, TSizeCase{"JustBelowKb", 1023, "1,023.00 b"},
                    TSizeCase{"OneKb", 1024, "1.00 Kb"},
                    TSizeCase{"JustBelowMb", 1048575, "1,024.00 Kb"},
                    TSizeCase{"OneMb", 1048576, "1.00 Mb"},
                    TSizeCase{"ThreeGigabytes", 3221225472.0, "3,072.00 Mb"},
                    TSizeCase{"BeyondFourGigabytes", 6442450944.0, "6,144.00 Mb"}),
    [](const auto& info) { return std::string(info.param.Name); });

// 1234567890 / 1048576 is 1177.376, which rounds to 1.177,38 with the point grouping thousands and
// the comma marking decimals.
TEST(SizeText, OtherSeparators) {
    EXPECT_EQ(FormatSize(1234567890.0, TwentyFourHours()), "1.177,38 Mb");
}

// A duration is a fraction of a day and is printed like a time of day. 25/24 of a day is one day
// and one hour, of which only "1:00:00" remains; 5/1440 is five minutes past midnight.
TEST(DurationText, WholeDaysDropOut) {
    EXPECT_EQ(FormatDuration(25.0 / 24.0, TwentyFourHours()), "1:00:00");
    EXPECT_EQ(FormatDuration(5.0 / 1440.0, English()), "12:05:00 AM");
    EXPECT_EQ(FormatDuration(0, TwentyFourHours()), "0:00:00");
}

// Bytes at a steady rate, sampled every few milliseconds as a fast download calls back.
struct TRateCase {
    const char* Name;
    int64_t StepMs;          // between two calls
    int64_t Ms;              // how long it goes
    double BytesPerMs;       // the rate of the last two seconds
    double BytesPerMsBefore; // the rate until then, when it changes
};

class RateOfBytes : public testing::TestWithParam<TRateCase> {};

// Feeds the sampler a running byte total and compares its rate, in bytes per second, with the last
// rate given, within 6 percent. In FasterAfterAWhile the total is 5800 ms at 10 and about 2200 ms
// at 2000 bytes per ms. A mean over all 8 seconds would be near 557,000, far from the 2,000,000
// expected.
TEST_P(RateOfBytes, FollowsTheLastTwoSeconds) {
    const TRateCase& c = GetParam();
    TRateSampler r;
    // The extra 200 ms keep the whole two-second window behind the change of rate, even when the
    // window's oldest sample is a little older than two seconds.
    const int64_t change = c.Ms - 2200; // two seconds or so
    double bytes = 0;
    for (int64_t t = 0; t <= c.Ms; t += c.StepMs) {
        // The time starts at 1000000 rather than 0, so the rate must come from differences between
        // samples. The total is added before it grows, so the first sample has no bytes.
        r.Add(1000000 + t, uint64_t(bytes));
        bytes += double(c.StepMs) * (t < change ? c.BytesPerMsBefore : c.BytesPerMs);
    }
    EXPECT_NEAR(r.Rate(), c.BytesPerMs * 1000, c.BytesPerMs * 1000 * 0.06);
}

// The steps run from 1 ms, with some ten thousand samples, to 1500 ms, where two seconds hold
// hardly more than one interval. The last two cases change the rate upwards and downwards, so old
// samples must stop counting in both directions.
INSTANTIATE_TEST_SUITE_P(Rates, RateOfBytes,
                         testing::Values(TRateCase{"ThousandsOfCallsASecond", 1, 10000, 100000,
                                                   100000},
                                         TRateCase{"ACallASecondAndAHalf", 1500, 12000, 50, 50},
                                         TRateCase{"FasterAfterAWhile", 3, 8000, 2000, 10},
                                         TRateCase{"SlowerAfterAWhile", 7, 8000, 10, 5000}),
                         [](const auto& info) { return std::string(info.param.Name); });

// 200 ms is too short a span to give a rate, while 2000 bytes in 400 ms give 5000 per second. A
// total that falls, here from 2000 to 10, marks a restart: the samples before it are dropped, and
// 4000 bytes in the next 400 ms give 10000.
TEST(RateOfBytes, NoneUntilAFewHundredMillisecondsAndAgainAfterANewTry) {
    TRateSampler r;
    r.Add(0, 0);
    r.Add(200, 1000);
    EXPECT_EQ(r.Rate(), 0);
    r.Add(400, 2000);
    EXPECT_NEAR(r.Rate(), 5000, 1);
    r.Add(500, 10); // a new try counts from its start
    EXPECT_EQ(r.Rate(), 0);
    r.Add(900, 4010);
    EXPECT_NEAR(r.Rate(), 10000, 1);
}

// One call of OnProgress. The members stand in the order in which Run fills them by a braced list,
// so moving one means changing that list too.
struct TProgressLine {
    uint64_t Progress = 0, Max = 0;
    uint32_t Code = 0;
    QString Downloaded, Elapsed, Speed, Remaining, Status;
};

class ProgressStatistics : public testing::Test {
protected:
    // The process-wide settings the runs replace are put back for the tests that follow.
    void SetUp() override { FSavedDefault = DefaultFormatSettings(); }
    void TearDown() override { SetDefaultFormatSettings(FSavedDefault); }
    TFormatSettings FSavedDefault;
    // Runs the script synchronously; the clock stands still unless a data handler moves it.
    void Run(std::vector<TScriptStep> script, int64_t rangeBegin = 0) {
        auto protocol = std::make_shared<TScriptedProtocol>(std::move(script));
        // This object must live until Download has returned, because the address below is served
        // by the scripted protocol registered here.
        TScopedProtocol scope("http", protocol);
        FDownload.SetOptions({});
        FDownload.Range().SetRangeBegin(rangeBegin);
        // The job and the process get different settings on purpose, so each expected text shows
        // which of the two it was formatted with.
        FDownload.SetFormatSettings(TwentyFourHours());
        SetDefaultFormatSettings(English());
        FDownload.SetClock([this] { return FNow; });
        FDownload.OnStatusText = [this](TBSCB*, const QString& t) { FStatusTexts << t; };
        FDownload.OnProgress = [this](TBSCB*, uint64_t p, uint64_t m, uint32_t code, const QString&,
                                      const QString& downloaded, const QString& elapsed,
                                      const QString& speed, const QString& remaining,
                                      const QString& status) {
            FLines.push_back({p, m, code, downloaded, elapsed, speed, remaining, status});
        };
        // Only a call that brings bytes moves the clock; a call with length 0 leaves the elapsed
        // time as it is.
        FDownload.OnData = [this](TBSCB*, uint8_t*&, uint32_t& length) {
            if (length > 0)
                FNow += FStepOnData;
        };
        FDownload.Download("http://h/page");
    }
    // Returns the first line with the code. When there is none, it records a failure and returns
    // an empty static line, so the caller's reference stays valid and its other checks still run.
    const TProgressLine& LineWithCode(uint32_t code) {
        for (const auto& l : FLines)
            if (l.Code == code)
                return l;
        static TProgressLine none;
        ADD_FAILURE() << "no progress line with code " << code;
        return none;
    }

    TUrlDownload FDownload;
    double FNow = 45000.5; // a date-time, in days
    double FStepOnData = 0;
    std::vector<TProgressLine> FLines;
    QStringList FStatusTexts;
};

// The speed counts 1000 bytes to a kb: 1,000,000 bytes per second are "1000,0". The size counts
// 1048576 to a Mb, so 2,000,000 bytes are 1.91. The 8,000,000 bytes left take 8 seconds at that
// speed.
TEST_F(ProgressStatistics, SpeedAndRemainingTimeFromTheClock) {
    FStepOnData = 2.0 / 86400.0; // two seconds pass while the first data is read
    Run({S::Data("x"), S::Progress(BINDSTATUS_DOWNLOADINGDATA, 2000000, 10000000), S::Stop(S_OK)});
    const TProgressLine& l = LineWithCode(BINDSTATUS_DOWNLOADINGDATA);
    EXPECT_EQ(l.Speed, "1000,0 kb/sec") << "2,000,000 bytes in 2 s, the job's decimal comma";
    EXPECT_EQ(l.Remaining, "0:00:08");
    EXPECT_EQ(l.Elapsed, "0:00:02");
    EXPECT_EQ(l.Downloaded, "1.91 Mb") << "sizes use the process-wide separators";
    EXPECT_EQ(l.Status, "Downloading data...");
}

// FStepOnData stays 0, so there is no elapsed time to divide by. Both speed and remaining time
// must come out as zero.
TEST_F(ProgressStatistics, ZeroSpeedWhenNoTimeHasPassed) {
    Run({S::Data("x"), S::Progress(BINDSTATUS_DOWNLOADINGDATA, 500, 1000), S::Stop(S_OK)});
    const TProgressLine& l = LineWithCode(BINDSTATUS_DOWNLOADINGDATA);
    EXPECT_EQ(l.Speed, "0,0 kb/sec");
    EXPECT_EQ(l.Remaining, "0:00:00");
}

// The maximum is made up before the range start is added: 10 * 100 + 5 is 1005, whereas the other
// order would give 1500.
TEST_F(ProgressStatistics, MissingMaximumBecomesAHundredTimesTheProgress) {
    Run({S::Progress(BINDSTATUS_DOWNLOADINGDATA, 10, 0), S::Stop(S_OK)}, 5);
    const TProgressLine& l = LineWithCode(BINDSTATUS_DOWNLOADINGDATA);
    EXPECT_EQ(l.Progress, 15u) << "the range start is added";
    EXPECT_EQ(l.Max, 1005u);
}

// The progress is raised from 300 to the maximum of 400. The speed and remaining texts are
// constants that ignore the format settings; only the elapsed time is still formatted.
TEST_F(ProgressStatistics, EndOfDataHasFixedTexts) {
    Run({S::Progress(BINDSTATUS_ENDDOWNLOADDATA, 300, 400), S::Stop(S_OK)});
    const TProgressLine& l = LineWithCode(BINDSTATUS_ENDDOWNLOADDATA);
    EXPECT_EQ(l.Progress, 400u);
    EXPECT_EQ(l.Max, 400u);
    EXPECT_EQ(l.Downloaded, "Done.");
    EXPECT_EQ(l.Speed, "0/00  kb/sec");
    EXPECT_EQ(l.Remaining, "00.00.00");
    EXPECT_EQ(l.Status, "Done.");
    EXPECT_EQ(l.Elapsed, "0:00:00");
}

// An unknown code reaches OnProgress with its fallback text but never OnStatusText. Connecting, a
// known code without byte counts, has an elapsed time but no size or speed.
TEST_F(ProgressStatistics, UnknownStatusHasNoStatusTextAndNoStatistics) {
    Run({S::Progress(40, 1, 2), S::Progress(BINDSTATUS_CONNECTING), S::Stop(S_OK)});
    const TProgressLine& l = LineWithCode(40);
    EXPECT_EQ(l.Status, "Unknown Bindstatus: 40");
    EXPECT_TRUE(l.Downloaded.isEmpty() && l.Speed.isEmpty() && l.Remaining.isEmpty());
    EXPECT_FALSE(FStatusTexts.contains("Unknown Bindstatus: 40"));
    const TProgressLine& c = LineWithCode(BINDSTATUS_CONNECTING);
    EXPECT_TRUE(c.Downloaded.isEmpty() && c.Speed.isEmpty());
    EXPECT_EQ(c.Elapsed, "0:00:00");
}

TEST_F(ProgressStatistics, RedirectFiresStatusTextTwice) {
    Run({S::Progress(BINDSTATUS_REDIRECTING, 0, 0, "http://h/other"), S::Stop(S_OK)});
    EXPECT_EQ(FStatusTexts.count("Server redirecting client..."), 2);
}

TEST(Clock, NowIsLocalTimeInDaysSince1899) {
    // Local time in both, in a zone five and a half hours east of UTC.
    const QByteArray zone = qgetenv("TZ");
    // POSIX writes the offset with the sign reversed, so -5:30 lies east of UTC: 5.5 * 3600 is
    // 19800 seconds. tzset makes the C library read the changed variable.
    qputenv("TZ", "XST-5:30");
    tzset();
    const QDateTime before = QDateTime::currentDateTime();
    const double now = NowAsDateTime();
    const QDateTime after = QDateTime::currentDateTime();
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const auto days = [&](const QDateTime& t) {
        const QDateTime wall(t.date(), t.time(), Qt::UTC); // the local reading taken as is
        return double(epoch.msecsTo(wall)) / 86400000.0;
    };
    const double ms = 1.0 / 86400000.0; // Qt's readings are whole milliseconds
    // The slack below only covers the rounding of a double. Above it is a full millisecond,
    // because the reading in after is cut to whole milliseconds and may lie just before now.
    EXPECT_GE(now, days(before) - ms / 100);
    EXPECT_LE(now, days(after) + ms);
    EXPECT_EQ(before.offsetFromUtc(), 19800);
    // A null array means that TZ was not set, which differs from being set to an empty text. The
    // checks above are EXPECTs, so a failing one still lets the zone be put back.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

} // namespace
