// The texts of the transfer statistics: sizes and spans.
#pragma once

#include "formatsettings.h"

#include <QString>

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
