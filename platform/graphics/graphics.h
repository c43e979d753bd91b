// Colours, a 24-bit bitmap and a canvas over it: the drawing surface of the progress bar.
// Pixels are bytes in blue, green, red order, reachable row by row; text goes through Qt's
// font engine on a view of the same rows.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

// An RGB value (red in bits 0-7, green 8-15, blue 16-23) or, with the top byte 0xFF, a
// reference to a system colour by its index.
using TColor = int32_t;

constexpr TColor RGB(int r, int g, int b) {
    return TColor(r | (g << 8) | (b << 16));
}
constexpr int GetRValue(TColor c) {
    return c & 0xFF;
}
constexpr int GetGValue(TColor c) {
    return (c >> 8) & 0xFF;
}
constexpr int GetBValue(TColor c) {
    return (c >> 16) & 0xFF;
}

constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clMaroon = RGB(128, 0, 0);
constexpr TColor clGreen = RGB(0, 128, 0);
constexpr TColor clOlive = RGB(128, 128, 0);
constexpr TColor clNavy = RGB(0, 0, 128);
constexpr TColor clPurple = RGB(128, 0, 128);
constexpr TColor clTeal = RGB(0, 128, 128);
constexpr TColor clGray = RGB(128, 128, 128);
constexpr TColor clSilver = RGB(192, 192, 192);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clLime = RGB(0, 255, 0);
constexpr TColor clYellow = RGB(255, 255, 0);
constexpr TColor clBlue = RGB(0, 0, 255);
constexpr TColor clFuchsia = RGB(255, 0, 255);
constexpr TColor clAqua = RGB(0, 255, 255);
constexpr TColor clWhite = RGB(255, 255, 255);

// System colour references, by the platform's colour indices.
constexpr TColor SystemColor(int index) {
    return TColor(0xFF000000u | unsigned(index));
}
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor cl3DDkShadow = SystemColor(21);
constexpr TColor cl3DLight = SystemColor(22);

// The RGB value of a colour. System colours come from the application palette when a GUI
// application runs, else (and always after UseClassicSystemColors(true)) from a fixed
// classic scheme, so that pictures drawn without a desktop are the same everywhere.
TColor ColorToRGB(TColor color);
void UseClassicSystemColors(bool classic);

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0; // right and bottom exclusive
};

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFont {
    QString Name = QStringLiteral("Arial");
    int Size = 9; // points, at 96 pixels an inch
    unsigned Style = 0;
    TColor Color = clBlack;
    int CharSet = 1; // the default character set
    // The signed height: negative for the character height in pixels.
    int Height() const { return -((Size * 96 + 36) / 72); }
};

// A font description with an escapement: the rotated caption font.
struct TLogFont {
    QString FaceName;
    int Height = 0;
    int Width = 0;
    int Escapement = 0; // tenths of a degree, counter-clockwise
    int Orientation = 0;
    int Weight = 400;
    bool Italic = false, Underline = false, StrikeOut = false;
    int CharSet = 1;
};

class TBitmap {
public:
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetWidth(int w) { SetSize(w, FHeight); }
    void SetHeight(int h) { SetSize(FWidth, h); }
    void SetSize(int w, int h);
    // Row y: pixel x at bytes 3x (blue), 3x + 1 (green), 3x + 2 (red).
    uint8_t* ScanLine(int y) { return FImage.scanLine(y); }
    const uint8_t* ScanLine(int y) const { return FImage.constScanLine(y); }
    TColor Pixel(int x, int y) const;
    QImage& Image() { return FImage; }
    const QImage& Image() const { return FImage; }

private:
    int FWidth = 0, FHeight = 0; // kept apart: an image with no rows has no width either
    QImage FImage{0, 0, QImage::Format_BGR888};
};

enum class TBrushStyle { bsSolid, bsClear };
enum class TCopyMode { SRCCOPY, SRCINVERT, BLACKNESS };

// Drawing operations on one bitmap; every write is clipped to the bitmap.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : FBitmap(bitmap) {}
    TColor BrushColor = clWhite;
    TBrushStyle BrushStyle = TBrushStyle::bsSolid;
    TFont Font;
    TCopyMode CopyMode = TCopyMode::SRCCOPY;
    TBitmap& Bitmap() { return FBitmap; }

    void FillRect(const TRect& r);
    int TextWidth(const QString& text);
    int TextHeight(const QString& text);
    // Makes the font current for text, or the canvas Font again when empty; answers the one
    // that was current.
    std::optional<TLogFont> SelectFont(std::optional<TLogFont> font);
    void SetTextColor(TColor color) { FTextColor = color; }
    // The text with the top-left corner of its unrotated box at (x, y), rotated about that
    // point by the current font's escapement, without background, clipped to r.
    void TextRect(const TRect& r, int x, int y, const QString& text);
    // With CopyMode BLACKNESS: every pixel of dest becomes black.
    void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);
    // The bitmap combined in at (x, y) by CopyMode: plain copy, or exclusive-or of each byte.
    void Draw(int x, int y, const TBitmap& bitmap);
    // Inverts the bitmap under a mask drawn at (x, y) by the mask's coverage, the brightest
    // of its three channels: a pixel the mask covers fully turns into its inverse, an edge
    // pixel of smoothed text blends between the colour and its inverse, the same in every
    // channel, so no coloured fringe appears where XOR would leave one.
    void InvertByCoverage(int x, int y, const TBitmap& mask);

private:
    QFont QtFont() const;
    TBitmap& FBitmap;
    std::optional<TLogFont> FSelected;
    TColor FTextColor = clBlack;
};

// Nested one-pixel rings inside rect: top colour on the left column and top row, bottom
// colour on the right column and bottom row (so the top-right and bottom-left corners take
// the bottom colour), `width` rings from the edge inwards.
void Frame3D(TCanvas& canvas, TRect rect, TColor top, TColor bottom, int width);

// Of the platform's controls.
enum TProgressBarOrientation { pbHorizontal, pbVertical };
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
