// The named looks of the progress bar, one table row each, naming what differs from the
// defaults of a look.
#include "ProgressCyl.h"

#include <iterator>

namespace {

// The seven values AssignStyle hands to a TPCColorStyle. The shared profiles below are filled by
// position, so reordering the fields would silently change what their numbers mean.
struct TStyleValues {
    // Shade multiplies the distance from the light by this: 1 adds one step to the base value per
    // pixel, -1 takes one away.
    float ColorFactor;
    // The base value at light index 0. With 200 here, a ColorFactor of -1 and a step of 4, the
    // base ten pixels away is 160.
    int32_t ColorRGB;
    float Intensity;
    float IntensityFactor;
    int32_t IntensityRGB;
    // Divides the thickness of the inner area to give the first light index. The presets all use
    // negative values: -3 puts index 0 about a third of the way in, -1.5 about two thirds.
    float LightAngle;
    int32_t RangeRGB;
};

// The profiles most looks share.
constexpr TStyleValues kDefault{-1, 255, 4, -1, 255, -3, 255};        // the style's own
// Differs from kDefault only in the sign of ColorFactor, so with a positive step the base value
// climbs away from light index 0 instead of falling.
constexpr TStyleValues kGlass{1, 255, 4, -1, 255, -3, 255};           // glass
// Starts from a lower base than kGlass, 200 against 255, and has a smaller Intensity and an
// IntensityFactor nearer to zero.
constexpr TStyleValues kBrightGlass{1, 200, 3, -0.8f, 255, -3, 255};  // bright glass
// The LightAngle of -1.5 moves the light further in: 20 pixels start at index -13, where -3 would
// give -6. The demoMetal row writes out its own values because it uses -1.6.
constexpr TStyleValues kMetal{-1, -100, 4, -1.7f, -100, -1.5f, -100}; // metal
// With a ColorRGB of 0 the base is 0 at light index 0, so that row or column comes out black
// whatever the bar's colour, and the shade builds up with the distance from it.
constexpr TStyleValues kSunken{1, 0, 2, -1, 255, -3, 153};            // sunken

// Which properties a preset assigns, and in which order.
enum TOrder {
    Demo,          // frame and text switch too; style values in property order
    WithShadow,    // the font shadow colour too
    WithoutShadow, // the font shadow colour stays
};

// ApplyPreset reads this for Demo rows only. Looks of the other orders keep the bevels, border and
// caption visibility the bar already has.
struct TFrame {
    TBevelCut Outer;
    TBevelCut Inner;
    int Border;
    bool ShowText;
};

// ApplyPreset passes Fore, Back and Line on without comparing them with this value, so a row that
// gets applied has to name all three. ShadowColor is skipped because of the row's Order, not
// because of this value, and the peCustom row is not applied at all.
constexpr TColor kNone = -1; // no value: the row leaves that property alone

} // namespace

namespace {
// Fills Frame in rows that name none. Since those rows are not Demo rows it is not read, and so
// does not strip the bar of its bevels.
constexpr TFrame kNoFrame{bvNone, bvNone, 0, false};
} // namespace

// One look; a row names what differs from these.
struct TProgressCyl::TPreset {
    // Labels the row for the reader; PresetRow goes by the row's position and does not look at
    // this.
    TProEffect Effect;
    // A row that names a ShadowColor also needs Demo or WithShadow here, since under the default
    // its colour would be ignored.
    TOrder Order = WithoutShadow;
    // Assigned with every applied look, so a row that leaves it out sets ceMaximum rather than
    // keeping the current effect. The peUpLoad rows choose ceHigh.
    TCylinderEffect Cylinder = ceMaximum;
    // Also assigned every time, so a row without it, such as the glass looks, switches off the
    // effect of the look before.
    TFontEffect FontEffect = feNone;
    TColor ShadowColor = kNone;
    TColor Fore = kNone;
    TColor Back = kNone;
    TColor Line = kNone;
    // A row replaces this default as a whole. One that writes out its own values should name all
    // seven, since a value left out becomes 0 and not the one in kDefault. The same holds for
    // ForeStyle.
    TStyleValues BackStyle = kDefault;
    TStyleValues ForeStyle = kDefault;
    TFrame Frame = kNoFrame; // Demo rows only
};

