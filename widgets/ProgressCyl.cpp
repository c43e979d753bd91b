// The progress bar's state: colour factors, bevel colours, geometry, the position model and
// the setters that keep them in step.
#include "ProgressCyl.h"

#include <cmath>

namespace {

// The factor by which the cylinder's shade is multiplied for one channel of a colour.
float ChannelFactor(int ch, const TPCColorStyle& s) {
    // With the default style (255, 4, -1, range 255) channel 255 gives (0 / 4 + 255) / 255 = 1 and
    // channel 0 gives (255 / 4) / 255 = 0.25, so a dark channel still gets some light. Intensity
    // and RangeRGB divide here, which is why their setters refuse 0.
    return float(((double(ch) * double(s.IntensityFactor()) + double(s.IntensityRGB())) /
                      double(s.Intensity()) +
                  double(ch)) /
                 double(s.RangeRGB()));
}

void ComputeFactors(TColor color, const TPCColorStyle& style, float* factors) {
    // System colours are resolved to their present RGB here, so the factors go stale when the
    // system palette changes; SysColorChange has them made again.
    const TColor rgb = ColorToRGB(color);
    factors[0] = ChannelFactor(GetRValue(rgb), style);
    factors[1] = ChannelFactor(GetGValue(rgb), style);
    factors[2] = ChannelFactor(GetBValue(rgb), style);
}

} // namespace

// ---- colour style ---------------------------------------------------------------------------

template <class T> void TPCColorStyle::Set(T& field, T v, bool refused) {
    if (v == field || refused)
        return;
    // Stored before RecalcColors, which reads the style again to make the factors.
    field = v;
    FOwner->MarkCustom();
    FOwner->RecalcColors();
}

void TPCColorStyle::SetIntensityRGB(int32_t v) {
    Set(FIntensityRGB, v, false);
}
void TPCColorStyle::SetIntensity(float v) {
    Set(FIntensity, v, v == 0.0f);
}
void TPCColorStyle::SetIntensityFactor(float v) {
    Set(FIntensityFactor, v, false);
}
void TPCColorStyle::SetRangeRGB(int32_t v) {
    Set(FRangeRGB, v, v == 0);
}
void TPCColorStyle::SetColorRGB(int32_t v) {
    Set(FColorRGB, v, false);
}
void TPCColorStyle::SetColorFactor(float v) {
    Set(FColorFactor, v, false);
}
void TPCColorStyle::SetLightAngle(float v) {
    Set(FLightAngle, v, v == 0.0f);
}

// ---- construction ---------------------------------------------------------------------------

TProgressCyl::TProgressCyl(TComponent* AOwner) : TComponent(AOwner) {
    // Fields start at zero, so each assignment below takes effect through its setter.
    FReady = false;
    // Keeps MarkCustom from turning FProEffect into peCustom while the setters below run.
    FApplyingPreset = true;
    // The size comes first: the bevel and border setters take back a value the bar has no room
    // for, and a bar of 0 x 0 has no room at all. With FReady false, Resize does nothing yet.
    SetBounds(0, 0, 150, 22);
    TFont font;
    font.Name = QStringLiteral("Arial");
    font.Size = 9;
    font.Style = fsBold;
    font.Color = clBlack;
    SetFont(font);
    SetText(QStringLiteral("%"));
    SetTextDone(QStringLiteral("Done"));
    SetFontEffect(feShadowBottomRight);
    SetFontShadowColor(clBtnFace);
    SetFontOrientation(foLeftToRight);
    SetShowText(true);
    SetOrientation(pbHorizontal);
    SetMin(0);
    // Must precede the setters that reach UpdateGeometry: SetPosition divides by FMax - FMin,
    // which is 0 until this line.
    SetMax(100);
    SetStep(1);
    SetStopAtMax(true);
    SetBevelOuter(bvLowered);
    SetBorderWidth(2);
    SetBevelWidth(1);
    SetBevelInner(bvRaised);
    SetBackColor(clBtnFace);
    SetBackBorderColor(clBlack);
    SetForeLineColor(clHighlight);
    SetForeColor(clWhite);
    SetColor(clBtnFace);
    SetBevelColor(clBtnFace);
    SetCylinderEffect(ceMaximum);
    // Forces the next line to repaint. With c = 4 an empty bar has a fill of 8, which would
    // otherwise equal the last one and be skipped.
    FLastFillPixels = 0;
    SetPosition(0);
    FReady = true;
    FApplyingPreset = false;
}

