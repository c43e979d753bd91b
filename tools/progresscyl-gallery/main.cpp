// progresscyl-gallery: renders every look of the cylinder progress bar at 0, 50 and 100 %,
// horizontal and vertical, into PNG files and one contact sheet.
#include "ProgressCyl.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>

namespace {

constexpr int kPositions[] = {0, 50, 100};

// Draws one bar without a window: Paint fills the bar's own buffer, and the picture is taken from
// there.
QImage Render(TProEffect effect, TProgressBarOrientation orientation, int position) {
    TProgressCyl bar;
    bar.SetBevelWidth(1);
    bar.SetBorderWidth(1);
    bar.SetOrientation(orientation);
    if (orientation == pbHorizontal)
        bar.SetBounds(0, 0, 240, 22);
    else
        bar.SetBounds(0, 0, 22, 80);
    bar.SetProEffect(effect);
    bar.SetPosition(position);
    bar.Paint();
    // The bar ends with this function, so the caller gets a copy with pixels of its own.
    return bar.Buffer().Image().copy();
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is made, so this has to come before
    // it. A platform the user has set stays.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The classic scheme makes the pictures the same on every desktop.
    UseClassicSystemColors(true);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "progresscyl-gallery: cannot create %s\n", argv[1]);
        return 1;
    }

    // A row is the 80 pixels of a vertical bar and one gap of 12.
    constexpr int kLabel = 130, kRow = 92, kGap = 12;
    const int looks = kProEffectCount - 1; // every value but peCustom
    // 130 + 3 * 252 + 3 * 34 + 12 = 1000 pixels. The widths 240 and 22 are those of the bars in
    // Render and have to change with them.
    const int sheetWidth = kLabel + 3 * (240 + kGap) + 3 * (22 + kGap) + kGap;
    QImage sheet(sheetWidth, looks * kRow + kGap, QImage::Format_RGB32);
    sheet.fill(QColor(236, 236, 236));
    QPainter painter(&sheet);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(13);
    painter.setFont(font);

    // Counts the looks drawn, apart from e, so that the skipped peCustom leaves no empty row.
    int row = 0;
    for (int e = 0; e < kProEffectCount; ++e) {
        const auto effect = static_cast<TProEffect>(e);
        if (effect == peCustom)
            continue;
        const QString name = ProEffectName(effect);
        const int top = kGap + row * kRow;
        painter.setPen(Qt::black);
        painter.drawText(QRect(kGap, top, kLabel - kGap, 22), Qt::AlignVCenter, name);
        // The horizontal bars start at 130, 382 and 634, the vertical ones at 886, 920 and 954.
        int x = kLabel;
        for (int position : kPositions) {
            const QImage h = Render(effect, pbHorizontal, position);
            h.save(QStringLiteral("%1/%2-h-%3.png").arg(folder, name).arg(position));
            painter.drawImage(x, top, h);
            x += 240 + kGap;
        }
        for (int position : kPositions) {
            const QImage v = Render(effect, pbVertical, position);
            v.save(QStringLiteral("%1/%2-v-%3.png").arg(folder, name).arg(position));
            painter.drawImage(x, top, v);
            x += 22 + kGap;
        }
        ++row;
    }
    // Painting has to be finished before the sheet is saved.
    painter.end();
    const QString sheetPath = folder + QStringLiteral("/contact-sheet.png");
    if (!sheet.save(sheetPath)) {
        std::fprintf(stderr, "progresscyl-gallery: cannot write %s\n",
                     sheetPath.toLocal8Bit().constData());
        return 1;
    }
    // Only the path goes to standard output; errors go to standard error, so a script can read the
    // path.
    std::printf("%s\n", sheetPath.toLocal8Bit().constData());
    return 0;
}
