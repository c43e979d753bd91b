// The named looks applied to a bar and read back: one of each family by its values, and
// what holds for every look.
#include "CaseNames.h"
#include "ProgressCyl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using testcase::PrintTo;

// The settings expected of one TPCColorStyle. The rows below fill it by position, so a field added
// or moved here shifts the values in each of them.
struct TStyle {
    float ColorFactor;
    int32_t ColorRGB;
    float Intensity, IntensityFactor;
    int32_t IntensityRGB;
    float LightAngle;
    int32_t RangeRGB;
};

// Styles that several looks share. D and G differ only in the sign of ColorFactor, so a row that
// names the wrong one fails on that single value.
constexpr TStyle D{-1, 255, 4, -1, 255, -3, 255};
constexpr TStyle G{1, 255, 4, -1, 255, -3, 255};
constexpr TStyle H{1, 200, 3, -0.8f, 255, -3, 255};
constexpr TStyle M{-1, -100, 4, -1.7f, -100, -1.5f, -100};
constexpr TStyle S{1, 0, 2, -1, 255, -3, 153};
// A mark in the table, not a colour to compare with: where Shadow holds it, the test expects the
// sentinel to be still there.
constexpr TColor kKept = -1;
// Put into the shadow colour before a look is applied. No row expects this colour, so finding it
// afterwards means that the look did not write the shadow.
constexpr TColor kSentinel = RGB(1, 2, 3);

// The rows fill this by position too. Shadow, Fore, Back and Line share one type, so two of them
// swapped still compile; the back style comes before the fore style.
struct TPresetCase {
    const char* Name;
    TProEffect Effect;
    TCylinderEffect Cylinder;
    TFontEffect FontEffect;
    TColor Shadow; // kKept: the preset leaves it
    TColor Fore, Back, Line;
    TStyle BackStyle, ForeStyle;
};

// The floats are compared with a tolerance of a few units in the last place, the integers exactly.
// A mismatch does not stop the rest, so one run shows each value that differs.
void ExpectStyle(TPCColorStyle& s, const TStyle& e) {
    EXPECT_FLOAT_EQ(s.ColorFactor(), e.ColorFactor);
    EXPECT_EQ(s.ColorRGB(), e.ColorRGB);
    EXPECT_FLOAT_EQ(s.Intensity(), e.Intensity);
    EXPECT_FLOAT_EQ(s.IntensityFactor(), e.IntensityFactor);
    EXPECT_EQ(s.IntensityRGB(), e.IntensityRGB);
    EXPECT_FLOAT_EQ(s.LightAngle(), e.LightAngle);
    EXPECT_EQ(s.RangeRGB(), e.RangeRGB);
}

class Preset : public testing::TestWithParam<TPresetCase> {};

TEST_P(Preset, SetsItsValuesAndReadsBack) {
    const TPresetCase& c = GetParam();
    TProgressCyl bar;
    // The shadow, the font and the face get colours that no look gives them, so the checks after
    // SetProEffect cannot pass on what the bar held before.
    bar.SetFontShadowColor(kSentinel);
    TFont font = bar.Font();
    font.Color = clRed;
    bar.SetFont(font);
    bar.SetColor(clWhite);
    bar.SetProEffect(c.Effect);
    EXPECT_EQ(bar.ProEffect(), c.Effect);
    EXPECT_EQ(bar.CylinderEffect(), c.Cylinder);
    EXPECT_EQ(bar.FontEffect(), c.FontEffect);
    // With peGlassBlue the row says kKept, so RGB(1, 2, 3) must have survived; with peMetalGold
    // the button face must have replaced it.
    EXPECT_EQ(bar.FontShadowColor(), c.Shadow == kKept ? kSentinel : c.Shadow);
    EXPECT_EQ(bar.ForeColor(), c.Fore);
    EXPECT_EQ(bar.BackColor(), c.Back);
    EXPECT_EQ(bar.ForeLineColor(), c.Line);
    EXPECT_EQ(bar.Font().Color, clBlack);
    EXPECT_EQ(bar.BackBorderColor(), clBlack);
    EXPECT_EQ(bar.Color(), clBtnFace);
    EXPECT_EQ(bar.BevelColor(), clBtnFace);
    ExpectStyle(bar.BackStyle(), c.BackStyle);
    ExpectStyle(bar.ForeStyle(), c.ForeStyle);
}

