/*
 * Draws on a 24-bit bitmap: fills, copies, inversion and frames write the pixel bytes directly,
 * while text goes through QPainter. Rectangles are cut to the bitmap before their rows are
 * touched, with the right and bottom edges exclusive. Colours pass through ColorToRGB, which
 * resolves system colours from the Qt palette or a fixed classic table, depending on a switch
 * shared by the whole process. Measuring and drawing text both take their font from QtFont, so
 * measured sizes match what is drawn.
 */
#include "graphics.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> gClassic{false};

// The classic desktop scheme, by system colour index.
constexpr TColor kClassic[] = {
    RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128),
    RGB(212, 208, 200), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(0, 0, 0),       RGB(255, 255, 255), RGB(212, 208, 200), RGB(212, 208, 200),
    RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255), RGB(212, 208, 200),
    RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),
    RGB(255, 255, 225),
};

TColor FromQColor(const QColor& c) {
    return RGB(c.red(), c.green(), c.blue());
}

// The palette colour that stands for a system colour, when one does.
std::optional<TColor> FromPalette(int index) {
    // Without a GUI application there is no palette to ask, so the caller falls back to the
    // classic table.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    const QPalette p = QGuiApplication::palette();
    switch (index) {
    case 5:
        return FromQColor(p.color(QPalette::Base));
    case 8:
        return FromQColor(p.color(QPalette::Text));
    case 13:
        return FromQColor(p.color(QPalette::Highlight));
    case 14:
        return FromQColor(p.color(QPalette::HighlightedText));
    case 15:
        return FromQColor(p.color(QPalette::Button));
    case 16:
        return FromQColor(p.color(QPalette::Dark));
    case 17:
        return FromQColor(p.color(QPalette::Disabled, QPalette::Text));
    case 18:
        return FromQColor(p.color(QPalette::ButtonText));
    case 20:
        return FromQColor(p.color(QPalette::Light));
    case 21:
        return FromQColor(p.color(QPalette::Shadow));
    case 22:
        return FromQColor(p.color(QPalette::Midlight));
    // An index with no palette counterpart here takes its colour from the classic table even when
    // the classic scheme is off.
    default:
        return std::nullopt;
    }
}

// For example, {-5, 0, 10, 10} on an 8 by 8 bitmap becomes {0, 0, 8, 8}.
TRect Clip(const TRect& r, int w, int h) {
    return {std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, w), std::min(r.Bottom, h)};
}

// Each pixel is checked against the bitmap, so Frame3D can pass edges that lie partly outside. The
// bytes are stored blue, green, red, as Format_BGR888 lays them out.
void PutPixel(TBitmap& b, int x, int y, TColor rgb) {
    if (x < 0 || y < 0 || x >= b.Width() || y >= b.Height())
        return;
    uint8_t* p = b.ScanLine(y) + 3 * x;
    p[0] = uint8_t(GetBValue(rgb));
    p[1] = uint8_t(GetGValue(rgb));
    p[2] = uint8_t(GetRValue(rgb));
}

} // namespace

// A top byte of 0xFF marks a system colour whose index is the low byte; any other value is a plain
// colour and just loses its top byte. For example, 0xFF00000F is index 15: the palette's Button
// colour, or RGB(212, 208, 200) in the classic scheme. An index past the table gives black.
TColor ColorToRGB(TColor color) {
    if ((uint32_t(color) >> 24) != 0xFF)
        return color & 0xFFFFFF;
    const int index = color & 0xFF;
    if (!gClassic)
        if (const auto c = FromPalette(index))
            return *c;
    return index < int(std::size(kClassic)) ? kClassic[index] : clBlack;
}

// Takes effect at the next colour lookup; pixels already drawn keep their colour.
void UseClassicSystemColors(bool classic) {
    gClassic = classic;
}

void TBitmap::SetSize(int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    // An unchanged size keeps the pixels. Any other size starts a new image without copying the
    // old one, and the fill is needed because QImage leaves new pixels uninitialised.
    if (w == FWidth && h == FHeight)
        return;
    FWidth = w;
    FHeight = h;
    FImage = QImage(w, h, QImage::Format_BGR888);
    if (w > 0 && h > 0)
        FImage.fill(Qt::black);
}

