#include "ProgressCylWidget.h"

#include <QEvent>
#include <QPainter>

ProgressCylWidget::ProgressCylWidget(QWidget* parent) : QWidget(parent) {
    // The bar paints every pixel of its rectangle: nothing beneath it is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    FBar.SetHost(this);
    FBar.SetBounds(0, 0, width(), height());
}

ProgressCylWidget::~ProgressCylWidget() {
    FBar.SetHost(nullptr);
}

void ProgressCylWidget::paintEvent(QPaintEvent*) {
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