TProgressCyl::~TProgressCyl() {
    // Drops the text mask. If the caption was shown on a visible bar this also repaints, so a host
    // that is still set must be alive here.
    SetShowText(false);
}

// ---- base control ---------------------------------------------------------------------------

void TProgressCyl::SetBounds(int left, int top, int width, int height) {
    FLeft = left;
    FTop = top;
    if (width == FWidth && height == FHeight)
        return;
    FWidth = width;
    FHeight = height;
    Resize();
}

void TProgressCyl::SetColor(TColor v) {
    FColor = v;
    Refresh();
}

void TProgressCyl::SetFont(const TFont& v) {
    FFont = v;
    Refresh();
}

void TProgressCyl::SetVisible(bool v) {
    if (v == FVisible)
        return;
    FVisible = v;
    Refresh();
}

void TProgressCyl::Refresh() {
    if (!FVisible)
        return;
    // The host calls Paint itself and then shows FBuffer; without a host the picture is only
    // composed in FBuffer. Both happen before this returns.
    if (FHost)
        FHost->RepaintNow();
    else
        Paint();
}

void TProgressCyl::MarkCustom() {
    if (!FApplyingPreset)
        FProEffect = peCustom;
}

void TProgressCyl::MouseEnter() {
    if (OnMouseEnter)
        OnMouseEnter(this);
    // Paint, not Refresh: FBuffer is composed again but the host is not asked to show it.
    Paint();
}

void TProgressCyl::MouseLeave() {
    if (OnMouseLeave)
        OnMouseLeave(this);
    Paint();
}

void TProgressCyl::Resize() {
    // When the new size has no room, the buffer, the mask and the fill stay as they were, though
    // FWidth and FHeight are already the new ones.
    if (!FReady || !ValidateGeometry())
        return;
    FBuffer.SetHeight(FHeight);
    FBuffer.SetWidth(FWidth);
    if (FShowText && FFontEffect == feInvert && FTextMask)
        FTextMask->SetSize(FWidth, FHeight);
    UpdateGeometry();
    Refresh();
}

// ---- colours --------------------------------------------------------------------------------

void TProgressCyl::SetForeColor(TColor v) {
    // No test for an unchanged value here: RecalcColors passes the current colour back in to have
    // its factors made again after a change of style or system colours.
    FForeColor = v;
    ComputeFactors(v, FForeStyle, FForeFactor);
    MarkCustom();
    Refresh();
}

void TProgressCyl::SetForeLineColor(TColor v) {
    FForeLineColor = v;
    ComputeFactors(v, FForeStyle, FLineFactor); // the line has no style of its own
    MarkCustom();
    Refresh();
}

void TProgressCyl::SetBackColor(TColor v) {
    FBackColor = v;
    ComputeFactors(v, FBackStyle, FBackFactor);
    MarkCustom();
    Refresh();
}

void TProgressCyl::SetBevelColor(TColor v) {
    FBevelColor = v;
    if (v == clBtnFace) {
        FHighlight = clBtnHighlight;
        FShadow = clBtnShadow;
        FLight = cl3DLight;
        FDarkShadow = cl3DDkShadow;
    } else {
        const TColor rgb = ColorToRGB(v);
        const int r = GetRValue(rgb), g = GetGValue(rgb), b = GetBValue(rgb);
        // RGB(100, 200, 230) gives highlight (164, 255, 255) and shadow (36, 136, 166). Only two
        // shades come out of this, so the light and dark shadow variants differ from them for
        // clBtnFace alone.
        FHighlight = RGB(ClampByte(r + 64), ClampByte(g + 64), ClampByte(b + 64));
        FShadow = RGB(ClampByte(r - 64), ClampByte(g - 64), ClampByte(b - 64));
        FLight = FHighlight;
        FDarkShadow = FShadow;
    }
    MarkCustom();
    UpdateBevelColors();
    Refresh();
}

