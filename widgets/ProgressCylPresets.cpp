// The named looks of the progress bar, one table row each.
#include "ProgressCyl.h"

#include <iterator>

namespace {

struct TStyleValues {
    float ColorFactor;
    int32_t ColorRGB;
    float Intensity;
    float IntensityFactor;
    int32_t IntensityRGB;
    float LightAngle;
    int32_t RangeRGB;
};

// The profiles most presets share.
constexpr TStyleValues D{-1, 255, 4, -1, 255, -3, 255};          // the style's own defaults
constexpr TStyleValues G{1, 255, 4, -1, 255, -3, 255};           // glass
constexpr TStyleValues H{1, 200, 3, -0.8f, 255, -3, 255};        // bright glass
constexpr TStyleValues M{-1, -100, 4, -1.7f, -100, -1.5f, -100}; // metal
constexpr TStyleValues S{1, 0, 2, -1, 255, -3, 153};             // sunken

// Which properties a preset assigns, and in which order.
enum TOrder {
    Demo,          // frame and text switch too; style values in property order
    WithShadow,    // the font shadow colour too
    WithoutShadow, // the font shadow colour stays
};

struct TFrame {
    TBevelCut Outer;
    TBevelCut Inner;
    int Border;
    bool ShowText;
};

constexpr TColor kNone = -1; // no value: the row leaves that property alone

} // namespace

struct TProgressCyl::TPreset {
    TProEffect Effect;
    TOrder Order;
    TCylinderEffect Cylinder;
    TFontEffect FontEffect;
    TColor ShadowColor;
    TColor Fore;
    TColor Back;
    TColor Line;
    TStyleValues BackStyle;
    TStyleValues ForeStyle;
    TFrame Frame; // Demo rows only
};

namespace {
constexpr TFrame kNoFrame{bvNone, bvNone, 0, false};
} // namespace

