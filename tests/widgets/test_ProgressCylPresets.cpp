// Every named look applied to a bar and read back.
#include "CaseNames.h"
#include "ProgressCyl.h"

#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

struct TStyle {
    float ColorFactor;
    int32_t ColorRGB;
    float Intensity, IntensityFactor;
    int32_t IntensityRGB;
    float LightAngle;
    int32_t RangeRGB;
};

constexpr TStyle D{-1, 255, 4, -1, 255, -3, 255};
constexpr TStyle G{1, 255, 4, -1, 255, -3, 255};
constexpr TStyle H{1, 200, 3, -0.8f, 255, -3, 255};
constexpr TStyle M{-1, -100, 4, -1.7f, -100, -1.5f, -100};
constexpr TStyle S{1, 0, 2, -1, 255, -3, 153};
constexpr TColor kKept = -1;
constexpr TColor kSentinel = RGB(1, 2, 3);

struct TPresetCase {
    const char* Name;
    TProEffect Effect;
    TCylinderEffect Cylinder;
    TFontEffect FontEffect;
    TColor Shadow; // kKept: the preset leaves it
    TColor Fore, Back, Line;
    TStyle BackStyle, ForeStyle;
};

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
    bar.SetFontShadowColor(kSentinel);
    TFont font = bar.Font();
    font.Color = clRed;
    bar.SetFont(font);
    bar.SetColor(clWhite);
    bar.SetProEffect(c.Effect);
    EXPECT_EQ(bar.ProEffect(), c.Effect);
    EXPECT_EQ(bar.CylinderEffect(), c.Cylinder);
    EXPECT_EQ(bar.FontEffect(), c.FontEffect);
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

