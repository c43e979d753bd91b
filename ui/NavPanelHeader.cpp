#include "NavPanelHeader.h"

#include <QPainter>

NavPanelHeader::NavPanelHeader(const QColor& from, const QColor& to, QWidget* parent)
    : QWidget(parent), FFrom(from), FTo(to) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void NavPanelHeader::SetCaption(const QString& caption) {
    FCaption = caption;
    update();
}

void NavPanelHeader::paintEvent(QPaintEvent*) {
    constexpr int kBands = 32;
    QPainter painter(this);
    const int h = height();
    for (int i = 0; i < kBands; ++i) {
        const auto mix = [&](int a, int b) { return a + (b - a) * i / (kBands - 1); };
        const QColor band(mix(FFrom.red(), FTo.red()), mix(FFrom.green(), FTo.green()),
                          mix(FFrom.blue(), FTo.blue()));
        const int top = i * h / kBands, bottom = (i + 1) * h / kBands;
        painter.fillRect(0, top, width(), bottom - top, band);
    }
    if (FCaption.isEmpty())
        return;
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = rect().adjusted(4, 0, 0, 0);
    // One line, cut with an ellipsis, "&" drawn as it stands.
    const QString text = painter.fontMetrics().elidedText(FCaption, Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}
