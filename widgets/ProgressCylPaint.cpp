// The picture of the progress bar: background, cylinder, frames and caption, composed in
// FBuffer.
#include "ProgressCyl.h"

#include <cmath>

namespace {

// One pixel of the cylinder in blue, green, red order.
struct TShade {
    // The bytes lie as they do in a scan line, so Put and PutRow copy them across unchanged.
    uint8_t Bgr[3];
};

// Only the distance from light index 0 counts, so k and -k give the same shade. With a
// ColorFactor() of -1, a ColorRGB() of 255, a step of 2 and k = -10, base is 235, and a factor of
// 0.5 truncates it to 117. The factors come in red, green, blue order, hence the index 2 - ch.
TShade Shade(const TPCColorStyle& style, const float* factor, float step, int k) {
    const double base =
        double(std::abs(k)) * double(step) * double(style.ColorFactor()) + double(style.ColorRGB());
    TShade s;
    for (int ch = 0; ch < 3; ++ch)
        s.Bgr[2 - ch] =
            uint8_t(TProgressCyl::ClampByte(int64_t(std::trunc(base * double(factor[ch])))));
    return s;
}

// Pixels outside the bitmap are dropped, so callers need not clip.
void Put(TBitmap& b, int x, int y, const TShade& s) {
    if (x < 0 || y < 0 || x >= b.Width() || y >= b.Height())
        return;
    uint8_t* p = b.ScanLine(y) + 3 * x;
    p[0] = s.Bgr[0];
    p[1] = s.Bgr[1];
    p[2] = s.Bgr[2];
}

// Both ends are inclusive and clipped to the bitmap. With from > to nothing is drawn, as for the
// background when the fill reaches the far edge.
void PutRow(TBitmap& b, int y, int from, int to, const TShade& s) {
    if (y < 0 || y >= b.Height())
        return;
    uint8_t* row = b.ScanLine(y); // once per row: each call checks the image for sharing
    for (int x = std::max(from, 0); x <= std::min(to, b.Width() - 1); ++x) {
        uint8_t* p = row + 3 * x;
        p[0] = s.Bgr[0];
        p[1] = s.Bgr[1];
        p[2] = s.Bgr[2];
    }
}

// The light index of the first row (column) of the inner area, `thickness` pixels across.
int FirstLightIndex(int thickness, const TPCColorStyle& style) {
    // A negative LightAngle() starts the count below zero and so puts index 0 inside the area: 20
    // pixels at -3 start at -6, and index 0 falls on the seventh row.
    return int(std::trunc(double(thickness) / double(style.LightAngle())));
}

} // namespace

void TProgressCyl::Paint() {
    if (!FReady || !ValidateGeometry())
        return;
    FBuffer.SetHeight(FHeight);
    FBuffer.SetWidth(FWidth);
    if (FOrientation == pbVertical)
        PaintVertical();
    else
        PaintHorizontal();
    // The caption comes last because it lies over the finished cylinder, and feInvert needs those
    // pixels to invert.
    if (FShowText) {
        if (FFontEffect == feInvert)
            DrawInvertedCaption();
        else
            DrawCaption();
    }
}

void TProgressCyl::FillBackground() {
    TCanvas canvas(FBuffer);
    canvas.BrushStyle = TBrushStyle::bsSolid;
    canvas.BrushColor = FColor;
    canvas.FillRect(FOuterRect);
}

void TProgressCyl::PaintHorizontal() {
    FillBackground();
    const int c = InnerOffset();
    const int n = FHeight - 2 * c;
    const int i0 = FirstLightIndex(n, FForeStyle), j0 = FirstLightIndex(n, FBackStyle);
    // The shade depends only on the row, so it is computed once per row.
    for (int y = c; y <= FHeight - c - 1; ++y) {
        const int i = i0 + (y - c), j = j0 + (y - c);
        PutRow(FBuffer, y, c, FFillEnd, Shade(FForeStyle, FForeFactor, FStepH, i));
        Put(FBuffer, FFillEnd, y, Shade(FForeStyle, FLineFactor, FStepH, i));
        PutRow(FBuffer, y, FFillEnd + 1, FWidth - c - 1, Shade(FBackStyle, FBackFactor, FStepH, j));
    }
    PaintFrames();
}