// One look of each family, with the values its description gives; the invariants below
// hold for all of them.
INSTANTIATE_TEST_SUITE_P(
    Families, Preset,
    testing::Values(TPresetCase{"demoSystem", demoSystem, ceMaximum, feShadowBottomRight, clBtnFace,
                                clBtnFace, clWhite, clHighlight, D, D},
                    TPresetCase{"demoMetal",
                                demoMetal,
                                ceMaximum,
                                feShadowBottomRight,
                                clWhite,
                                RGB(127, 212, 255),
                                clWhite,
                                clBlack,
                                {-1, -100, 4, -1.7f, -100, -1.6f, -100},
                                {-1, -100, 4, -1.7f, -100, -1.6f, -100}},
                    TPresetCase{"peGlassBlue", peGlassBlue, ceMaximum, feNone, kKept,
                                RGB(0, 107, 215), clGray, clWhite, G, H},
                    TPresetCase{"peSystem2",
                                peSystem2,
                                ceMaximum,
                                feShadowBottomRight,
                                clBtnFace,
                                clBtnFace,
                                clWindow,
                                clHighlight,
                                M,
                                {-1, -80, 8, -1.5f, -50, -1.5f, -150}},
                    TPresetCase{"peUpLoad1", peUpLoad1, ceHigh, feInvert, kKept, RGB(185, 0, 0),
                                clWindow, clBlack, D, S},
                    TPresetCase{"peMetalGold", peMetalGold, ceMaximum, feShadowBottomRight,
                                clBtnFace, RGB(255, 204, 129), clWhite, clBlack, M, M},
                    TPresetCase{"peStdBlue", peStdBlue, ceMaximum, feInvert, kKept,
                                RGB(0, 107, 215), RGB(29, 48, 99), clWhite, S, D}),
    [](const auto& info) { return std::string(info.param.Name); });

// Counts the repaints a bar asks its host for.
struct TCountingHost final : TProgressCylHost {
    int Repaints = 0;
    void RepaintNow() override { ++Repaints; }
};

TEST(PresetEdges, CustomChangesNothingAndPaintsNothing) {
    TProgressCyl bar;
    TCountingHost host;
    bar.SetHost(&host);
    bar.SetProEffect(peGlassBlue);
    // Red is not the fore colour of peGlassBlue, RGB(0, 107, 215), so a peCustom that restored or
    // reset colours would show.
    bar.SetForeColor(clRed);
    // Taken after the look and the colour were set, so that only a repaint asked for by peCustom
    // can change the count.
    const int before = host.Repaints;
    ASSERT_GT(before, 0) << "the counter sees repaints";
    bar.SetProEffect(peCustom);
    EXPECT_EQ(bar.ProEffect(), peCustom);
    EXPECT_EQ(bar.ForeColor(), clRed);
    EXPECT_EQ(host.Repaints, before) << "choosing the user's own look paints nothing";
    // The host is declared after the bar and so destroyed before it; detaching it keeps the bar
    // from holding a pointer to a dead host.
    bar.SetHost(nullptr);
}