// The caller must keep x and y inside the bitmap, since unlike PutPixel this makes no check of its
// own.
TColor TBitmap::Pixel(int x, int y) const {
    const uint8_t* p = ScanLine(y) + 3 * x;
    return RGB(p[2], p[1], p[0]);
}

void TCanvas::FillRect(const TRect& r) {
    if (BrushStyle == TBrushStyle::bsClear)
        return;
    const TRect c = Clip(r, FBitmap.Width(), FBitmap.Height());
    const TColor rgb = ColorToRGB(BrushColor);
    const uint8_t bgr[3] = {uint8_t(GetBValue(rgb)), uint8_t(GetGValue(rgb)),
                            uint8_t(GetRValue(rgb))};
    // A rectangle wholly outside the bitmap comes back from Clip with its edges equal or crossed,
    // and the loops then do not run.
    for (int y = c.Top; y < c.Bottom; ++y) {
        uint8_t* p = FBitmap.ScanLine(y) + 3 * c.Left;
        for (int x = c.Left; x < c.Right; ++x, p += 3)
            std::memcpy(p, bgr, 3);
    }
}

// A font set by SelectFont replaces the Font property entirely; the two are never mixed. The
// substitutions are registered once, at the first call, before any QFont is built here.
QFont TCanvas::QtFont() const {
    // The metric-compatible free faces stand in for the Windows ones.
    static const bool substituted = [] {
        QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
        QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"));
        return true;
    }();
    (void)substituted;
    QFont f;
    if (FSelected) {
        f.setFamily(FSelected->FaceName);
        // The sign of the height is dropped, so -13 and 13 both give 13 pixels. Qt needs a size
        // above zero, hence the minimum of 1.
        f.setPixelSize(std::max(1, std::abs(FSelected->Height)));
        // Only two weights come out: 500 becomes normal and 700 becomes bold.
        f.setWeight(FSelected->Weight >= 600 ? QFont::Bold : QFont::Normal);
        f.setItalic(FSelected->Italic);
        f.setUnderline(FSelected->Underline);
        f.setStrikeOut(FSelected->StrikeOut);
    } else {
        f.setFamily(Font.Name);
        f.setPixelSize(std::max(1, std::abs(Font.Height())));
        f.setBold(Font.Style & fsBold);
        f.setItalic(Font.Style & fsItalic);
        f.setUnderline(Font.Style & fsUnderline);
        f.setStrikeOut(Font.Style & fsStrikeOut);
    }
    return f;
}

int TCanvas::TextWidth(const QString& text) {
    return QFontMetrics(QtFont()).horizontalAdvance(text);
}

// The height belongs to the font, not to the text: it is that of one line, even for an empty
// string.
int TCanvas::TextHeight(const QString& text) {
    (void)text;
    return QFontMetrics(QtFont()).height();
}

// Returns the earlier selection so that the caller can put it back afterwards; passing nullopt
// returns to the Font property.
std::optional<TLogFont> TCanvas::SelectFont(std::optional<TLogFont> font) {
    std::optional<TLogFont> previous = FSelected;
    FSelected = std::move(font);
    return previous;
}

