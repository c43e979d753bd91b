// The texts of the transfer statistics: sizes and spans.
#pragma once

#include "formatsettings.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

// A byte count with the unit b, Kb or Mb (1 Kb = 1024 bytes), two decimals and grouped
// thousands, in the process-wide separators or the given ones.
QString FormatSize(double bytes);
QString FormatSize(double bytes, const TFormatSettings& settings);

// A byte count with a binary unit, one decimal: "512 B", "3.4 MiB" (the list's and the
// command line's sizes).
QString BinarySize(uint64_t bytes);

// A span in days as a time of day in the long time format: whole days drop out, milliseconds
// are not shown.
QString FormatDuration(double days, const TFormatSettings& settings);

// The rate of a download as it goes: the bytes counted over the last two seconds or so, so
// that it follows a change within a moment and a burst (a piece fetched ahead handed on at
// once) does not make it jump. A count that goes down (a new try) starts it over.
class TRateSampler {
public:
    // The count of bytes so far, at a time in milliseconds of a steady clock.
    void Add(int64_t nowMs, uint64_t bytes);
    // Bytes a second; 0 until a few hundred milliseconds are counted.
    double Rate() const;

private:
    struct TSample {
        int64_t Ms;
        uint64_t Bytes;
    };
    // Samples a tenth of a second apart at the least (a newer one takes the place of the
    // newest until then), so a window fits in a few of them and none is allocated.
    static constexpr size_t kCapacity = 32;
    const TSample& At(size_t i) const { return FSamples[(FFirst + i) % kCapacity]; }
    std::array<TSample, kCapacity> FSamples{};
    size_t FFirst = 0, FCount = 0;
};