void TProgressCyl::SetBackBorderColor(TColor v) {
    if (v == FBackBorderColor)
        return;
    FBackBorderColor = v;
    MarkCustom();
    Refresh();
}

void TProgressCyl::SetFontShadowColor(TColor v) {
    if (v == FFontShadowColor)
        return;
    FFontShadowColor = v;
    MarkCustom();
    Refresh();
}

void TProgressCyl::RecalcColors() {
    // The two setters that ignore an unchanged value, for the font shadow and the back border, do
    // nothing here; no factors are derived from those colours.
    SetForeColor(FForeColor);
    SetForeLineColor(FForeLineColor);
    SetFontShadowColor(FFontShadowColor);
    SetBackColor(FBackColor);
    SetBackBorderColor(FBackBorderColor);
    SetBevelColor(FBevelColor);
}

void TProgressCyl::CopyStyle(TPCColorStyle& target, const TPCColorStyle& source) {
    // Going through the setters makes each value that differs recompute the colours and mark the
    // bar custom, while equal ones cost nothing.
    target.SetIntensityRGB(source.IntensityRGB());
    target.SetIntensity(source.Intensity());
    target.SetIntensityFactor(source.IntensityFactor());
    target.SetRangeRGB(source.RangeRGB());
    target.SetColorRGB(source.ColorRGB());
    target.SetColorFactor(source.ColorFactor());
    target.SetLightAngle(source.LightAngle());
}

void TProgressCyl::UpdateBevelColors() {
    switch (FBevelInner) {
    case bvSpace:
        FInnerBevelTop = FInnerBevelBottom = FColor;
        break;
    case bvLowered: {
        // With no border between them, two lowered bevels touch, so the inner one takes the deeper
        // pair of shades to stay distinct. Two raised ones are told apart the same way, by FLight
        // inside and FDarkShadow outside.
        const bool deep = FBevelOuter == bvLowered && FBorderWidth == 0;
        FInnerBevelTop = deep ? FDarkShadow : FShadow;
        FInnerBevelBottom = deep ? FLight : FHighlight;
        break;
    }
    case bvRaised:
        FInnerBevelTop = FBevelOuter == bvRaised && FBorderWidth == 0 ? FLight : FHighlight;
        FInnerBevelBottom = FShadow;
        break;
    case bvNone:
        break; // not drawn: keeps its colours
    }
    switch (FBevelOuter) {
    case bvSpace:
        FOuterBevelTop = FOuterBevelBottom = FColor;
        break;
    case bvLowered:
        FOuterBevelTop = FShadow;
        FOuterBevelBottom = FHighlight;
        break;
    case bvRaised:
        FOuterBevelTop = FHighlight;
        FOuterBevelBottom = FBevelInner == bvRaised && FBorderWidth == 0 ? FDarkShadow : FShadow;
        break;
    case bvNone:
        break;
    }
    // The bevel and border setters rely on this call: after a refused value it rebuilds the
    // rectangles from the restored one.
    UpdateGeometry();
}

// ---- effects, text and frame ----------------------------------------------------------------

void TProgressCyl::SetFontEffect(TFontEffect v) {
    if (v == FFontEffect)
        return;
    // Read before the change, since UpdateTextEffect must know whether the old effect owned a
    // mask.
    const bool wasInvert = FFontEffect == feInvert;
    FFontEffect = v;
    MarkCustom();
    UpdateTextEffect(FShowText, wasInvert);
}

void TProgressCyl::SetCylinderEffect(TCylinderEffect v) {
    if (v == FCylinderEffect)
        return;
    // Indexed by the enum's value, so a new effect needs its level at the same place in this
    // table.
    static constexpr uint8_t kLevels[] = {1, 51, 102, 153, 204, 255};
    FCylinderLevel = kLevels[v];
    FCylinderEffect = v;
    MarkCustom();
    UpdateGeometry();
    Refresh();
}

void TProgressCyl::SetShowText(bool v) {
    if (v == FShowText)
        return;
    const bool wasShown = FShowText;
    FShowText = v;
    UpdateTextEffect(wasShown, FFontEffect == feInvert);
    Refresh();
}

void TProgressCyl::SetFontOrientation(TFontOrientation v) {
    if (v == FFontOrientation)
        return;
    FFontOrientation = v;
    UpdateTextEffect(FShowText, FFontEffect == feInvert);
    Refresh();
}