static const TProgressCyl::TPreset kPresets[] = {
    {demoSystem,
     Demo,
     ceMaximum,
     feShadowBottomRight,
     clBtnFace,
     clBtnFace,
     clWhite,
     clHighlight,
     D,
     D,
     {bvLowered, bvRaised, 2, true}},
    {demoMetal,
     Demo,
     ceMaximum,
     feShadowBottomRight,
     clWhite,
     RGB(127, 212, 255),
     clWhite,
     clBlack,
     {-1, -100, 4, -1.7f, -100, -1.6f, -100},
     {-1, -100, 4, -1.7f, -100, -1.6f, -100},
     {bvNone, bvLowered, 2, false}},
    {demoSunken,
     Demo,
     ceMaximum,
     feInvert,
     clBlack,
     clWhite,
     clMaroon,
     clRed,
     S,
     D,
     {bvNone, bvRaised, 2, true}},
    {peCustom, WithoutShadow, ceMaximum, feNone, kNone, kNone, kNone, kNone, D, D, kNoFrame},
    {peGlassRed, WithoutShadow, ceMaximum, feNone, kNone, RGB(204, 0, 0), clGray, clWhite, G, H,
     kNoFrame},
    {peGlassOrange, WithoutShadow, ceMaximum, feNone, kNone, RGB(255, 128, 0), clSilver, clMaroon,
     G, G, kNoFrame},
    {peGlassYellow, WithoutShadow, ceMaximum, feNone, kNone, RGB(206, 206, 0), clSilver, clBlack, G,
     H, kNoFrame},
    {peGlassGreen, WithoutShadow, ceMaximum, feNone, kNone, clGreen, clGray, clWhite, G, G,
     kNoFrame},
    {peGlassCyan, WithoutShadow, ceMaximum, feNone, kNone, clTeal, clSilver, clYellow, G, G,
     kNoFrame},
    {peGlassBlue, WithoutShadow, ceMaximum, feNone, kNone, RGB(0, 107, 215), clGray, clWhite, G, H,
     kNoFrame},
    {peGlassViolet, WithoutShadow, ceMaximum, feNone, kNone, RGB(102, 102, 179), clSilver, clBlack,
     G, G, kNoFrame},
    {peGlassPurple, WithoutShadow, ceMaximum, feNone, kNone, clPurple, clGray, clWhite, G, G,
     kNoFrame},
    {peSystem1, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, clBtnFace, clWindow,
     clHighlight, D, D, kNoFrame},
    {peSystem2,
     WithShadow,
     ceMaximum,
     feShadowBottomRight,
     clBtnFace,
     clBtnFace,
     clWindow,
     clHighlight,
     M,
     {-1, -80, 8, -1.5f, -50, -1.5f, -150},
     kNoFrame},
    {peSystem3, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, clBtnShadow, clBtnFace,
     clWindow, D, D, kNoFrame},
    {peSystem4, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, clBtnShadow, clBtnFace,
     clWindow, M, M, kNoFrame},
    {peSystem5, WithoutShadow, ceMaximum, feInvert, kNone, clWindow, clHighlight, clHighlight, S, D,
     kNoFrame},
    {peSystem6,
     WithoutShadow,
     ceMaximum,
     feInvert,
     kNone,
     clWindow,
     clHighlight,
     clHighlight,
     {1, 0, 4, -1.5f, 255, -3, 153},
     M,
     kNoFrame},
    {peSystem7,
     WithoutShadow,
     ceMaximum,
     feInvert,
     kNone,
     clHighlight,
     clBtnShadow,
     clWindow,
     S,
     {-1.2f, 200, 4, -0.5f, 200, -3, 200},
     kNoFrame},
    {peSystem8,
     WithoutShadow,
     ceMaximum,
     feInvert,
     kNone,
     clHighlight,
     clBtnShadow,
     clBtnFace,
     {1, 0, 4, -1.5f, 255, -3.2f, 153},
     {-1, -100, 4, -1.5f, -100, -1.5f, -80},
     kNoFrame},
    {peUpLoad1, WithoutShadow, ceHigh, feInvert, kNone, RGB(185, 0, 0), clWindow, clBlack, D, S,
     kNoFrame},
    {peUpLoad2,
     WithoutShadow,
     ceHigh,
     feInvert,
     kNone,
     clBtnShadow,
     clBtnFace,
     clBlack,
     {-1.5f, -100, 4, -1.5f, -100, -1.5f, -80},
     {1, 0, 4, -1.5f, 255, -3.2f, 153},
     kNoFrame},
    {peMetalRed, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, clRed, clWhite, clBlack, M,
     M, kNoFrame},
    {peMetalOrange, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, RGB(255, 150, 0),
     clWhite, clBlack, M, M, kNoFrame},
    {peMetalYellow, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, clYellow, clWhite,
     clBlack, M, M, kNoFrame},
    {peMetalCyan, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, clAqua, clWhite, clBlack,
     M, M, kNoFrame},
    {peMetalGreen, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, RGB(0, 255, 64), clWhite,
     clBlack, M, M, kNoFrame},
    {peMetalLightBlue, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, RGB(127, 212, 255),
     clWhite, clBlack, M, M, kNoFrame},
    {peMetalBlue, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, RGB(0, 155, 230), clWhite,
     clBlack, M, M, kNoFrame},
    {peMetalViolet, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, RGB(155, 155, 206),
     clWhite, clBlack, M, M, kNoFrame},
    {peMetalDarkGray, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, RGB(137, 139, 152),
     clWhite, clBlack, M, M, kNoFrame},
    {peMetalGold, WithShadow, ceMaximum, feShadowBottomRight, clBtnFace, RGB(255, 204, 129),
     clWhite, clBlack, M, M, kNoFrame},
    {peStdRed, WithoutShadow, ceMaximum, feInvert, kNone, RGB(204, 0, 0), RGB(102, 0, 0), clWhite,
     S, D, kNoFrame},
    {peStdYellow, WithoutShadow, ceMaximum, feInvert, kNone, clYellow, RGB(153, 153, 0), clWhite, S,
     D, kNoFrame},
    {peStdGreen, WithoutShadow, ceMaximum, feInvert, kNone, RGB(0, 255, 51), RGB(0, 128, 64),
     clWhite, S, D, kNoFrame},
    {peStdBlue, WithoutShadow, ceMaximum, feInvert, kNone, RGB(0, 107, 215), RGB(29, 48, 99),
     clWhite, S, D, kNoFrame},
};