// PresetRow uses the effect as an index, so the rows must stand in the order of the TProEffect
// values. Two swapped rows would still compile and give each look the other's colours. Fields a
// row leaves out take the defaults of TPreset.
static const TProgressCyl::TPreset kPresets[] = {
    {.Effect = demoSystem,
     .Order = Demo,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = clBtnFace,
     .Back = clWhite,
     .Line = clHighlight,
     .Frame = {.Outer = bvLowered, .Inner = bvRaised, .Border = 2, .ShowText = true}},
    {.Effect = demoMetal,
     .Order = Demo,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clWhite,
     .Fore = RGB(127, 212, 255),
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = {.ColorFactor = -1,
                   .ColorRGB = -100,
                   .Intensity = 4,
                   .IntensityFactor = -1.7f,
                   .IntensityRGB = -100,
                   .LightAngle = -1.6f,
                   .RangeRGB = -100},
     .ForeStyle = {.ColorFactor = -1,
                   .ColorRGB = -100,
                   .Intensity = 4,
                   .IntensityFactor = -1.7f,
                   .IntensityRGB = -100,
                   .LightAngle = -1.6f,
                   .RangeRGB = -100},
     .Frame = {.Outer = bvNone, .Inner = bvLowered, .Border = 2, .ShowText = false}},
    {.Effect = demoSunken,
     .Order = Demo,
     .FontEffect = feInvert,
     .ShadowColor = clBlack,
     .Fore = clWhite,
     .Back = clMaroon,
     .Line = clRed,
     .BackStyle = kSunken,
     .Frame = {.Outer = bvNone, .Inner = bvRaised, .Border = 2, .ShowText = true}},
    {.Effect = peCustom}, // the user's own: nothing is assigned
    {.Effect = peGlassRed,
     .Fore = RGB(204, 0, 0),
     .Back = clGray,
     .Line = clWhite,
     .BackStyle = kGlass,
     .ForeStyle = kBrightGlass},
    {.Effect = peGlassOrange,
     .Fore = RGB(255, 128, 0),
     .Back = clSilver,
     .Line = clMaroon,
     .BackStyle = kGlass,
     .ForeStyle = kGlass},
    {.Effect = peGlassYellow,
     .Fore = RGB(206, 206, 0),
     .Back = clSilver,
     .Line = clBlack,
     .BackStyle = kGlass,
     .ForeStyle = kBrightGlass},
    {.Effect = peGlassGreen,
     .Fore = clGreen,
     .Back = clGray,
     .Line = clWhite,
     .BackStyle = kGlass,
     .ForeStyle = kGlass},
    {.Effect = peGlassCyan,
     .Fore = clTeal,
     .Back = clSilver,
     .Line = clYellow,
     .BackStyle = kGlass,
     .ForeStyle = kGlass},
    {.Effect = peGlassBlue,
     .Fore = RGB(0, 107, 215),
     .Back = clGray,
     .Line = clWhite,
     .BackStyle = kGlass,
     .ForeStyle = kBrightGlass},
    {.Effect = peGlassViolet,
     .Fore = RGB(102, 102, 179),
     .Back = clSilver,
     .Line = clBlack,
     .BackStyle = kGlass,
     .ForeStyle = kGlass},
    {.Effect = peGlassPurple,
     .Fore = clPurple,
     .Back = clGray,
     .Line = clWhite,
     .BackStyle = kGlass,
     .ForeStyle = kGlass},
    {.Effect = peSystem1,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = clBtnFace,
     .Back = clWindow,
     .Line = clHighlight},
    {.Effect = peSystem2,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = clBtnFace,
     .Back = clWindow,
     .Line = clHighlight,
     .BackStyle = kMetal,
     .ForeStyle = {.ColorFactor = -1,
                   .ColorRGB = -80,
                   .Intensity = 8,
                   .IntensityFactor = -1.5f,
                   .IntensityRGB = -50,
                   .LightAngle = -1.5f,
                   .RangeRGB = -150}},
    {.Effect = peSystem3,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = clBtnShadow,
     .Back = clBtnFace,
     .Line = clWindow},
    {.Effect = peSystem4,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = clBtnShadow,
     .Back = clBtnFace,
     .Line = clWindow,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peSystem5,
     .FontEffect = feInvert,
     .Fore = clWindow,
     .Back = clHighlight,
     .Line = clHighlight,
     .BackStyle = kSunken},
    {.Effect = peSystem6,
     .FontEffect = feInvert,
     .Fore = clWindow,
     .Back = clHighlight,
     .Line = clHighlight,
     .BackStyle = {.ColorFactor = 1,
                   .ColorRGB = 0,
                   .Intensity = 4,
                   .IntensityFactor = -1.5f,
                   .IntensityRGB = 255,
                   .LightAngle = -3,
                   .RangeRGB = 153},
     .ForeStyle = kMetal},
    {.Effect = peSystem7,
     .FontEffect = feInvert,
     .Fore = clHighlight,
     .Back = clBtnShadow,
     .Line = clWindow,
     .BackStyle = kSunken,
     .ForeStyle = {.ColorFactor = -1.2f,
                   .ColorRGB = 200,
                   .Intensity = 4,
                   .IntensityFactor = -0.5f,
                   .IntensityRGB = 200,
                   .LightAngle = -3,
                   .RangeRGB = 200}},
    {.Effect = peSystem8,
     .FontEffect = feInvert,
     .Fore = clHighlight,
     .Back = clBtnShadow,
     .Line = clBtnFace,
     .BackStyle = {.ColorFactor = 1,
                   .ColorRGB = 0,
                   .Intensity = 4,
                   .IntensityFactor = -1.5f,
                   .IntensityRGB = 255,
                   .LightAngle = -3.2f,
                   .RangeRGB = 153},
     .ForeStyle = {.ColorFactor = -1,
                   .ColorRGB = -100,
                   .Intensity = 4,
                   .IntensityFactor = -1.5f,
                   .IntensityRGB = -100,
                   .LightAngle = -1.5f,
                   .RangeRGB = -80}},
    {.Effect = peUpLoad1,
     .Cylinder = ceHigh,
     .FontEffect = feInvert,
     .Fore = RGB(185, 0, 0),
     .Back = clWindow,
     .Line = clBlack,
     .ForeStyle = kSunken},
    {.Effect = peUpLoad2,
     .Cylinder = ceHigh,
     .FontEffect = feInvert,
     .Fore = clBtnShadow,
     .Back = clBtnFace,
     .Line = clBlack,
     .BackStyle = {.ColorFactor = -1.5f,
                   .ColorRGB = -100,
                   .Intensity = 4,
                   .IntensityFactor = -1.5f,
                   .IntensityRGB = -100,
                   .LightAngle = -1.5f,
                   .RangeRGB = -80},
     .ForeStyle = {.ColorFactor = 1,
                   .ColorRGB = 0,
                   .Intensity = 4,
                   .IntensityFactor = -1.5f,
                   .IntensityRGB = 255,
                   .LightAngle = -3.2f,
                   .RangeRGB = 153}},
    {.Effect = peMetalRed,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = clRed,
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peMetalOrange,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = RGB(255, 150, 0),
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peMetalYellow,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = clYellow,
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peMetalCyan,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = clAqua,
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peMetalGreen,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = RGB(0, 255, 64),
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peMetalLightBlue,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = RGB(127, 212, 255),
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peMetalBlue,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = RGB(0, 155, 230),
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peMetalViolet,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = RGB(155, 155, 206),
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peMetalDarkGray,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = RGB(137, 139, 152),
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peMetalGold,
     .Order = WithShadow,
     .FontEffect = feShadowBottomRight,
     .ShadowColor = clBtnFace,
     .Fore = RGB(255, 204, 129),
     .Back = clWhite,
     .Line = clBlack,
     .BackStyle = kMetal,
     .ForeStyle = kMetal},
    {.Effect = peStdRed,
     .FontEffect = feInvert,
     .Fore = RGB(204, 0, 0),
     .Back = RGB(102, 0, 0),
     .Line = clWhite,
     .BackStyle = kSunken},
    {.Effect = peStdYellow,
     .FontEffect = feInvert,
     .Fore = clYellow,
     .Back = RGB(153, 153, 0),
     .Line = clWhite,
     .BackStyle = kSunken},
    {.Effect = peStdGreen,
     .FontEffect = feInvert,
     .Fore = RGB(0, 255, 51),
     .Back = RGB(0, 128, 64),
     .Line = clWhite,
     .BackStyle = kSunken},
    {.Effect = peStdBlue,
     .FontEffect = feInvert,
     .Fore = RGB(0, 107, 215),
     .Back = RGB(29, 48, 99),
     .Line = clWhite,
     .BackStyle = kSunken},
};

