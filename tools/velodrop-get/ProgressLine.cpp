#include "ProgressLine.h"

#include <unistd.h>

TProgressLine::TProgressLine(FILE* out, bool quiet)
    : FOut(out), FQuiet(quiet), FTerminal(isatty(fileno(out)) == 1) {}

void TProgressLine::Update(uint64_t done, uint64_t total, const QString& speed,
                           const QString& remaining) {
    if (FQuiet || !FTerminal)
        return;
    if (FShown && FSinceDrawn.isValid() && FSinceDrawn.elapsed() < 100)
        return;
    FSinceDrawn.start();
    QString line;
    if (total > 0 && total >= done)
        line = QStringLiteral("%1%  %2 of %3")
                   .arg(done * 100 / total, 3)
                   .arg(HumanSize(done), HumanSize(total));
    else
        line = HumanSize(done);
    if (!speed.isEmpty())
        line += QStringLiteral("  ") + speed;
    if (!remaining.isEmpty())
        line += QStringLiteral("  ") + remaining + QStringLiteral(" left");
    std::fprintf(FOut, "\r\033[K%s", line.toLocal8Bit().constData());
    std::fflush(FOut);
    FShown = true;
}

void TProgressLine::Say(const QString& text) {
    Finish();
    std::fprintf(FOut, "%s\n", text.toLocal8Bit().constData());
    std::fflush(FOut);
}

void TProgressLine::Finish() {
    if (FShown) {
        std::fprintf(FOut, "\r\033[K");
        FShown = false;
    }
}

QString HumanSize(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int unit = 0;
    while (v >= 1024 && unit < 4) {
        v /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 B").arg(bytes)
                     : QStringLiteral("%1 %2").arg(v, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}