void TCanvas::TextRect(const TRect& r, int x, int y, const QString& text) {
    // An image without pixels cannot be painted on, so QPainter must not be started on it.
    if (FBitmap.Width() == 0 || FBitmap.Height() == 0)
        return;
    QPainter painter(&FBitmap.Image());
    // The clip is set before the translation and rotation, so it stays in bitmap coordinates and
    // does not turn with the text.
    painter.setClipRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top));
    const QFont font = QtFont();
    painter.setFont(font);
    const TColor rgb = ColorToRGB(FTextColor);
    painter.setPen(QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
    painter.translate(x, y);
    // Escapement turns counter-clockwise; a turn under half a degree keeps the hinted,
    // unrotated glyphs.
    const int escapement = FSelected ? FSelected->Escapement : 0;
    // Escapement counts tenths of a degree, while Qt turns clockwise for positive angles, hence
    // the minus sign: 900 becomes rotate(-90), text running upwards.
    if (std::abs(escapement) >= 5)
        painter.rotate(-escapement / 10.0);
    // drawText takes the baseline, so adding the ascent makes (x, y) the top left corner of the
    // text.
    painter.drawText(0, QFontMetrics(font).ascent(), text);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
    (void)source;
    (void)sourceRect;
    if (CopyMode != TCopyMode::BLACKNESS)
        return;
    const TRect c = Clip(dest, FBitmap.Width(), FBitmap.Height());
    for (int y = c.Top; y < c.Bottom; ++y)
        std::memset(FBitmap.ScanLine(y) + 3 * c.Left, 0, size_t(3 * (c.Right - c.Left)));
}

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) {
    const TRect c =
        Clip({x, y, x + bitmap.Width(), y + bitmap.Height()}, FBitmap.Width(), FBitmap.Height());
    for (int row = c.Top; row < c.Bottom; ++row) {
        uint8_t* d = FBitmap.ScanLine(row) + 3 * c.Left;
        // Clipping on the left or top skips the same amount of the source: at x = -3 the copy
        // starts at column 0 here and at column 3 of the bitmap.
        const uint8_t* s = bitmap.ScanLine(row - y) + 3 * (c.Left - x);
        const size_t n = size_t(3 * (c.Right - c.Left));
        // XOR undoes itself, so drawing the same bitmap twice at one place restores what was
        // there.
        if (CopyMode == TCopyMode::SRCINVERT)
            for (size_t i = 0; i < n; ++i)
                d[i] ^= s[i];
        else
            std::memcpy(d, s, n);
    }
}

// Moves each channel towards its inverse by the mask's coverage. With d = 200 and a = 128 the step
// is (-145 * 128 - 127) / 255 = -73, giving 127. Integer division cuts towards zero, so the
// rounding term has to carry the sign of the step. The result stays between d and 255 - d, and so
// fits a byte.
void TCanvas::InvertByCoverage(int x, int y, const TBitmap& mask) {
    const TRect c =
        Clip({x, y, x + mask.Width(), y + mask.Height()}, FBitmap.Width(), FBitmap.Height());
    for (int row = c.Top; row < c.Bottom; ++row) {
        uint8_t* d = FBitmap.ScanLine(row) + 3 * c.Left;
        const uint8_t* m = mask.ScanLine(row - y) + 3 * (c.Left - x);
        for (int i = 0; i < c.Right - c.Left; ++i, d += 3, m += 3) {
            // The strongest of the three channels counts as coverage, so a coloured mask pixel
            // acts like a grey one of that strength.
            const int a = std::max({m[0], m[1], m[2]});
            if (a == 0)
                continue;
            // d + (255 - 2d) * a / 255, rounded: 0 keeps the colour, 255 inverts it.
            for (int k = 0; k < 3; ++k)
                d[k] = uint8_t(d[k] +
                               ((255 - 2 * d[k]) * a + (255 - 2 * d[k] >= 0 ? 127 : -127)) / 255);
        }
    }
}

void Frame3D(TCanvas& canvas, TRect rect, TColor top, TColor bottom, int width) {
    TBitmap& bitmap = canvas.Bitmap();
    const TColor t = ColorToRGB(top), b = ColorToRGB(bottom);
    // Each ring lies one pixel further in, and the loop ends once the rectangle is used up: a 3 by
    // 3 rectangle has room for two rings, the second being its single middle pixel.
    for (int ring = 0; ring < width; ++ring) {
        const int L = rect.Left + ring, T = rect.Top + ring;
        const int r = rect.Right - 1 - ring, bt = rect.Bottom - 1 - ring;
        if (r < L || bt < T)
            break;
        // The left and top edges stop one pixel short, which leaves the bottom left and top right
        // corners to the bottom colour.
        for (int y = T; y <= bt - 1; ++y)
            PutPixel(bitmap, L, y, t);
        for (int x = L; x <= r - 1; ++x)
            PutPixel(bitmap, x, T, t);
        for (int y = T; y <= bt; ++y)
            PutPixel(bitmap, r, y, b);
        for (int x = L; x <= r; ++x)
            PutPixel(bitmap, x, bt, b);
    }
}