// The array takes its size from its rows, so a look added without a row stops the build. Only the
// count is checked, not the order.
static_assert(std::size(kPresets) == kProEffectCount, "one row for every look");

// Indexed by the effect like kPresets, so a new look needs its name at the same position as its
// row.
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

// The effect must lie from 0 to kProEffectCount - 1, as it indexes the array unchecked.
QString ProEffectName(TProEffect effect) {
    return QString::fromLatin1(kNames[effect]);
}

// Returns a reference into the constant table, so it stays valid and nothing is copied. The index
// is not checked here either.
const TProgressCyl::TPreset& TProgressCyl::PresetRow(TProEffect effect) {
    return kPresets[effect];
}

namespace {

// The style values in the order the preset assigns them.
void AssignStyle(TPCColorStyle& s, const TStyleValues& v, bool propertyOrder) {
    // Both branches assign the same seven values and differ only in sequence. While one setter
    // runs, the style holds new values only for the setters called before it, so moving a line
    // changes the mixture a setter finds.
    if (propertyOrder) {
        s.SetIntensityRGB(v.IntensityRGB);
        s.SetIntensity(v.Intensity);
        s.SetIntensityFactor(v.IntensityFactor);
        s.SetRangeRGB(v.RangeRGB);
        s.SetColorRGB(v.ColorRGB);
        s.SetColorFactor(v.ColorFactor);
        s.SetLightAngle(v.LightAngle);
    } else {
        // The sequence for the looks that are not Demo rows: the colour pair comes first and
        // RangeRGB last.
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

// Goes through the property setters rather than writing the fields, the colours first and the two
// styles last. It assigns without comparing, so it expects a complete row and must not be given
// the one for peCustom.
void TProgressCyl::ApplyPreset(const TPreset& p) {
    TFont blackFont = FFont;
    // Only the colour changes; the name, size and style of the user's font survive a change of
    // look.
    blackFont.Color = clBlack;
    SetCylinderEffect(p.Cylinder);
    // Only this branch touches the frame, so a demo look leaves its frame behind: going from
    // demoSunken to peStdRed keeps the raised inner bevel, the border of 2 and the visible
    // caption.
    if (p.Order == Demo) {
        SetBevelOuter(p.Frame.Outer);
        SetBevelInner(p.Frame.Inner);
        SetBorderWidth(p.Frame.Border);
        SetShowText(p.Frame.ShowText);
        SetFont(blackFont);
        // The shadow colour is set before the effect here, and after it in the other branch.
        SetFontShadowColor(p.ShadowColor);
        SetFontEffect(p.FontEffect);
    } else {
        SetFont(blackFont);
        SetFontEffect(p.FontEffect);
        // The WithoutShadow looks use feNone or feInvert, neither of which draws a shadow, so the
        // old shadow colour they keep does not show until a shadow effect is chosen.
        if (p.Order == WithShadow)
            SetFontShadowColor(p.ShadowColor);
    }
    SetForeColor(p.Fore);
    SetBackColor(p.Back);
    SetForeLineColor(p.Line);
    // These three colours are the same for every look, so they stand here and not in the table. A
    // user's own choice for them is replaced whenever a look is applied.
    SetBackBorderColor(clBlack);
    SetColor(clBtnFace);
    SetBevelColor(clBtnFace);
    // The flag picks the sequence inside AssignStyle; the background style is finished before the
    // foreground style is begun.
    AssignStyle(FBackStyle, p.BackStyle, p.Order == Demo);
    AssignStyle(FForeStyle, p.ForeStyle, p.Order == Demo);
}

// Does not compare with the current effect, so choosing the same look again assigns all its values
// afresh and undoes changes made to them since.
void TProgressCyl::SetProEffect(TProEffect Value) {
    FProEffect = Value;
    // Choosing peCustom only records the choice: the colours and styles of the look before stay as
    // the starting point for the user's own.
    if (Value == peCustom) {
        FApplyingPreset = false;
        return;
    }
    // Stays true through all the setter calls below, including both calls of SetVisible, so it
    // marks the whole change as the preset's own.
    FApplyingPreset = true;
    // Hidden while the values change, so that only the finished look is painted.
    SetVisible(false);
    ApplyPreset(PresetRow(Value));
    SetVisible(true);
    // Cleared only after the bar is shown again, so that the call that shows it still falls within
    // the marked span.
    FApplyingPreset = false;
}
