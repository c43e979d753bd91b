// The progress bar's picture, pixel by pixel, with the fixed classic colour scheme.
#include "CaseNames.h"
#include "ProgressCyl.h"
#include "graphics.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

namespace {

using testcase::PrintTo;

std::string Rgb(TColor c) {
    std::ostringstream s;
    s << GetRValue(c) << ", " << GetGValue(c) << ", " << GetBValue(c);
    return s.str();
}

std::string At(const TProgressCyl& bar, int x, int y) {
    return Rgb(bar.Buffer().Pixel(x, y));
}

// The worked example: the main window's bar at 50 %.
void MakeExampleBar(TProgressCyl& bar, bool showText = false) {
    bar.SetBounds(0, 0, 537, 22);
    bar.SetBevelWidth(1);
    bar.SetBorderWidth(1);
    bar.SetProEffect(peGlassBlue);
    bar.SetShowText(showText);
    bar.SetPosition(50);
    bar.Paint();
}

struct TRowCase {
    int Y;
    TColor Fore, Line, Back;
};

class WorkedExampleRow : public testing::TestWithParam<TRowCase> {};

TEST_P(WorkedExampleRow, ForeLineAndBackShades) {
    TProgressCyl bar;
    MakeExampleBar(bar);
    const TRowCase& r = GetParam();
    EXPECT_EQ(At(bar, 4, r.Y), Rgb(r.Fore));
    EXPECT_EQ(At(bar, 267, r.Y), Rgb(r.Fore));
    EXPECT_EQ(At(bar, 268, r.Y), Rgb(r.Line));
    EXPECT_EQ(At(bar, 269, r.Y), Rgb(r.Back));
    EXPECT_EQ(At(bar, 532, r.Y), Rgb(r.Back));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WorkedExampleRow,
    testing::Values(TRowCase{4, RGB(86, 166, 247), RGB(255, 255, 255), RGB(197, 197, 197)},
                    TRowCase{5, RGB(81, 157, 233), RGB(255, 255, 255), RGB(187, 187, 187)},
                    TRowCase{6, RGB(76, 147, 218), RGB(245, 245, 245), RGB(178, 178, 178)},
                    TRowCase{7, RGB(71, 137, 204), RGB(229, 229, 229), RGB(169, 169, 169)},
                    TRowCase{8, RGB(66, 128, 190), RGB(213, 213, 213), RGB(159, 159, 159)},
                    TRowCase{9, RGB(71, 137, 204), RGB(229, 229, 229), RGB(169, 169, 169)},
                    TRowCase{10, RGB(76, 147, 218), RGB(245, 245, 245), RGB(178, 178, 178)},
                    TRowCase{11, RGB(81, 157, 233), RGB(255, 255, 255), RGB(187, 187, 187)},
                    TRowCase{12, RGB(86, 166, 247), RGB(255, 255, 255), RGB(197, 197, 197)},
                    TRowCase{13, RGB(91, 176, 255), RGB(255, 255, 255), RGB(206, 206, 206)},
                    TRowCase{14, RGB(96, 185, 255), RGB(255, 255, 255), RGB(216, 216, 216)},
                    TRowCase{15, RGB(101, 195, 255), RGB(255, 255, 255), RGB(225, 225, 225)},
                    TRowCase{16, RGB(106, 205, 255), RGB(255, 255, 255), RGB(234, 234, 234)},
                    TRowCase{17, RGB(111, 214, 255), RGB(255, 255, 255), RGB(244, 244, 244)}),
    [](const auto& info) { return "Row" + std::to_string(info.param.Y); });

TEST(WorkedExample, BorderAndBevelRings) {
    TProgressCyl bar;
    MakeExampleBar(bar);
    const TColor face = RGB(212, 208, 200), light = RGB(255, 255, 255), dark = RGB(128, 128, 128);
    struct TPixel {
        int X, Y;
        TColor Color;
    };
    const TPixel pixels[] = {
        // the black border ring
        {3, 3, clBlack},
        {100, 3, clBlack},
        {533, 3, clBlack},
        {3, 18, clBlack},
        {533, 18, clBlack},
        // inner bevel, raised: highlight top and left, shadow bottom and right and the
        // top-right and bottom-left corners
        {100, 2, light},
        {2, 10, light},
        {2, 2, light},
        {100, 19, dark},
        {534, 10, dark},
        {534, 2, dark},
        {2, 19, dark},
        // the border band in the button face colour
        {1, 1, face},
        {100, 1, face},
        {535, 20, face},
        // outer bevel, lowered
        {100, 0, dark},
        {0, 10, dark},
        {100, 21, light},
        {536, 10, light},
        {536, 0, light},
        {0, 21, light}};
    for (const TPixel& p : pixels)
        EXPECT_EQ(At(bar, p.X, p.Y), Rgb(p.Color)) << "at " << p.X << ", " << p.Y;
}

TEST(WorkedExample, CaptionIsDrawnInBlackInTheMiddle) {
    TProgressCyl bar;
    MakeExampleBar(bar, true);
    int black = 0;
    for (int y = 4; y <= 17; ++y)
        for (int x = 4; x <= 532; ++x)
            if (bar.Buffer().Pixel(x, y) == clBlack) {
                ++black;
                EXPECT_GT(x, 240);
                EXPECT_LT(x, 296);
            }
    EXPECT_GT(black, 10) << "the caption 50% shows";
}

TEST(Painting, FlatBarHasOneShadePerPart) {
    TProgressCyl bar;
    MakeExampleBar(bar);
    bar.SetCylinderEffect(ceFlat);
    bar.Paint();
    EXPECT_EQ(bar.StepH(), 0.0f);
    for (int y = 4; y <= 17; ++y) {
        EXPECT_EQ(At(bar, 100, y), "66, 128, 190");
        EXPECT_EQ(At(bar, 400, y), "159, 159, 159");
    }
}

TEST(Painting, ForeLineAtMinAndAtMax) {
    TProgressCyl bar;
    MakeExampleBar(bar);
    bar.SetPosition(0);
    bar.Paint();
    EXPECT_EQ(At(bar, 4, 8), "213, 213, 213") << "just inside the border ring";
    EXPECT_EQ(At(bar, 3, 8), "0, 0, 0");
    bar.SetBevelInner(bvNone);
    bar.SetPosition(100);
    bar.Paint();
    EXPECT_EQ(At(bar, 534, 8), "213, 213, 213") << "right of the border ring";
    EXPECT_EQ(At(bar, 534, 3), "255, 255, 255");
}

TEST(Painting, InvertedCaptionShowsComplementaryColours) {
    TProgressCyl bar;
    MakeExampleBar(bar, true);
    bar.SetFontEffect(feInvert);
    bar.SetPosition(100);
    bar.Paint();
    int inverted = 0, edges = 0;
    for (int x = 4; x <= 532; ++x) { // inside the border ring
        const TColor p = bar.Buffer().Pixel(x, 8);
        // Each pixel lies between the shade (66, 128, 190) and its inverse, at one and the
        // same coverage in every channel: red and blue, which move most, tell the same.
        const double red = (GetRValue(p) - 66) / 123.0, blue = (190 - GetBValue(p)) / 125.0;
        EXPECT_NEAR(red, blue, 0.02) << "at " << x;
        EXPECT_NEAR(GetGValue(p), 128 - red, 1.0) << "at " << x;
        inverted += p == RGB(189, 127, 65);
        edges += red > 0.05 && red < 0.95;
    }
    EXPECT_GT(inverted, 0) << "fully covered glyph pixels are inverted";
    EXPECT_GT(edges, 0) << "smoothed edges blend";
}

TEST(Canvas, InvertByCoverageBlendsEveryChannelAlike) {
    TBitmap picture, mask;
    picture.SetSize(4, 1);
    mask.SetSize(4, 1);
    for (int x = 0; x < 4; ++x) {
        uint8_t* p = picture.ScanLine(0) + 3 * x;
        p[0] = 190, p[1] = 128, p[2] = 66; // blue, green, red
    }
    // No cover, full cover, half cover, and a coloured edge of smoothed text.
    const uint8_t cover[4][3] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {0, 0, 255}};
    for (int x = 0; x < 4; ++x)
        std::copy(cover[x], cover[x] + 3, mask.ScanLine(0) + 3 * x);
    TCanvas canvas(picture);
    canvas.InvertByCoverage(0, 0, mask);
    EXPECT_EQ(picture.Pixel(0, 0), RGB(66, 128, 190));
    EXPECT_EQ(picture.Pixel(1, 0), RGB(189, 127, 65));
    EXPECT_EQ(picture.Pixel(2, 0), RGB(128, 127, 127)) << "halfway in every channel";
    EXPECT_EQ(picture.Pixel(3, 0), RGB(189, 127, 65)) << "its brightest channel decides";
}

