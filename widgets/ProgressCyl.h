// TProgressCyl: a self-drawn progress bar shaded as a lit cylinder, with a caption and 35
// named looks. It depends on no widget toolkit: it paints its whole picture into FBuffer and
// asks its host (if any) to repaint; the host shows FBuffer with one copy.
#pragma once

#include "classes.h"
#include "graphics.h"

#include <functional>
#include <memory>

enum TCylinderEffect { ceFlat, ceUltraLow, ceLow, ceMedium, ceHigh, ceMaximum };
enum TFontEffect { feNone, feInvert, feShadowTopLeft, feShadowBottomRight };
enum TFontOrientation { foLeftToRight, foTopToBottom, foBottomToTop };
enum TProEffect {
    demoSystem,
    demoMetal,
    demoSunken,
    peCustom,
    peGlassRed,
    peGlassOrange,
    peGlassYellow,
    peGlassGreen,
    peGlassCyan,
    peGlassBlue,
    peGlassViolet,
    peGlassPurple,
    peSystem1,
    peSystem2,
    peSystem3,
    peSystem4,
    peSystem5,
    peSystem6,
    peSystem7,
    peSystem8,
    peUpLoad1,
    peUpLoad2,
    peMetalRed,
    peMetalOrange,
    peMetalYellow,
    peMetalCyan,
    peMetalGreen,
    peMetalLightBlue,
    peMetalBlue,
    peMetalViolet,
    peMetalDarkGray,
    peMetalGold,
    peStdRed,
    peStdYellow,
    peStdGreen,
    peStdBlue,
};
constexpr int kProEffectCount = peStdBlue + 1;

// The value's name, as in "peGlassBlue".
QString ProEffectName(TProEffect effect);

class TProgressCyl;

// A lighting style: how a colour becomes channel factors, and the shading across the bar.
class TPCColorStyle {
public:
    explicit TPCColorStyle(TProgressCyl* owner) : FOwner(owner) {}
    int32_t IntensityRGB() const { return FIntensityRGB; }
    float Intensity() const { return FIntensity; }
    float IntensityFactor() const { return FIntensityFactor; }
    int32_t RangeRGB() const { return FRangeRGB; }
    int32_t ColorRGB() const { return FColorRGB; }
    float ColorFactor() const { return FColorFactor; }
    float LightAngle() const { return FLightAngle; }
    // Each ignores its current value and, for the divisors, 0; any other value marks the bar
    // custom and recomputes its colours.
    void SetIntensityRGB(int32_t v);
    void SetIntensity(float v);
    void SetIntensityFactor(float v);
    void SetRangeRGB(int32_t v);
    void SetColorRGB(int32_t v);
    void SetColorFactor(float v);
    void SetLightAngle(float v);

private:
    template <class T> void Set(T& field, T v, bool refused);
    TProgressCyl* FOwner;
    int32_t FIntensityRGB = 255;
    float FIntensity = 4.0f;
    float FIntensityFactor = -1.0f;
    int32_t FRangeRGB = 255;
    int32_t FColorRGB = 255;
    float FColorFactor = -1.0f;
    float FLightAngle = -3.0f;
};

// What the bar asks of the window that shows it.
class TProgressCylHost {
public:
    // Paint the bar now (it calls Paint) and show its FBuffer.
    virtual void RepaintNow() = 0;

protected:
    ~TProgressCylHost() = default;
};

class TProgressCyl : public TComponent {
public:
    using TNotify = std::function<void(TProgressCyl* Sender)>;

    explicit TProgressCyl(TComponent* AOwner = nullptr);
    ~TProgressCyl() override;

    void SetHost(TProgressCylHost* host) { FHost = host; }
    TProgressCylHost* Host() const { return FHost; }

    // Of the base control.
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetBounds(int left, int top, int width, int height);
    void SetWidth(int w) { SetBounds(FLeft, FTop, w, FHeight); }
    void SetHeight(int h) { SetBounds(FLeft, FTop, FWidth, h); }
    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    const TFont& Font() const { return FFont; }
    void SetFont(const TFont& v);
    bool Visible() const { return FVisible; }
    void SetVisible(bool v);

