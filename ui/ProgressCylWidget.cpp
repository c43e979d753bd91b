#include "ProgressCylWidget.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

ProgressCylWidget::ProgressCylWidget(QWidget* parent) : QWidget(parent) {
    // The bar paints every pixel of its rectangle: nothing beneath it is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    FBar.SetHost(this);
    FBar.SetBounds(0, 0, width(), height());
    FFrame.setSingleShot(true);
    connect(&FFrame, &QTimer::timeout, this, [this] { update(); });
}

void ProgressCylWidget::RepaintNow() {
    constexpr qint64 kFrameMs = 16;
    if (FFrame.isActive())
        return;
    const qint64 since = FSincePaint.isValid() ? FSincePaint.elapsed() : kFrameMs;
    FFrame.start(int(std::max<qint64>(0, kFrameMs - since)));
}

ProgressCylWidget::~ProgressCylWidget() {
    FBar.SetHost(nullptr);
}

void ProgressCylWidget::paintEvent(QPaintEvent*) {
    FSincePaint.start();
    FBar.Paint();
    const TBitmap& picture = FBar.Buffer();
    if (picture.Width() == 0 || picture.Height() == 0)
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture.Image());
}

void ProgressCylWidget::resizeEvent(QResizeEvent*) {
    FBar.SetBounds(0, 0, width(), height());
}

void ProgressCylWidget::enterEvent(QEnterEvent*) {
    FBar.MouseEnter();
    update();
}

void ProgressCylWidget::leaveEvent(QEvent*) {
    FBar.MouseLeave();
    update();
}

void ProgressCylWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        FBar.SysColorChange();
    QWidget::changeEvent(event);
}
