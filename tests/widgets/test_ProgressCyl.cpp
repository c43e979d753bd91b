// The progress bar's model: colour factors, geometry, position and the marking of custom
// changes.
#include "CaseNames.h"
#include "ProgressCyl.h"

#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

// The main window's bar: 537 x 22 with one-pixel bevels and border.
void MakeMainWindowBar(TProgressCyl& bar) {
    bar.SetBounds(0, 0, 537, 22);
    bar.SetBevelWidth(1);
    bar.SetBorderWidth(1);
}

TEST(ProgressCylFactors, ChannelFactorsOfTheExamples) {
    TProgressCyl bar;
    bar.ForeStyle().SetIntensity(3.0f);
    bar.ForeStyle().SetIntensityFactor(-0.8f);
    bar.SetForeColor(RGB(0, 107, 215));
    bar.SetBackColor(RGB(128, 128, 128));
    bar.SetForeLineColor(clWhite);
    EXPECT_FLOAT_EQ(bar.ForeFactor()[0], 0.33333334f);
    EXPECT_FLOAT_EQ(bar.ForeFactor()[1], 0.64104575f);
    EXPECT_FLOAT_EQ(bar.ForeFactor()[2], 0.951634f);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_FLOAT_EQ(bar.BackFactor()[ch], 0.62647057f);
        EXPECT_FLOAT_EQ(bar.LineFactor()[ch], 1.0666666f);
    }
}

struct TPositionCase {
    const char* Name;
    TProgressBarOrientation Orientation;
    int Width, Height;
    int32_t Max, Position;
    int FillPixels, FillEnd, Percent;
};

class ProgressCylPosition : public testing::TestWithParam<TPositionCase> {};