void TProgressCyl::PaintVertical() {
    FillBackground();
    const int c = InnerOffset();
    const int m = FWidth - 2 * c;
    const int i0 = FirstLightIndex(m, FForeStyle), j0 = FirstLightIndex(m, FBackStyle);
    for (int x = c; x <= FWidth - c - 1; ++x) {
        const TShade back = Shade(FBackStyle, FBackFactor, FStepV, j0 + (x - c));
        const TShade line = Shade(FForeStyle, FLineFactor, FStepV, i0 + (x - c));
        const TShade fore = Shade(FForeStyle, FForeFactor, FStepV, i0 + (x - c));
        // The background lies above FFillEnd and the foreground below it, so the bar fills from
        // the bottom upwards.
        for (int y = c; y <= FFillEnd; ++y)
            Put(FBuffer, x, y, back);
        Put(FBuffer, x, FFillEnd, line);
        for (int y = FFillEnd + 1; y <= FHeight - c - 1; ++y)
            Put(FBuffer, x, y, fore);
    }
    PaintFrames();
}

void TProgressCyl::PaintFrames() {
    TCanvas canvas(FBuffer);
    // This border round the inner area is drawn whatever the bevels are.
    Frame3D(canvas, FInnerRect, FBackBorderColor, FBackBorderColor, 1);
    if (FBevelInner != bvNone)
        Frame3D(canvas, FBevelRect, FInnerBevelTop, FInnerBevelBottom, FBevelWidth);
    if (FBevelOuter != bvNone)
        Frame3D(canvas, FOuterRect, FOuterBevelTop, FOuterBevelBottom, FBevelWidth);
}

// Sets the canvas font so that the caller can measure unrotated text, and returns the same font as
// a TLogFont whose angle the caller must fill in before selecting it.
TLogFont TProgressCyl::PrepareTextFont(TCanvas& canvas) {
    canvas.Font = FFont;
    TLogFont lf;
    lf.FaceName = FFont.Name;
    lf.Height = FFont.Height();
    lf.Width = 0;
    lf.CharSet = FFont.CharSet;
    lf.Weight = (FFont.Style & fsBold) ? 700 : 400;
    lf.Italic = FFont.Style & fsItalic;
    lf.Underline = FFont.Style & fsUnderline;
    lf.StrikeOut = FFont.Style & fsStrikeOut;
    return lf;
}

// tw and th measure the unrotated text, so the turned cases swap their roles. In 40 by 200 pixels
// with tw = 80 and th = 16, foTopToBottom starts at (27, 60) and runs down to 140, while
// foBottomToTop starts at (13, 140) and runs up to 60.
TProgressCyl::TCaptionPlace TProgressCyl::PlaceCaption(TFontOrientation orientation, int width,
                                                       int height, int tw, int th) {
    switch (orientation) {
    case foTopToBottom:
        return {(width - th) / 2 + th - 1, (height - tw) / 2, 2700};
    case foBottomToTop:
        return {(width - th) / 2 + 1, (height - tw) / 2 + tw, 900};
    default:
        // A tenth of a degree, as the caption font has always had.
        return {(width - tw) / 2, (height - th) / 2 + 1, 1};
    }
}

