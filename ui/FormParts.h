// What the windows build their labels from: the Tahoma font, a plain label at its place, and
// a label's text colour.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPalette>

// Tahoma at the given pixel height. Its stand-in, DejaVu Sans, runs wider than Tahoma:
// narrowed, the texts keep the places of the layout.
inline QFont Tahoma(int pixels = 11, bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    f.setStretch(90);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// A plain-text label at (x, y) that sizes itself to its text.
inline QLabel* MakeLabel(QWidget* parent, int x, int y, const QString& text,
                         const QFont& font = Tahoma()) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->move(x, y);
    label->adjustSize();
    return label;
}

inline void SetTextColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}
