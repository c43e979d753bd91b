#include "Statistics.h"

#include <cmath>

QString BinarySize(uint64_t bytes) {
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

QString FormatSize(double bytes) {
    return FormatSize(bytes, DefaultFormatSettings());
}

QString FormatSize(double bytes, const TFormatSettings& settings) {
    double v = bytes;
    if (v < 1024)
        return FormatNumber(v, 2, settings) + QStringLiteral(" b");
    v /= 1024;
    if (v < 1024)
        return FormatNumber(v, 2, settings) + QStringLiteral(" Kb");
    v /= 1024;
    return FormatNumber(v, 2, settings) + QStringLiteral(" Mb");
}

QString FormatDuration(double days, const TFormatSettings& settings) {
    constexpr double kDay = 86400000.0;
    const double ms = std::round(days * kDay);
    double ofDay = std::fmod(ms, kDay);
    if (!(ofDay >= 0)) // negative or not a number
        ofDay = ofDay < 0 ? ofDay + kDay : 0;
    return FormatTimeOfDay(static_cast<int>(ofDay), settings);
}

namespace {
constexpr int64_t kRateWindowMs = 2000;
constexpr int64_t kLeastRateSpanMs = 300;
} // namespace

void TRateSampler::Add(int64_t nowMs, uint64_t bytes) {
    if (!FSamples.empty() && bytes < FSamples.back().Bytes)
        FSamples.clear();
    FSamples.push_back({nowMs, bytes});
    // The oldest kept is the newest that lies a window back, so the span is never short of it.
    while (FSamples.size() > 2 && nowMs - FSamples[1].Ms >= kRateWindowMs)
        FSamples.pop_front();
}

double TRateSampler::Rate() const {
    if (FSamples.size() < 2)
        return 0;
    const int64_t span = FSamples.back().Ms - FSamples.front().Ms;
    if (span < kLeastRateSpanMs)
        return 0;
    return double(FSamples.back().Bytes - FSamples.front().Bytes) * 1000.0 / double(span);
}
