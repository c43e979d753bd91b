// Format settings taken from locales: the long time format keeps its time fields only.
#include "formatsettings.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

struct TLocaleCase {
    const char* Locale;
    const char* FiveMinutes; // a span of five minutes as shown
};

class LongTime : public testing::TestWithParam<TLocaleCase> {};

// Five minutes are 300000 ms, formatted as a time of day counted from midnight. That is why a
// twelve-hour locale shows 12:05:00 AM and not 0:05:00.
TEST_P(LongTime, HasNoZoneAndNoStraySeparators) {
    const TFormatSettings s = TFormatSettings::FromLocale(QLocale(GetParam().Locale));
    const QString shown = FormatTimeOfDay(5 * 60 * 1000, s);
    EXPECT_EQ(shown.toStdString(), GetParam().FiveMinutes);
    // Dropping a zone field can leave its brackets or a blank behind, so both are looked for along
    // with the zone names.
    EXPECT_FALSE(shown.contains(QRegularExpression(QStringLiteral("[()\\[\\]]|UTC|GMT"))));
    EXPECT_EQ(shown, shown.trimmed());
}

// Words that belong to the locale's format stay, such as "Klock" or the Japanese units; only the
// zone and what surrounded it go. The locale name serves as the test name, which may hold letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Locales, LongTime,
    testing::Values(TLocaleCase{"en_US", "12:05:00 AM"}, TLocaleCase{"de_DE", "00:05:00"},
                    TLocaleCase{"ru_RU", "00:05:00"}, TLocaleCase{"ca_ES", "0:05:00"},
                    TLocaleCase{"eu_ES", "00:05:00"}, TLocaleCase{"nds_DE", "Klock 0.05:00"},
                    TLocaleCase{"zh_TW", "0:05:00"}, TLocaleCase{"zh_CN", "00:05:00"},
                    TLocaleCase{"ja_JP", "0時05分00秒"}, TLocaleCase{"ko_KR", "AM 12시 5분 0초"},
                    TLocaleCase{"fi_FI", "0.05.00"}, TLocaleCase{"fr_CA", "00 h 05 min 00 s"},
                    TLocaleCase{"bg_BG", "0:05:00 ч."}),
    [](const auto& info) { return std::string(info.param.Locale); });

// Compares with QLocale::system() instead of fixed texts, so the test holds on a machine with any
// locale.
TEST(FormatSettings, SystemLocaleIsTakenLikeAnyOther) {
    const TFormatSettings system = TFormatSettings::FromSystemLocale();
    const TFormatSettings named = TFormatSettings::FromLocale(QLocale::system());
    EXPECT_EQ(system.LongTimeFormat, named.LongTimeFormat);
    EXPECT_EQ(system.DecimalSeparator, named.DecimalSeparator);
    EXPECT_EQ(system.ThousandSeparator, named.ThousandSeparator);
    EXPECT_FALSE(system.LongTimeFormat.isEmpty());
}

TEST(FormatSettings, TimeFieldsOnlyKeepsQuotedText) {
    // The quoted words stay with their quotes, while the zone field goes together with the blank
    // before it.
    EXPECT_EQ(TimeFieldsOnly("HH 'h' mm 'min' ss 's' t"), "HH 'h' mm 'min' ss 's'");
    // What stands before the first time field goes too, here the B, as do the emptied brackets.
    EXPECT_EQ(TimeFieldsOnly("Bh:mm:ss [t]"), "h:mm:ss");
    EXPECT_EQ(TimeFieldsOnly("t"), "");
}

// Times asked for in turn, as the elapsed and the remaining time of progress steps are: each
// is shown as itself, whatever was asked before it.
TEST(FormatSettings, TimesAskedInTurnAreEachShownAsThemselves) {
    // Two formats are asked for the same milliseconds, so an answer kept from an earlier call must
    // depend on the format as well as the time. Going from 1500 ms in one to 1500 ms in the other
    // has to change the text.
    TFormatSettings seconds;
    seconds.LongTimeFormat = QStringLiteral("HH:mm:ss");
    TFormatSettings millis;
    millis.LongTimeFormat = QStringLiteral("HH:mm:ss.zzz");
    const struct {
        // Part seconds are cut, not rounded: 1999 ms shows as 00:00:01 and 61999 ms as 00:01:01.
        int Milliseconds;
        const TFormatSettings* Settings;
        const char* Shown;
    } steps[] = {
        {1500, &seconds, "00:00:01"},    {61999, &seconds, "00:01:01"},
        {1999, &seconds, "00:00:01"},    {2000, &seconds, "00:00:02"},
        {1500, &millis, "00:00:01.500"}, {1501, &millis, "00:00:01.501"},
        {1500, &seconds, "00:00:01"},    {3000, &seconds, "00:00:03"},
        {4000, &seconds, "00:00:04"},    {5000, &seconds, "00:00:05"},
        {6000, &seconds, "00:00:06"},    {1501, &millis, "00:00:01.501"},
    };
    // One loop in table order, because each step is checked against whatever the steps before it
    // may have left behind.
    for (const auto& step : steps)
        EXPECT_EQ(FormatTimeOfDay(step.Milliseconds, *step.Settings).toStdString(), step.Shown)
            << step.Milliseconds << " ms as " << step.Settings->LongTimeFormat.toStdString();
}

} // namespace