void TProgressCyl::SetText(const QString& v) {
    if (v == FText)
        return;
    FText = v;
    Refresh();
}

void TProgressCyl::SetTextDone(const QString& v) {
    if (v == FTextDone)
        return;
    FTextDone = v;
    Refresh();
}

void TProgressCyl::UpdateTextEffect(bool WasShown, bool WasInvert) {
    if (WasShown) {
        if (WasInvert)
            FTextMask.reset();
        // Still shown: the old effect's state is gone, so the call is repeated as if the caption
        // had been hidden, which builds the state of the new one. A caption now hidden stops after
        // the mask is dropped.
        if (FShowText)
            UpdateTextEffect(false, false);
    } else if (FShowText) {
        if (FFontEffect == feInvert) {
            FTextMask = std::make_unique<TBitmap>();
            FTextMask->SetSize(FBuffer.Width(), FBuffer.Height());
        }
        // feInvert leaves the offset as it was. An effect chosen while the caption is hidden gets
        // its offset here once the caption is shown.
        FShadowOffset = FFontEffect == feShadowTopLeft       ? -1
                        : FFontEffect == feShadowBottomRight ? 1
                        : FFontEffect == feNone              ? 0
                                                             : FShadowOffset;
    }
    Refresh();
}

void TProgressCyl::SetBevelInner(TBevelCut v) {
    if (v == FBevelInner)
        return;
    const TBevelCut old = FBevelInner;
    FBevelInner = v;
    // The offsets don't depend on the cut, so this fails only if the bar already has no room, and
    // then the old cut returns.
    if (!ValidateGeometry())
        FBevelInner = old;
    UpdateBevelColors();
    Refresh();
}

void TProgressCyl::SetBevelOuter(TBevelCut v) {
    if (v == FBevelOuter)
        return;
    const TBevelCut old = FBevelOuter;
    FBevelOuter = v;
    if (!ValidateGeometry())
        FBevelOuter = old;
    UpdateBevelColors();
    Refresh();
}

void TProgressCyl::SetBevelWidth(int v) {
    if (v == FBevelWidth || v < 0)
        return;
    const int old = FBevelWidth;
    FBevelWidth = v;
    // At height 22 and border 2, width 4 gives c = 10 and leaves 2 rows; width 5 gives c = 12,
    // leaves none and is taken back.
    if (!ValidateGeometry())
        FBevelWidth = old;
    UpdateBevelColors();
    Refresh();
}

void TProgressCyl::SetBorderWidth(int v) {
    if (v == FBorderWidth || v < 0)
        return;
    const int old = FBorderWidth;
    FBorderWidth = v;
    if (!ValidateGeometry())
        FBorderWidth = old;
    UpdateBevelColors();
    Refresh();
}

void TProgressCyl::SetOrientation(TProgressBarOrientation v) {
    if (v == FOrientation)
        return;
    FOrientation = v;
    // Overrides a caption direction set earlier, so SetFontOrientation has to come after this call
    // to last.
    FFontOrientation = v == pbHorizontal ? foLeftToRight : foBottomToTop;
    UpdateGeometry();
    Refresh();
}

// ---- geometry and position ------------------------------------------------------------------

void TProgressCyl::SetRectangles() {
    // The defaults, bevel 1 and border 2, give a = 3 and c = 4: a 150 x 22 bar gets the rectangles
    // (3, 3, 147, 19) and (4, 4, 146, 18).
    const int a = FBevelWidth + FBorderWidth;
    const int c = InnerOffset();
    FOuterRect = {0, 0, FWidth, FHeight};
    FBevelRect = {a, a, FWidth - a, FHeight - a};
    FInnerRect = {c, c, FWidth - c, FHeight - c};
}

bool TProgressCyl::ValidateGeometry() {
    // Overwrites the rectangles even when the answer is false, so a caller that restores a value
    // must have them made again.
    SetRectangles();
    // Each rectangle must keep at least one pixel inside the one around it.
    const int a = FBevelWidth + FBorderWidth;
    const int c = InnerOffset();
    return FWidth >= 1 && FHeight >= 1 && FHeight - 2 * a >= 1 && FWidth - 2 * a >= 1 &&
           FHeight - 2 * c >= 1 && FWidth - 2 * c >= 1;
}

