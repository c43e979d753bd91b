/*
 * Builds the fixed-size About window by hand: a coloured strip on top, a panel of labels, and a
 * second strip holding the OK button. The constructor places everything in pixels and installs the
 * dialog as event filter on the mail label, which is how a plain label comes to act as a link.
 */
#include "AboutForm.h"

#include "FormParts.h"
#include "NavPanelHeader.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

// The header's extern declaration gives this constant external linkage; without it a const at
// namespace scope would be private to this source file.
const char* const kAboutMail = "velodrop@example.org";

TAboutF::TAboutF(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("О программе"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The heights add up to the window's: 33 for the top strip, 114 for the panel, 33 for the
    // bottom one, 180 in all. Changing one means moving the others.
    setFixedSize(307, 180);
    setFont(Tahoma(11));

    const QColor from(113, 184, 255), to(0, 128, 255);
    auto* header1 = new NavPanelHeader(from, to, this);
    header1->setGeometry(0, 0, 307, 33);
    header1->setFont(Tahoma(16, true));
    SetTextColor(header1, Qt::white);
    header1->SetCaption(QStringLiteral(" Velodrop"));
    QLabel* edition = MakeLabel(header1, 160, 0, QStringLiteral("Kerria Edition"), Tahoma(13));
    SetTextColor(edition, Qt::white);
    edition->setAttribute(Qt::WA_TranslucentBackground);

    auto* header2 = new NavPanelHeader(from, to, this);
    header2->setGeometry(0, 147, 307, 33);
    Button1 = new QPushButton(QStringLiteral("OK"), header2);
    // Relative to header2, its parent: y 5 here is y 152 in the window.
    Button1->setGeometry(123, 5, 75, 25);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    auto* panel = new QWidget(this);
    panel->setGeometry(0, 33, 307, 114);
    MakeLabel(panel, 8, 21, tr("Менеджер закачек, отличающийся высокой скоростью"), Tahoma(11));
    MakeLabel(panel, 239, 5, tr("Версия 1.3"), Tahoma(11, true));
    MakeLabel(panel, 16, 45, tr("Автор программы - команда Velodrop"), Tahoma(11));
    MakeLabel(panel, 80, 61, tr("ICQ: нет"), Tahoma(11));
    MakeLabel(panel, 80, 77, QStringLiteral("E-mail:"), Tahoma(11));
    QFont link = Tahoma(11);
    link.setUnderline(true);
    Label6 = MakeLabel(panel, 120, 77, QString::fromLatin1(kAboutMail), link);
    SetTextColor(Label6, Qt::blue);
    Label6->setCursor(Qt::PointingHandCursor);
    // Without tracking, mouse moves arrive only while a button is held, and the link would not
    // turn red on hover.
    Label6->setMouseTracking(true);
    Label6->installEventFilter(this);
    MakeLabel(panel, 16, 96, tr("Команда Velodrop, 2008"), Tahoma(11));
    Button1->setFocus();
}

void TAboutF::showEvent(QShowEvent* event) {
    // Centred the first time; afterwards where the user left it.
    if (!FShown) {
        FShown = true;
        // On an available area of 1920x1040 at the origin the centre is (959, 519); less the
        // window's own (153, 89), the corner goes to (806, 430).
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}

// QDialog would reject the dialog on Escape, so that key stops here; the others, Enter for the
// default button among them, go on to the base class.
void TAboutF::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        return; // there is no cancel button
    QDialog::keyPressEvent(event);
}

// Only recolours the label or opens the link; the event is then passed on and not swallowed, so
// the label still handles it itself.
bool TAboutF::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label6) {
        if (event->type() == QEvent::MouseMove)
            SetTextColor(Label6, Qt::red);
        else if (event->type() == QEvent::Leave)
            SetTextColor(Label6, Qt::blue);
        else if (event->type() == QEvent::MouseButtonRelease)
            Label6Click();
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutF::Label6Click() {
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kAboutMail)));
}