TEST(Painting, VerticalBarFillsFromTheBottom) {
    TProgressCyl bar;
    bar.SetBevelWidth(1);
    bar.SetBorderWidth(1);
    bar.SetOrientation(pbVertical);
    bar.SetBounds(0, 0, 22, 200);
    bar.SetProEffect(peGlassBlue);
    bar.SetShowText(false);
    bar.SetPosition(50);
    bar.Paint();
    const TColor fore = bar.Buffer().Pixel(8, 150), back = bar.Buffer().Pixel(8, 50);
    EXPECT_EQ(GetRValue(back), GetGValue(back)) << "the grey back part above";
    EXPECT_LT(GetRValue(fore), GetBValue(fore)) << "the blue fore part below";
    EXPECT_EQ(bar.FillEnd(), 100);
    EXPECT_NE(bar.Buffer().Pixel(8, 100), bar.Buffer().Pixel(8, 99)) << "the line row";
    EXPECT_NE(bar.Buffer().Pixel(8, 100), bar.Buffer().Pixel(8, 101));
}

TEST(Painting, NoFrameWritesNothingOutsideTheBuffer) {
    TProgressCyl bar;
    // 41 pixels make rows of 123 bytes in lines of 124: one byte after each row lies outside
    // the picture, where a fill one column too far would land.
    bar.SetBounds(0, 0, 41, 10);
    bar.SetBevelWidth(0);
    bar.SetBorderWidth(0);
    bar.SetShowText(false);
    bar.SetPosition(100); // the fill end lies one column beyond the picture
    bar.Paint();
    // The bar's own bitmap (not const itself), so that the bytes around the rows can be marked.
    TBitmap& buffer = const_cast<TBitmap&>(bar.Buffer());
    ASSERT_EQ(buffer.Width(), 41);
    ASSERT_EQ(buffer.Height(), 10);
    ASSERT_GT(buffer.Image().bytesPerLine(), 41 * 3);
    for (int y = 0; y < buffer.Height(); ++y)
        buffer.ScanLine(y)[41 * 3] = 0x5A; // a mark in the byte after the row
    bar.Paint();
    EXPECT_EQ(bar.FillEnd(), 41);
    for (int y = 0; y < buffer.Height(); ++y)
        EXPECT_EQ(buffer.ScanLine(y)[41 * 3], 0x5A) << "row " << y;
}

