/*
 * Turns byte counts and spans of days into text, and measures a download's current rate.
 * TRateSampler keeps a ring of samples: Add stores the running byte count and drops what has left
 * the window, and Rate divides the growth from the oldest sample to the newest by the time between
 * them.
 */
#include "Statistics.h"

#include <cmath>

QString BinarySize(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int unit = 0;
    // Stops at TiB, so larger counts stay in that unit. 1536 gives "1.5 KiB"; 1048575 is still
    // short of the step to MiB and rounds to "1024.0 KiB".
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
    // 1.5 days leave 43200000 ms, which is noon; -0.25 days leave -21600000, which an added day
    // turns into 18:00.
    double ofDay = std::fmod(ms, kDay);
    if (!(ofDay >= 0)) // negative or not a number
        ofDay = ofDay < 0 ? ofDay + kDay : 0;
    return FormatTimeOfDay(static_cast<int>(ofDay), settings);
}

namespace {
constexpr int64_t kRateWindowMs = 2000;
constexpr int64_t kLeastRateSpanMs = 300;
constexpr int64_t kLeastSampleGapMs = 100;
} // namespace

void TRateSampler::Add(int64_t nowMs, uint64_t bytes) {
    // Rate subtracts unsigned counts: a smaller one kept after a larger would wrap to a huge rate.
    if (FCount > 0 && bytes < At(FCount - 1).Bytes)
        FCount = 0;
    // The newest sample is provisional until it lies 100 ms after the one before: with samples at
    // 0 and 50, one at 120 overwrites the 50.
    if (FCount >= 2 && At(FCount - 1).Ms - At(FCount - 2).Ms < kLeastSampleGapMs) {
        FSamples[(FFirst + FCount - 1) % kCapacity] = {nowMs, bytes};
    } else {
        if (FCount == kCapacity) { // a clock that stood still: the oldest goes
            FFirst = (FFirst + 1) % kCapacity;
            --FCount;
        }
        FSamples[(FFirst + FCount) % kCapacity] = {nowMs, bytes};
        ++FCount;
    }
    // The oldest kept is the newest that lies a window back, so the span is never short of it.
    while (FCount > 2 && nowMs - At(1).Ms >= kRateWindowMs) {
        FFirst = (FFirst + 1) % kCapacity;
        --FCount;
    }
}

double TRateSampler::Rate() const {
    if (FCount < 2)
        return 0;
    const TSample& first = At(0);
    const TSample& last = At(FCount - 1);
    const int64_t span = last.Ms - first.Ms;
    // Also keeps a zero span out of the division below.
    if (span < kLeastRateSpanMs)
        return 0;
    return double(last.Bytes - first.Bytes) * 1000.0 / double(span);
}
