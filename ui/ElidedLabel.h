// A label of a fixed width that cuts a text too long for it with an ellipsis (at its end or
// in its middle) and shows the whole text as its tooltip; text() stays the whole text.
#pragma once

#include <QLabel>

class TElidedLabel final : public QLabel {
public:
    TElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), FMode(mode) {
        setTextFormat(Qt::PlainText);
    }
    // The text as it is drawn now.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode FMode;
};
