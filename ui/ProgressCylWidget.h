// The Qt widget that shows a TProgressCyl: it forwards size, mouse and palette changes to the
// bar and puts the bar's own picture on the screen with one copy per paint.
#pragma once

#include "ProgressCyl.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class ProgressCylWidget final : public QWidget, private TProgressCylHost {
public:
    explicit ProgressCylWidget(QWidget* parent = nullptr);
    ~ProgressCylWidget() override;
    TProgressCyl& Bar() { return FBar; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The bar asks for a paint; requests are gathered up to the next frame (about 60 a
    // second), so a fast download does not repaint faster than a screen can show.
    void RepaintNow() override;

    TProgressCyl FBar;
    QTimer FFrame;
    QElapsedTimer FSincePaint;
    int32_t FToldPosition = -1; // to assistive technology
};