void TProgressCyl::DrawCaption() {
    TCanvas canvas(FBuffer);
    canvas.BrushStyle = TBrushStyle::bsClear;
    TLogFont lf = PrepareTextFont(canvas);
    const QString caption = Caption();
    const TCaptionPlace at = PlaceCaption(FFontOrientation, FWidth, FHeight,
                                          canvas.TextWidth(caption), canvas.TextHeight(caption));
    const int x = at.X, y = at.Y;
    lf.Escapement = lf.Orientation = at.Escapement;
    const auto previous = canvas.SelectFont(lf);
    // The shadow goes first, so that the caption covers it where they overlap.
    if (FFontEffect != feNone) {
        canvas.SetTextColor(ColorToRGB(FFontShadowColor));
        canvas.TextRect(FOuterRect, x + FShadowOffset, y + FShadowOffset, caption);
    }
    canvas.SetTextColor(ColorToRGB(FFont.Color));
    canvas.TextRect(FOuterRect, x, y, caption);
    canvas.SelectFont(previous);
}

void TProgressCyl::DrawInvertedCaption() {
    if (!FTextMask)
        return;
    FTextMask->SetSize(FWidth, FHeight);
    TCanvas mask(*FTextMask);
    mask.CopyMode = TCopyMode::BLACKNESS;
    // The mask object outlives the paint, so it is blackened first; a caption left from an earlier
    // paint would otherwise be inverted too.
    mask.CopyRect({0, 0, FWidth, FHeight}, mask, {0, 0, FWidth, FHeight});
    mask.CopyMode = TCopyMode::SRCCOPY;
    mask.BrushStyle = TBrushStyle::bsClear;
    TLogFont lf = PrepareTextFont(mask);
    const QString caption = Caption();
    const TCaptionPlace at = PlaceCaption(FFontOrientation, FWidth, FHeight,
                                          mask.TextWidth(caption), mask.TextHeight(caption));
    lf.Escapement = lf.Orientation = at.Escapement;
    const auto previous = mask.SelectFont(lf);
    mask.SetTextColor(clWhite);
    mask.TextRect(FOuterRect, at.X, at.Y, caption);
    mask.SelectFont(previous);

    TCanvas buffer(FBuffer);
    // The white text in the mask picks the pixels to invert, so the caption's colours come from
    // the cylinder under it and FFont.Color plays no part.
    buffer.InvertByCoverage(0, 0, *FTextMask);
}

// Either branch leaves the bar at the requested width and height. Above a ratio of 1 the bar
// itself is enlarged, painted and then set back, so the picture is drawn at full resolution rather
// than stretched.
QImage PaintAtPixelRatio(TProgressCyl& bar, int width, int height, qreal ratio) {
    if (ratio <= 1.0) {
        if (bar.Width() != width || bar.Height() != height)
            bar.SetBounds(bar.Left(), bar.Top(), width, height);
        bar.Paint();
        return bar.Buffer().Image();
    }
    TProgressCylHost* host = bar.Host();
    bar.SetHost(nullptr); // the changes below are the paint's own
    const int left = bar.Left(), top = bar.Top();
    const int bevel = bar.BevelWidth(), border = bar.BorderWidth();
    const TFont font = bar.Font();
    TFont scaled = font;
    scaled.Size = std::max(1, int(std::lround(font.Size * ratio)));
    // The room first: the thicker borders are judged against the larger bounds.
    bar.SetBounds(left, top, int(std::lround(width * ratio)), int(std::lround(height * ratio)));
    // Halves round away from zero: a bevel of 1 at a ratio of 1.5 becomes 2.
    bar.SetBevelWidth(int(std::lround(bevel * ratio)));
    bar.SetBorderWidth(int(std::lround(border * ratio)));
    bar.SetFont(scaled);
    bar.Paint();
    // A deep copy, so that the pixel ratio is set on the result only and later changes to the
    // buffer cannot reach it.
    QImage image = bar.Buffer().Image().copy();
    image.setDevicePixelRatio(ratio);
    // The borders shrink before the bounds do, so the thick ones are not judged against the small
    // size.
    bar.SetBevelWidth(bevel);
    bar.SetBorderWidth(border);
    bar.SetFont(font);
    bar.SetBounds(left, top, width, height);
    // The host returns last, so the restoring calls above run without it too.
    bar.SetHost(host);
    return image;
}
