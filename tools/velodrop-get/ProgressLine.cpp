#include "ProgressLine.h"

#include "Statistics.h"

#include <unistd.h>

TProgressLine::TProgressLine(FILE* out, bool quiet)
    : FOut(out), FQuiet(quiet), FTerminal(isatty(fileno(out)) == 1) {}

void TProgressLine::Update(const QString& name, uint64_t done, uint64_t total, double seconds,
                           int running) {
    if (FQuiet || !FTerminal)
        return;
    if (FShown && FSinceDrawn.isValid() && FSinceDrawn.elapsed() < 100)
        return;
    FSinceDrawn.start();
    // One unit system throughout: binary multiples of bytes, as the amounts.
    QString line = name;
    if (running > 1)
        line += QStringLiteral(" (+%1)").arg(running - 1);
    const double speed = seconds > 0 ? double(done) / seconds : 0;
    if (total > 0 && total >= done)
        line += QStringLiteral("  %1%  %2 of %3")
                    .arg(done * 100 / total, 3)
                    .arg(BinarySize(done), BinarySize(total));
    else
        line += QStringLiteral("  ") + BinarySize(done);
    if (speed > 0)
        line += QStringLiteral("  %1/s").arg(BinarySize(uint64_t(speed)));
    if (speed > 0 && total > done) {
        const auto left = uint64_t(double(total - done) / speed);
        line +=
            QStringLiteral("  %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    std::fprintf(FOut, "\r\033[K%s", ForTerminal(line).toLocal8Bit().constData());
    std::fflush(FOut);
    FShown = true;
}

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
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        const bool bidi = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        if (control)
            shown += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (bidi)
            shown += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}
