// When the list downloads, and how fast: windows of the week, each with a mode (full speed,
// limited to some KiB a second for all together, or paused), as [Schedule] of Options.ini
// keeps them ("Mon-Fri 09:00-18:00 limit 200"). Outside every window the list's own settings
// hold.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

#include <cstdint>
#include <vector>

struct TScheduleWindow {
    enum TMode { Full, Limited, Paused };
    unsigned Days = 0x7F; // bit 0 Monday to bit 6 Sunday
    QTime From{0, 0};
    QTime To{0, 0}; // at or before From: on through midnight, into the next day
    TMode Mode = Full;
    int64_t Kib = 0; // Limited: KiB a second for all downloads together
};

class TSchedule {
public:
    std::vector<TScheduleWindow> Windows;

    // The window that holds that local time (the first that does); null outside all.
    const TScheduleWindow* At(const QDateTime& local) const;
    // The next local time after `local` at which a window begins or ends; invalid when there
    // is none.
    QDateTime NextChange(const QDateTime& local) const;
};

// "Mon-Fri 09:00-18:00 limit 200", "Sat,Sun 00:00-24:00 paused", "daily 01:00-07:00 full":
// days (Mon to Sun, ranges and lists, or daily), a span of local time, and the mode.
bool ParseScheduleWindow(const QString& text, TScheduleWindow* window, QString* error);
QString ScheduleWindowText(const TScheduleWindow& window);

// What the list does once nothing waits or runs any more: nothing, end the program, or run a
// command the user gave (its words split at spaces, double quotes keeping one together, and
// run without a shell).
enum class TWhenDone { Nothing, Quit, Command };

// [Schedule] of the settings file: Window1= and on, WhenDone= (nothing, quit, command) and
// Command=.
TSchedule ReadSchedule(const QString& settingsFile, TWhenDone* whenDone, QString* command);
bool WriteSchedule(const QString& settingsFile, const TSchedule& schedule, TWhenDone whenDone,
                   const QString& command, QString* error);