void TProgressCyl::UpdateGeometry() {
    SetRectangles();
    const int c = InnerOffset();
    // Prevents a division by zero; without room the steps keep their last values. At 150 x 22, c =
    // 4 and level 255 they become 255 / 14 = 18 a row and 255 / 142 = 1 a column.
    if (FWidth - 2 * c > 0 && FHeight - 2 * c > 0) {
        // Whole levels per pixel, deliberately truncated: a flat preset (level 1) gives 0 and
        // so a flat bar, and every look keeps the banding its level was chosen for.
        FStepH = float(FCylinderLevel / (FHeight - 2 * c));
        FStepV = float(FCylinderLevel / (FWidth - 2 * c));
    }
    // The fill depends on the size and on c, so it is worked out again for the same position.
    SetPosition(FPosition);
}

void TProgressCyl::SetMin(int32_t v) {
    if (v == FMin)
        return;
    // The range is never left empty: a minimum of 100 under a maximum of 100 becomes 99. One above
    // the maximum is ignored, so to move from 0..100 to 200..300 the maximum must be set first.
    if (v == FMax)
        v = v - 1;
    if (v < FMax) {
        FMin = v;
        FInvRange = float(1.0 / (double(FMax) - double(FMin)));
        if (FPosition < FMin)
            FPosition = FMin;
    }
    UpdateGeometry();
}

void TProgressCyl::SetMax(int32_t v) {
    if (v == FMax)
        return;
    if (v == FMin)
        v = v + 1;
    if (v > FMin) {
        FMax = v;
        FInvRange = float(1.0 / (double(FMax) - double(FMin)));
        // A position pulled down to the new maximum counts as reaching it: SetPosition, called
        // through UpdateGeometry, then calls OnProgressDone if the fill or the percentage changed.
        if (FPosition > FMax)
            FPosition = FMax;
    }
    UpdateGeometry();
}

void TProgressCyl::SetPosition(int32_t v) {
    FPosition = v > FMax ? FMax : v < FMin ? FMin : v;
    const int64_t rel = int64_t(FPosition) - FMin;
    const double range = double(FMax) - double(FMin);
    FPercent = int(std::nearbyint(double(rel) / range * 100.0));
    const int64_t length = FOrientation == pbHorizontal ? FWidth : FHeight;
    const int c = InnerOffset();
    // The products are formed in 64 bits: a byte count times the bar's length overflows 32.
    const int64_t t1 = int64_t(std::nearbyint(double(length * rel) * double(FInvRange)));
    // Takes the frame out of the scale, so fill runs from 2c at the minimum to the full length at
    // the maximum. For width 150, c = 4 and 50 of 100: t1 = 75, t2 = 4, fill = 79, and FFillEnd =
    // 75, the middle of 4..146. The max and min below keep one pixel filled at the minimum; a
    // vertical bar counts up from the bottom.
    const int64_t t2 = int64_t(std::nearbyint(double(int64_t(2 * c) * rel) * double(FInvRange)));
    const int fill = int(t1 + 2 * c - t2);
    if (FOrientation == pbHorizontal)
        FFillEnd = std::max(fill - c, c + 1);
    else
        FFillEnd = std::min((FHeight - c) - (fill - 2 * c), (FHeight - c) - 1);
    // Steps too small to move a pixel or the percentage end here, so frequent calls are cheap. The
    // repaint and OnProgressDone both lie beyond this test.
    if (fill == FLastFillPixels && FPercent == FLastPercent)
        return;
    // Saved before the handler runs, so a SetPosition to the same value from inside it stops at
    // the test above. The handler is called before the full bar is painted.
    FLastFillPixels = fill;
    FLastPercent = FPercent;
    if (FPosition == FMax && OnProgressDone)
        OnProgressDone(this);
    Refresh();
}

QString TProgressCyl::Caption() const {
    // The percentage is rounded, so 996 of 1000 already shows the done text. With that text empty,
    // the caption is the number followed by FText, as in "100%".
    if (!FTextDone.isEmpty() && FPercent == 100)
        return FTextDone;
    return QString::number(FPercent) + FText;
}
