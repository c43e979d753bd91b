#include "ProgressCylWidget.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace {

// What a screen reader learns of the bar: a progress bar with its value, its range and the
// percentage.
class TCylAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TCylAccessible(ProgressCylWidget* w)
        : QAccessibleWidget(w, QAccessible::ProgressBar), FBar(w->Bar()) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return FBar.Position(); }
    void setCurrentValue(const QVariant&) override {} // shown, never set by the user
    QVariant maximumValue() const override { return FBar.Max(); }
    QVariant minimumValue() const override { return FBar.Min(); }
    QVariant minimumStepSize() const override { return 1; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Value)
            return QAccessibleWidget::text(t);
        const int64_t span = int64_t(FBar.Max()) - FBar.Min();
        const int64_t done = int64_t(FBar.Position()) - FBar.Min();
        return QStringLiteral("%1 %").arg(span > 0 ? done * 100 / span : 0);
    }

private:
    TProgressCyl& FBar;
};

QAccessibleInterface* CylAccessible(const QString&, QObject* object) {
    if (auto* w = dynamic_cast<ProgressCylWidget*>(object))
        return new TCylAccessible(w);
    return nullptr;
}

} // namespace

ProgressCylWidget::ProgressCylWidget(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(CylAccessible);
        return true;
    }();
    (void)installed;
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
    if (QAccessible::isActive() && FBar.Position() != FToldPosition) {
        FToldPosition = FBar.Position();
        QAccessibleValueChangeEvent changed(this, FToldPosition);
        QAccessible::updateAccessibility(&changed);
    }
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
    // At the screen's own pixels: a scale of 2 paints the bar twice as fine, not stretched.
    const QImage picture = PaintAtPixelRatio(FBar, width(), height(), devicePixelRatioF());
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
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
