#include "ElidedLabel.h"

#include "DownloadListModel.h"

#include <QPainter>

QString TElidedLabel::ShownText() const {
    return fontMetrics().elidedText(text(), FMode, contentsRect().width());
}

void TElidedLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event); // the frame, if any
    const QString shown = ShownText();
    // Asked for here, where the width is known; a text that fits needs no tooltip.
    const QString tip = shown == text() ? QString() : PlainToolTip(text());
    if (toolTip() != tip)
        setToolTip(tip);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect().adjusted(margin(), 0, -margin(), 0),
                     int(alignment()) | Qt::TextSingleLine, shown);
}