// What every look does, whatever its values: the font turns black, the border black, the
// face and the bevel the button face; only the looks with a shadow under the text set the
// shadow's colour; each differs from the others.
TEST(PresetInvariants, HoldForEveryLook) {
    // The values of the looks met so far, one string for each.
    std::vector<QString> seen;
    // Relies on the looks being numbered from 0 to kProEffectCount - 1 without holes.
    for (int e = 0; e < kProEffectCount; ++e) {
        const auto effect = static_cast<TProEffect>(e);
        if (effect == peCustom)
            continue;
        // A new bar for each look: a look may leave the shadow colour as it was, and on a shared
        // bar the colour of an earlier one would be taken for its own.
        TProgressCyl bar;
        bar.SetFontShadowColor(kSentinel);
        bar.SetProEffect(effect);
        // All looks run in this one test, so a failure needs the name of the look beside it.
        SCOPED_TRACE(ProEffectName(effect).toStdString());
        EXPECT_EQ(bar.ProEffect(), effect);
        EXPECT_EQ(bar.Font().Color, clBlack);
        EXPECT_EQ(bar.BackBorderColor(), clBlack);
        EXPECT_EQ(bar.Color(), clBtnFace);
        EXPECT_EQ(bar.BevelColor(), clBtnFace);
        const bool demo = ProEffectName(effect).startsWith("demo");
        if (!demo) {
            // Holds both ways: a look without the text shadow must leave the sentinel, and a look
            // with it must replace the sentinel. The demo looks are exempt from this rule.
            EXPECT_EQ(bar.FontShadowColor() == kSentinel, bar.FontEffect() != feShadowBottomRight);
        }
        // Only these eight values count as the look. Two looks that differ in nothing else, say in
        // Intensity alone, would be reported as alike, and a new look of that kind needs its value
        // added here.
        const QString values = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                                   .arg(int(bar.CylinderEffect()))
                                   .arg(int(bar.FontEffect()))
                                   .arg(bar.ForeColor())
                                   .arg(bar.BackColor())
                                   .arg(bar.ForeLineColor())
                                   .arg(double(bar.BackStyle().LightAngle()))
                                   .arg(double(bar.ForeStyle().LightAngle()))
                                   .arg(bar.ForeStyle().ColorRGB());
        // Counted before the string is added, or each look would find itself.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), values), 0) << "looks like another";
        seen.push_back(values);
    }
}

TEST(PresetEdges, HiddenBarBecomesVisible) {
    TProgressCyl bar;
    bar.SetVisible(false);
    bar.SetProEffect(peMetalGold);
    EXPECT_TRUE(bar.Visible());
}

// One bar goes through three looks, and their order matters: demoMetal moves the text and the
// frame, the glass look must leave them so, and demoSystem must move them again.
TEST(PresetEdges, OnlyDemoLooksTouchTheFrameAndTheText) {
    TProgressCyl bar;
    bar.SetProEffect(demoMetal);
    EXPECT_FALSE(bar.ShowText());
    EXPECT_EQ(bar.BevelOuter(), bvNone);
    EXPECT_EQ(bar.BevelInner(), bvLowered);
    bar.SetProEffect(peGlassGreen);
    EXPECT_FALSE(bar.ShowText()) << "a glass look leaves the text off";
    EXPECT_EQ(bar.BevelOuter(), bvNone);
    // Each value checked from here on differs from what demoMetal left, apart from the border
    // width, which was not read before.
    bar.SetProEffect(demoSystem);
    EXPECT_TRUE(bar.ShowText());
    EXPECT_EQ(bar.BevelOuter(), bvLowered);
    EXPECT_EQ(bar.BevelInner(), bvRaised);
    EXPECT_EQ(bar.BorderWidth(), 2);
}

TEST(PresetEdges, ReapplyingRestoresTheLook) {
    TProgressCyl bar;
    bar.SetProEffect(peStdGreen);
    // Any value but the look's own 0 would do. Changing a style directly also turns the look into
    // peCustom, which the ASSERT makes sure of: otherwise the second SetProEffect would name the
    // look the bar already has.
    bar.BackStyle().SetColorRGB(7);
    ASSERT_EQ(bar.ProEffect(), peCustom);
    bar.SetProEffect(peStdGreen);
    EXPECT_EQ(bar.ProEffect(), peStdGreen);
    EXPECT_EQ(bar.BackStyle().ColorRGB(), 0);
}

} // namespace