static_assert(std::size(kPresets) == kProEffectCount, "one row for every look");

static const char* const kNames[] = {
    "demoSystem",      "demoMetal",     "demoSunken",       "peCustom",      "peGlassRed",
    "peGlassOrange",   "peGlassYellow", "peGlassGreen",     "peGlassCyan",   "peGlassBlue",
    "peGlassViolet",   "peGlassPurple", "peSystem1",        "peSystem2",     "peSystem3",
    "peSystem4",       "peSystem5",     "peSystem6",        "peSystem7",     "peSystem8",
    "peUpLoad1",       "peUpLoad2",     "peMetalRed",       "peMetalOrange", "peMetalYellow",
    "peMetalCyan",     "peMetalGreen",  "peMetalLightBlue", "peMetalBlue",   "peMetalViolet",
    "peMetalDarkGray", "peMetalGold",   "peStdRed",         "peStdYellow",   "peStdGreen",
    "peStdBlue",
};
static_assert(std::size(kNames) == kProEffectCount, "one name for every look");

QString ProEffectName(TProEffect effect) {
    return QString::fromLatin1(kNames[effect]);
}

const TProgressCyl::TPreset& TProgressCyl::PresetRow(TProEffect effect) {
    return kPresets[effect];
}

namespace {

// The style values in the order the preset assigns them.
void AssignStyle(TPCColorStyle& s, const TStyleValues& v, bool propertyOrder) {
    if (propertyOrder) {
        s.SetIntensityRGB(v.IntensityRGB);
        s.SetIntensity(v.Intensity);
        s.SetIntensityFactor(v.IntensityFactor);
        s.SetRangeRGB(v.RangeRGB);
        s.SetColorRGB(v.ColorRGB);
        s.SetColorFactor(v.ColorFactor);
        s.SetLightAngle(v.LightAngle);
    } else {
        s.SetColorFactor(v.ColorFactor);
        s.SetColorRGB(v.ColorRGB);
        s.SetIntensity(v.Intensity);
        s.SetIntensityFactor(v.IntensityFactor);
        s.SetIntensityRGB(v.IntensityRGB);
        s.SetLightAngle(v.LightAngle);
        s.SetRangeRGB(v.RangeRGB);
    }
}

} // namespace

void TProgressCyl::ApplyPreset(const TPreset& p) {
    TFont blackFont = FFont;
    blackFont.Color = clBlack;
    SetCylinderEffect(p.Cylinder);
    if (p.Order == Demo) {
        SetBevelOuter(p.Frame.Outer);
        SetBevelInner(p.Frame.Inner);
        SetBorderWidth(p.Frame.Border);
        SetShowText(p.Frame.ShowText);
        SetFont(blackFont);
        SetFontShadowColor(p.ShadowColor);
        SetFontEffect(p.FontEffect);
    } else {
        SetFont(blackFont);
        SetFontEffect(p.FontEffect);
        if (p.Order == WithShadow)
            SetFontShadowColor(p.ShadowColor);
    }
    SetForeColor(p.Fore);
    SetBackColor(p.Back);
    SetForeLineColor(p.Line);
    SetBackBorderColor(clBlack);
    SetColor(clBtnFace);
    SetBevelColor(clBtnFace);
    AssignStyle(FBackStyle, p.BackStyle, p.Order == Demo);
    AssignStyle(FForeStyle, p.ForeStyle, p.Order == Demo);
}

void TProgressCyl::SetProEffect(TProEffect Value) {
    FProEffect = Value;
    if (Value == peCustom) {
        FApplyingPreset = false;
        return;
    }
    FApplyingPreset = true;
    // Hidden while the values change, so that only the finished look is painted.
    SetVisible(false);
    ApplyPreset(PresetRow(Value));
    SetVisible(true);
    FApplyingPreset = false;
}