    // Published properties.
    TColor BackBorderColor() const { return FBackBorderColor; }
    void SetBackBorderColor(TColor v);
    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor v);
    TPCColorStyle& BackStyle() { return FBackStyle; }
    void SetBackStyle(const TPCColorStyle& v) { CopyStyle(FBackStyle, v); }
    TColor BevelColor() const { return FBevelColor; }
    void SetBevelColor(TColor v);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut v);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut v);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int v);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int v);
    TCylinderEffect CylinderEffect() const { return FCylinderEffect; }
    void SetCylinderEffect(TCylinderEffect v);
    TFontEffect FontEffect() const { return FFontEffect; }
    void SetFontEffect(TFontEffect v);
    TFontOrientation FontOrientation() const { return FFontOrientation; }
    void SetFontOrientation(TFontOrientation v);
    TColor FontShadowColor() const { return FFontShadowColor; }
    void SetFontShadowColor(TColor v);
    TColor ForeColor() const { return FForeColor; }
    void SetForeColor(TColor v);
    TColor ForeLineColor() const { return FForeLineColor; }
    void SetForeLineColor(TColor v);
    TPCColorStyle& ForeStyle() { return FForeStyle; }
    void SetForeStyle(const TPCColorStyle& v) { CopyStyle(FForeStyle, v); }
    int32_t Max() const { return FMax; }
    void SetMax(int32_t v);
    int32_t Min() const { return FMin; }
    void SetMin(int32_t v);
    TProgressBarOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TProgressBarOrientation v);
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t v);
    TProEffect ProEffect() const { return FProEffect; }
    void SetProEffect(TProEffect Value);
    bool ShowText() const { return FShowText; }
    void SetShowText(bool v);
    const QString& Text() const { return FText; }
    void SetText(const QString& v);
    const QString& TextDone() const { return FTextDone; }
    void SetTextDone(const QString& v);
    int32_t Step() const { return FStep; }
    void SetStep(int32_t v) { FStep = v; }
    bool StopAtMax() const { return FStopAtMax; }
    void SetStopAtMax(bool v) { FStopAtMax = v; }

    TNotify OnMouseEnter;
    TNotify OnMouseLeave;
    TNotify OnProgressDone;

    // Notifications of the host.
    void MouseEnter();
    void MouseLeave();
    void SysColorChange() { RecalcColors(); }

    // Composes the whole picture in FBuffer; nothing while the bar has no room.
    void Paint();
    const TBitmap& Buffer() const { return FBuffer; }

    // One row of the table of looks.
    struct TPreset;

    // 255 above 255, 0 below 0, else the value.
    static int ClampByte(int64_t V) { return V > 255 ? 255 : V < 0 ? 0 : int(V); }

    // Where the caption goes: the reference point and the escapement, from the control's
    // size and the caption's measured width and height.
    struct TCaptionPlace {
        int X, Y, Escapement;
    };
    static TCaptionPlace PlaceCaption(TFontOrientation orientation, int width, int height,
                                      int textWidth, int textHeight);

    // Derived state, read by tests and the host.
    int FillEnd() const { return FFillEnd; }
    int Percent() const { return FPercent; }
    int LastFillPixels() const { return FLastFillPixels; }
    bool HasTextMask() const { return FTextMask != nullptr; }
    // The caption as it is drawn.
    QString Caption() const;
    // Channel factors (red, green, blue) of ForeColor, BackColor and ForeLineColor.
    const float* ForeFactor() const { return FForeFactor; }
    const float* BackFactor() const { return FBackFactor; }
    const float* LineFactor() const { return FLineFactor; }
    float StepH() const { return FStepH; }
    float StepV() const { return FStepV; }

private:
    friend class TPCColorStyle;
    static const TPreset& PresetRow(TProEffect effect);
    void ApplyPreset(const TPreset& p);

    void MarkCustom();
    void Refresh(); // the platform's immediate repaint
    void RecalcColors();
    // The three rectangles, made in SetRectangles only; ValidateGeometry makes them and tells
    // whether the inner one still holds a pixel.
    bool ValidateGeometry();
    void SetRectangles();
    void UpdateGeometry();
    void UpdateBevelColors();
    void UpdateTextEffect(bool WasShown, bool WasInvert);
    void Resize();
    void CopyStyle(TPCColorStyle& target, const TPCColorStyle& source);
    // c: the border ring of the bar lies this many pixels in from the control's edge.
    int InnerOffset() const { return FBorderWidth + 2 * FBevelWidth; }
    void FillBackground();
    void PaintHorizontal();
    void PaintVertical();
    void PaintFrames();
    void DrawCaption();
    void DrawInvertedCaption();
    TLogFont PrepareTextFont(TCanvas& canvas);

    TProgressCylHost* FHost = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TColor FColor = 0;
    TFont FFont;
    bool FVisible = true;

    // Zero until the constructor assigns them through their setters.
    TColor FBackBorderColor = 0;
    TColor FBackColor = 0;
    TColor FBevelColor = 0;
    TBevelCut FBevelInner = bvNone;
    TBevelCut FBevelOuter = bvNone;
    int FBevelWidth = 0;
    int FBorderWidth = 0;
    TCylinderEffect FCylinderEffect = ceFlat;
    TFontEffect FFontEffect = feNone;
    TFontOrientation FFontOrientation = foLeftToRight;
    TColor FFontShadowColor = 0;
    TColor FForeColor = 0;
    TColor FForeLineColor = 0;
    int32_t FMax = 0;
    int32_t FMin = 0;
    TProgressBarOrientation FOrientation = pbHorizontal;
    int32_t FPosition = 0;
    TProEffect FProEffect = demoSystem;
    bool FShowText = false;
    QString FText;
    QString FTextDone;
    int32_t FStep = 0;
    bool FStopAtMax = false;

    bool FReady = false;
    bool FApplyingPreset = true;
    uint8_t FCylinderLevel = 0;
    int FShadowOffset = 0;
    int FLastFillPixels = 0;
    int FFillEnd = 0;
    int FPercent = 0;
    int FLastPercent = 0;
    TRect FInnerRect, FBevelRect, FOuterRect;
    float FForeFactor[3] = {}, FBackFactor[3] = {}, FLineFactor[3] = {};
    float FStepV = 0, FStepH = 0;
    float FInvRange = 0;
    TColor FInnerBevelTop = 0, FInnerBevelBottom = 0;
    TColor FOuterBevelTop = 0, FOuterBevelBottom = 0;
    TColor FHighlight = 0, FShadow = 0, FLight = 0, FDarkShadow = 0;
    TPCColorStyle FForeStyle{this};
    TPCColorStyle FBackStyle{this};
    TBitmap FBuffer;
    std::unique_ptr<TBitmap> FTextMask;
};

// The bar painted for a screen of that device pixel ratio: its bounds (width x height in
// logical pixels), borders and font in device pixels, the image marked with the ratio, so
// that a scale of 2 shows sharp text rather than a stretched picture. The bar's own
// properties are as they were afterwards, and its host is asked for no paint meanwhile.
QImage PaintAtPixelRatio(TProgressCyl& bar, int width, int height, qreal ratio);
