// What the windows build their labels from: the Tahoma font, a plain label at its place, and
// a label's text colour.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <functional>

// Wine's metric-compatible Tahoma (Debian's fonts-wine), loaded once for the process; false
// where it is missing, and DejaVu Sans stands in.
inline bool LoadTahoma() {
    static const bool loaded = [] {
        bool any = false;
        for (const char* file :
             {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            any |= QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0;
        if (!any)
            QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"));
        return any;
    }();
    return loaded;
}

// Tahoma at the given pixel height. The stand-in, DejaVu Sans, runs wider than Tahoma:
// narrowed, the texts keep the places of the layout.
inline QFont Tahoma(int pixels = 11, bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    if (!LoadTahoma())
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

// A window of its own size, cut to the screen's free area and centred on it: a small screen
// (or a large scale factor) never has one wider than itself.
inline void FitInScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    window.resize(window.size().boundedTo(free.size()));
    QRect frame(QPoint(), window.size());
    frame.moveCenter(free.center());
    window.move(frame.topLeft());
}

// OK and Cancel for a window of settings: OK saves and closes, or says why it cannot and
// stays open.
inline QDialogButtonBox* SaveButtons(QDialog& window, std::function<bool(QString* why)> save) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &window);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &window,
                     [&window, save = std::move(save)] {
                         QString why;
                         if (save(&why))
                             window.accept();
                         else
                             QMessageBox::warning(&window, window.windowTitle(), why);
                     });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &window, &QDialog::reject);
    return buttons;
}