INSTANTIATE_TEST_SUITE_P(
    Table, Preset,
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
                    TPresetCase{"demoSunken", demoSunken, ceMaximum, feInvert, clBlack, clWhite,
                                clMaroon, clRed, S, D},
                    TPresetCase{"peGlassRed", peGlassRed, ceMaximum, feNone, kKept, RGB(204, 0, 0),
                                clGray, clWhite, G, H},
                    TPresetCase{"peGlassOrange", peGlassOrange, ceMaximum, feNone, kKept,
                                RGB(255, 128, 0), clSilver, clMaroon, G, G},
                    TPresetCase{"peGlassYellow", peGlassYellow, ceMaximum, feNone, kKept,
                                RGB(206, 206, 0), clSilver, clBlack, G, H},
                    TPresetCase{"peGlassGreen", peGlassGreen, ceMaximum, feNone, kKept, clGreen,
                                clGray, clWhite, G, G},
                    TPresetCase{"peGlassCyan", peGlassCyan, ceMaximum, feNone, kKept, clTeal,
                                clSilver, clYellow, G, G},
                    TPresetCase{"peGlassBlue", peGlassBlue, ceMaximum, feNone, kKept,
                                RGB(0, 107, 215), clGray, clWhite, G, H},
                    TPresetCase{"peGlassViolet", peGlassViolet, ceMaximum, feNone, kKept,
                                RGB(102, 102, 179), clSilver, clBlack, G, G},
                    TPresetCase{"peGlassPurple", peGlassPurple, ceMaximum, feNone, kKept, clPurple,
                                clGray, clWhite, G, G},
                    TPresetCase{"peSystem1", peSystem1, ceMaximum, feShadowBottomRight, clBtnFace,
                                clBtnFace, clWindow, clHighlight, D, D},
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
                    TPresetCase{"peSystem3", peSystem3, ceMaximum, feShadowBottomRight, clBtnFace,
                                clBtnShadow, clBtnFace, clWindow, D, D},
                    TPresetCase{"peSystem4", peSystem4, ceMaximum, feShadowBottomRight, clBtnFace,
                                clBtnShadow, clBtnFace, clWindow, M, M},
                    TPresetCase{"peSystem5", peSystem5, ceMaximum, feInvert, kKept, clWindow,
                                clHighlight, clHighlight, S, D},
                    TPresetCase{"peSystem6",
                                peSystem6,
                                ceMaximum,
                                feInvert,
                                kKept,
                                clWindow,
                                clHighlight,
                                clHighlight,
                                {1, 0, 4, -1.5f, 255, -3, 153},
                                M},
                    TPresetCase{"peSystem7",
                                peSystem7,
                                ceMaximum,
                                feInvert,
                                kKept,
                                clHighlight,
                                clBtnShadow,
                                clWindow,
                                S,
                                {-1.2f, 200, 4, -0.5f, 200, -3, 200}},
                    TPresetCase{"peSystem8",
                                peSystem8,
                                ceMaximum,
                                feInvert,
                                kKept,
                                clHighlight,
                                clBtnShadow,
                                clBtnFace,
                                {1, 0, 4, -1.5f, 255, -3.2f, 153},
                                {-1, -100, 4, -1.5f, -100, -1.5f, -80}},
                    TPresetCase{"peUpLoad1", peUpLoad1, ceHigh, feInvert, kKept, RGB(185, 0, 0),
                                clWindow, clBlack, D, S},
                    TPresetCase{"peUpLoad2",
                                peUpLoad2,
                                ceHigh,
                                feInvert,
                                kKept,
                                clBtnShadow,
                                clBtnFace,
                                clBlack,
                                {-1.5f, -100, 4, -1.5f, -100, -1.5f, -80},
                                {1, 0, 4, -1.5f, 255, -3.2f, 153}},
                    TPresetCase{"peMetalRed", peMetalRed, ceMaximum, feShadowBottomRight, clBtnFace,
                                clRed, clWhite, clBlack, M, M},
                    TPresetCase{"peMetalOrange", peMetalOrange, ceMaximum, feShadowBottomRight,
                                clBtnFace, RGB(255, 150, 0), clWhite, clBlack, M, M},
                    TPresetCase{"peMetalYellow", peMetalYellow, ceMaximum, feShadowBottomRight,
                                clBtnFace, clYellow, clWhite, clBlack, M, M},
                    TPresetCase{"peMetalCyan", peMetalCyan, ceMaximum, feShadowBottomRight,
                                clBtnFace, clAqua, clWhite, clBlack, M, M},
                    TPresetCase{"peMetalGreen", peMetalGreen, ceMaximum, feShadowBottomRight,
                                clBtnFace, RGB(0, 255, 64), clWhite, clBlack, M, M},
                    TPresetCase{"peMetalLightBlue", peMetalLightBlue, ceMaximum,
                                feShadowBottomRight, clBtnFace, RGB(127, 212, 255), clWhite,
                                clBlack, M, M},
                    TPresetCase{"peMetalBlue", peMetalBlue, ceMaximum, feShadowBottomRight,
                                clBtnFace, RGB(0, 155, 230), clWhite, clBlack, M, M},
                    TPresetCase{"peMetalViolet", peMetalViolet, ceMaximum, feShadowBottomRight,
                                clBtnFace, RGB(155, 155, 206), clWhite, clBlack, M, M},
                    TPresetCase{"peMetalDarkGray", peMetalDarkGray, ceMaximum, feShadowBottomRight,
                                clBtnFace, RGB(137, 139, 152), clWhite, clBlack, M, M},
                    TPresetCase{"peMetalGold", peMetalGold, ceMaximum, feShadowBottomRight,
                                clBtnFace, RGB(255, 204, 129), clWhite, clBlack, M, M},
                    TPresetCase{"peStdRed", peStdRed, ceMaximum, feInvert, kKept, RGB(204, 0, 0),
                                RGB(102, 0, 0), clWhite, S, D},
                    TPresetCase{"peStdYellow", peStdYellow, ceMaximum, feInvert, kKept, clYellow,
                                RGB(153, 153, 0), clWhite, S, D},
                    TPresetCase{"peStdGreen", peStdGreen, ceMaximum, feInvert, kKept,
                                RGB(0, 255, 51), RGB(0, 128, 64), clWhite, S, D},
                    TPresetCase{"peStdBlue", peStdBlue, ceMaximum, feInvert, kKept,
                                RGB(0, 107, 215), RGB(29, 48, 99), clWhite, S, D}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PresetEdges, CustomChangesNothingAndPaintsNothing) {
    TProgressCyl bar;
    bar.SetProEffect(peGlassBlue);
    bar.SetForeColor(clRed);
    bar.SetProEffect(peCustom);
    EXPECT_EQ(bar.ProEffect(), peCustom);
    EXPECT_EQ(bar.ForeColor(), clRed);
}

TEST(PresetEdges, HiddenBarBecomesVisible) {
    TProgressCyl bar;
    bar.SetVisible(false);
    bar.SetProEffect(peMetalGold);
    EXPECT_TRUE(bar.Visible());
}

TEST(PresetEdges, OnlyDemoLooksTouchTheFrameAndTheText) {
    TProgressCyl bar;
    bar.SetProEffect(demoMetal);
    EXPECT_FALSE(bar.ShowText());
    EXPECT_EQ(bar.BevelOuter(), bvNone);
    EXPECT_EQ(bar.BevelInner(), bvLowered);
    bar.SetProEffect(peGlassGreen);
    EXPECT_FALSE(bar.ShowText()) << "a glass look leaves the text off";
    EXPECT_EQ(bar.BevelOuter(), bvNone);
    bar.SetProEffect(demoSystem);
    EXPECT_TRUE(bar.ShowText());
    EXPECT_EQ(bar.BevelOuter(), bvLowered);
    EXPECT_EQ(bar.BevelInner(), bvRaised);
    EXPECT_EQ(bar.BorderWidth(), 2);
}

TEST(PresetEdges, ReapplyingRestoresTheLook) {
    TProgressCyl bar;
    bar.SetProEffect(peStdGreen);
    bar.BackStyle().SetColorRGB(7);
    ASSERT_EQ(bar.ProEffect(), peCustom);
    bar.SetProEffect(peStdGreen);
    EXPECT_EQ(bar.ProEffect(), peStdGreen);
    EXPECT_EQ(bar.BackStyle().ColorRGB(), 0);
}

} // namespace
