/*
 * Keeps one line of progress on a terminal and redraws it in place, with ordinary messages printed
 * between the redraws. Update and UpdateMany turn counts into figures, at most about ten times a
 * second, and Draw fits them with the name into the current width. Say takes the progress line
 * away before it prints, and the next update brings it back at once. Text passes through
 * ForTerminal before it is measured or printed, so control characters in a file name cannot steer
 * the terminal.
 */
#include "ProgressLine.h"

#include "FileNames.h"
#include "Statistics.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cwchar>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The only thing the signal handler touches, as little else is allowed there; Width asks for the
// new size later, outside the handler.
std::atomic<bool> gResized{true};

void OnResize(int) {
    gResized = true;
}

} // namespace

// The handler is installed only where a line will be drawn, so a quiet run or one into a file
// leaves SIGWINCH as it was.
TProgressLine::TProgressLine(FILE* out, bool quiet)
    : FOut(out), FQuiet(quiet), FTerminal(isatty(fileno(out)) == 1) {
    if (FTerminal && !FQuiet) {
        struct sigaction action {};
        action.sa_handler = OnResize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART; // a resize interrupts no read or write
        sigaction(SIGWINCH, &action, nullptr);
    }
}

int TProgressLine::Width() {
    // The flag is cleared before the size is read, so a resize that comes in between sets it again
    // and the next call asks anew.
    if (gResized.exchange(false) || FWidth == 0) {
        winsize size{};
        FWidth = ioctl(fileno(FOut), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    }
    return FWidth;
}

QString TProgressLine::Figures(uint64_t done, uint64_t total, double speed) {
    // One unit system throughout: binary multiples of bytes, as the amounts.
    QString line;
    // A total of zero, or one already passed, gives no percentage, only the amount received.
    if (total > 0 && total >= done)
        line += QStringLiteral("%1%  %2 of %3")
                    .arg(done * 100 / total, 3)
                    .arg(BinarySize(done), BinarySize(total));
    else
        line += BinarySize(done);
    if (speed > 0)
        line += QStringLiteral("  %1/s").arg(BinarySize(uint64_t(speed)));
    // total > done also keeps the unsigned subtraction from wrapping. With 1536 bytes left at 256
    // a second this shows 0:06; minutes are not split into hours, so 3700 seconds show as 61:40.
    if (speed > 0 && total > done) {
        const auto left = uint64_t(double(total - done) / speed);
        line +=
            QStringLiteral("  %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    return line;
}

void TProgressLine::Update(const QString& name, uint64_t done, uint64_t total, double seconds,
                           int running) {
    if (FQuiet || !FTerminal)
        return;
    // Skips a redraw within 100 ms of the last, but not after Finish has cleared FShown.
    if (FShown && FSinceDrawn.isValid() && FSinceDrawn.elapsed() < 100)
        return;
    FSinceDrawn.start();
    // The speed is the average since the start, not the present one.
    QString rest = Figures(done, total, seconds > 0 ? double(done) / seconds : 0);
    if (running > 1)
        rest = QStringLiteral("(+%1)  ").arg(running - 1) + rest;
    Draw(name, rest);
}

void TProgressLine::UpdateMany(int running, uint64_t done, uint64_t total, double speed) {
    if (FQuiet || !FTerminal)
        return;
    if (FShown && FSinceDrawn.isValid() && FSinceDrawn.elapsed() < 100)
        return;
    FSinceDrawn.start();
    Draw(QStringLiteral("%1 downloads").arg(running), Figures(done, total, speed));
}

void TProgressLine::Draw(const QString& what, const QString& rest) {
    // One column short of the width: a line that fills the last column wraps on many
    // terminals, and every redraw would leave a copy behind.
    const int room = Width() - 1;
    const QString shownWhat = ForTerminal(what);
    QString shownRest = ForTerminal(rest);
    // The name keeps a few columns; the figures give up their tail (time left, then speed)
    // when even that leaves too little.
    const int least = std::min(12, room / 3);
    // Two columns go to the gap. On 40 columns room is 39 and least 12: figures of 30 would leave
    // 7, so a long name gets 12 and the figures are cut to 25.
    int whatRoom = room - ColumnsOf(shownRest) - 2;
    if (whatRoom < least) {
        whatRoom = std::min(least, ColumnsOf(shownWhat));
        shownRest = FitHead(shownRest, room - whatRoom - 2);
    }
    const QString line = FitColumns(shownWhat, whatRoom) + QStringLiteral("  ") + shownRest;
    std::fprintf(FOut, "\r\033[K%s", line.toLocal8Bit().constData());
    std::fflush(FOut);
    FShown = true;
}

// Prints even when quiet. A line break inside the text comes out as \x0a, so one message stays one
// line.
void TProgressLine::Say(const QString& text) {
    Finish();
    std::fprintf(FOut, "%s\n", ForTerminal(text).toLocal8Bit().constData());
    std::fflush(FOut);
}

void TProgressLine::Finish() {
    if (FShown) {
        std::fprintf(FOut, "\r\033[K");
        FShown = false;
    }
}

QString ForTerminal(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The second range takes in DEL and the C1 controls, among them 0x9B, which some terminals
        // read as the start of an escape sequence.
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        const bool bidi = IsInvisibleFormat(u);
        if (control)
            shown += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (bidi)
            shown += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

int ColumnsOf(const QString& text) {
    int columns = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = wcwidth(wchar_t(c));
        // wcwidth gives 2 for wide characters, 0 for combining ones and -1 for unprintable ones,
        // which count as 1 here. Its answers depend on the locale set.
        columns += w < 0 ? 1 : w;
    }
    return columns;
}

QString FitColumns(const QString& text, int columns) {
    if (ColumnsOf(text) <= columns)
        return text;
    if (columns <= 0)
        return QString();
    // Keep the head and the tail (a name's end tells its type), give up the middle.
    const QList<uint> all = text.toUcs4();
    QList<uint> head, tail;
    int used = 1; // the ellipsis
    qsizetype front = 0, back = all.size() - 1;
    bool takeFront = true;
    // Takes from both ends in turn: "abcdefgh" in 5 columns becomes ab…gh.
    while (front <= back) {
        const uint c = takeFront ? all[front] : all[back];
        // Counting at least 1 may leave the result narrower than allowed, never wider.
        const int w = std::max(wcwidth(wchar_t(c)), 1);
        if (used + w > columns)
            break;
        used += w;
        if (takeFront)
            head.append(all[front++]);
        else
            tail.prepend(all[back--]);
        takeFront = !takeFront;
    }
    const QList<uint> fitted = head + QList<uint>{0x2026} + tail;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(fitted.constData()), fitted.size());
}

QString FitHead(const QString& text, int columns) {
    QString kept;
    int used = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = std::max(wcwidth(wchar_t(c)), 1);
        if (used + w > columns)
            break;
        used += w;
        kept += QString::fromUcs4(&c, 1);
    }
    // A cut may fall in the gap between two figures; the spaces left hanging are dropped.
    while (kept.endsWith(QLatin1Char(' ')))
        kept.chop(1);
    return kept;
}