TEST_P(ProgressCylPosition, FillAndPercent) {
    const TPositionCase& c = GetParam();
    TProgressCyl bar;
    bar.SetBevelWidth(1);
    bar.SetBorderWidth(1);
    bar.SetOrientation(c.Orientation);
    bar.SetBounds(0, 0, c.Width, c.Height);
    bar.SetMax(c.Max);
    bar.SetPosition(c.Position);
    if (c.FillPixels >= 0) {
        EXPECT_EQ(bar.LastFillPixels(), c.FillPixels);
    }
    EXPECT_EQ(bar.FillEnd(), c.FillEnd);
    EXPECT_EQ(bar.Percent(), c.Percent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressCylPosition,
    testing::Values(
        TPositionCase{"HorizontalAtMin", pbHorizontal, 537, 22, 100, 0, 6, 4, 0},
        TPositionCase{"HorizontalOne", pbHorizontal, 537, 22, 100, 1, 11, 8, 1},
        TPositionCase{"HorizontalHalf", pbHorizontal, 537, 22, 100, 50, 271, 268, 50},
        TPositionCase{"HorizontalNinetyNine", pbHorizontal, 537, 22, 100, 99, 532, 529, 99},
        TPositionCase{"HorizontalAtMax", pbHorizontal, 537, 22, 100, 100, 537, 534, 100},
        TPositionCase{"LargeCountsDoNotOverflow", pbHorizontal, 537, 22, 10000000, 5000000, 272,
                      269, 50},
        TPositionCase{"VerticalAtMin", pbVertical, 22, 200, 100, 0, -1, 196, 0},
        TPositionCase{"VerticalHalf", pbVertical, 22, 200, 100, 50, -1, 100, 50},
        TPositionCase{"VerticalAtMax", pbVertical, 22, 200, 100, 100, -1, 3, 100}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ProgressCylRange, MinAndMaxAreCorrectedOrIgnored) {
    TProgressCyl bar;
    bar.SetMax(0); // equal to Min
    EXPECT_EQ(bar.Max(), 1);
    bar.SetMax(100);
    bar.SetMin(100); // equal to Max
    EXPECT_EQ(bar.Min(), 99);
    bar.SetMin(0);
    bar.SetMax(-5); // below Min
    EXPECT_EQ(bar.Max(), 100);
    bar.SetPosition(500);
    EXPECT_EQ(bar.Position(), 100);
    bar.SetPosition(-3);
    EXPECT_EQ(bar.Position(), 0);
}

TEST(ProgressCylDone, RaisedOncePerReachAndAgainAfterResize) {
    TProgressCyl bar;
    MakeMainWindowBar(bar);
    int done = 0;
    bar.OnProgressDone = [&](TProgressCyl* sender) {
        EXPECT_EQ(sender, &bar);
        ++done;
    };
    bar.SetPosition(100);
    bar.SetPosition(100);
    EXPECT_EQ(done, 1);
    bar.SetHeight(30); // across the bar: the fill does not change
    EXPECT_EQ(done, 1);
    bar.SetWidth(400); // along the bar
    EXPECT_EQ(done, 2);
}

TEST(ProgressCylCaption, RoundedPercentShowsTextDoneEarly) {
    TProgressCyl bar;
    MakeMainWindowBar(bar);
    bar.SetMax(1000);
    bar.SetPosition(994);
    EXPECT_EQ(bar.Caption(), "99%");
    int done = 0;
    bar.OnProgressDone = [&](TProgressCyl*) { ++done; };
    bar.SetPosition(996);
    EXPECT_EQ(bar.Caption(), "Done");
    EXPECT_EQ(done, 0) << "the event waits for Max itself";
    bar.SetTextDone("");
    EXPECT_EQ(bar.Caption(), "100%");
}

TEST(ProgressCylMarking, WhichChangesMakeTheLookCustom) {
    TProgressCyl bar;
    EXPECT_EQ(bar.ProEffect(), demoSystem) << "a new bar, without that preset applied";
    EXPECT_EQ(bar.ForeColor(), clWhite);
    bar.SetProEffect(peGlassBlue);
    bar.SetBackBorderColor(bar.BackBorderColor());
    EXPECT_EQ(bar.ProEffect(), peGlassBlue) << "an unchanged border colour is no change";
    bar.ForeStyle().SetIntensity(0);
    EXPECT_EQ(bar.ProEffect(), peGlassBlue) << "a refused value is no change";
    bar.SetShowText(false);
    bar.SetBorderWidth(3);
    EXPECT_EQ(bar.ProEffect(), peGlassBlue) << "text and frame do not touch the look";
    bar.SetForeColor(bar.ForeColor());
    EXPECT_EQ(bar.ProEffect(), peCustom) << "the fore colour marks even its own value";
    bar.SetProEffect(peGlassBlue);
    bar.ForeStyle().SetColorRGB(100);
    EXPECT_EQ(bar.ProEffect(), peCustom);
    bar.SetProEffect(peGlassBlue);
    bar.SysColorChange();
    EXPECT_EQ(bar.ProEffect(), peCustom) << "a colour scheme change goes through the setters";
}

TEST(ProgressCylGeometry, OrientationAndImpossibleFrames) {
    TProgressCyl bar;
    bar.SetFontOrientation(foTopToBottom);
    bar.SetOrientation(pbVertical);
    EXPECT_EQ(bar.FontOrientation(), foBottomToTop);
    bar.SetOrientation(pbHorizontal);
    EXPECT_EQ(bar.FontOrientation(), foLeftToRight);
    bar.SetBorderWidth(20); // no room left in a bar 22 high
    EXPECT_EQ(bar.BorderWidth(), 2);
}

TEST(ProgressCylTextMask, ExistsExactlyForShownInvertedText) {
    TProgressCyl bar;
    EXPECT_FALSE(bar.HasTextMask());
    bar.SetFontEffect(feInvert);
    EXPECT_TRUE(bar.HasTextMask());
    bar.SetShowText(false);
    EXPECT_FALSE(bar.HasTextMask());
    bar.SetShowText(true);
    EXPECT_TRUE(bar.HasTextMask());
    bar.SetFontEffect(feShadowTopLeft);
    EXPECT_FALSE(bar.HasTextMask());
}

} // namespace