struct TPlaceCase {
    const char* Name;
    TFontOrientation Orientation;
    int Width, Height, TextWidth, TextHeight;
    int X, Y, Escapement;
};

class CaptionPlace : public testing::TestWithParam<TPlaceCase> {};

TEST_P(CaptionPlace, FromTheMeasuredBox) {
    const TPlaceCase& c = GetParam();
    const auto at =
        TProgressCyl::PlaceCaption(c.Orientation, c.Width, c.Height, c.TextWidth, c.TextHeight);
    EXPECT_EQ(at.X, c.X);
    EXPECT_EQ(at.Y, c.Y);
    EXPECT_EQ(at.Escapement, c.Escapement);
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, CaptionPlace,
    testing::Values(TPlaceCase{"LeftToRight", foLeftToRight, 537, 22, 29, 15, 254, 4, 1},
                    TPlaceCase{"TopToBottom", foTopToBottom, 22, 200, 30, 14, 17, 85, 2700},
                    TPlaceCase{"BottomToTop", foBottomToTop, 22, 200, 30, 14, 5, 115, 900},
                    TPlaceCase{"WiderThanTheBar", foLeftToRight, 20, 22, 41, 15, -10, 4, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TPaintRequests final : TProgressCylHost {
    int Asked = 0;
    void RepaintNow() override { ++Asked; }
};

// At a scale of 2 the bar is painted in device pixels: twice the size, with its borders and
// its text twice as thick, and the bar itself is as it was before.
TEST(PixelRatio, PaintsInDevicePixelsAndLeavesTheBarAsItWas) {
    TProgressCyl bar;
    TPaintRequests host;
    bar.SetHost(&host);
    bar.SetProEffect(peGlassBlue);
    bar.SetBevelWidth(1);
    bar.SetBorderWidth(1);
    bar.SetBounds(0, 0, 120, 22);
    bar.SetMax(100);
    bar.SetPosition(40);
    const int asked = host.Asked;
    const QImage once = PaintAtPixelRatio(bar, 120, 22, 1.0);
    const QImage twice = PaintAtPixelRatio(bar, 120, 22, 2.0);
    EXPECT_EQ(once.size(), QSize(120, 22));
    EXPECT_EQ(twice.size(), QSize(240, 44));
    EXPECT_EQ(twice.devicePixelRatio(), 2.0);
    EXPECT_EQ(host.Asked, asked) << "a paint asks for no paint";
    EXPECT_EQ(bar.Width(), 120);
    EXPECT_EQ(bar.Height(), 22);
    EXPECT_EQ(bar.BevelWidth(), 1);
    EXPECT_EQ(bar.BorderWidth(), 1);
    // The outer frame is two device pixels wide where it was one: its colour at x = 1.
    EXPECT_EQ(twice.pixel(1, 22), twice.pixel(0, 22));
    EXPECT_NE(once.pixel(1, 11), once.pixel(0, 11));
    // Downscaled, the fine picture is the coarse one, near enough.
    const QImage back = twice.scaled(120, 22, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int far = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 120; ++x)
            far += std::abs(qGray(back.pixel(x, y)) - qGray(once.pixel(x, y))) > 60;
    EXPECT_LT(far, 120 * 22 / 5) << "the same bar, finer (its text and edges differ)";
}

} // namespace
