/*
 * Turns schedule lines such as "Fri 22:00-06:00 paused" into TScheduleWindow and back, finds the
 * window in force at a local time, and reads or writes the [Schedule] section. NextChange asks At
 * for minute after minute, and At asks Holds for each window. ParseScheduleWindow and
 * ScheduleWindowText must stay in step, since WriteSchedule stores what the second prints and
 * ReadSchedule parses it with the first. Days are bits, 0 for Monday to 6 for Sunday, in the order
 * of kDays.
 */
#include "Schedule.h"

#include "inifile.h"

#include <QRegularExpression>

namespace {

const QString kSection = QStringLiteral("Schedule");
const QStringList kDays = {QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"),
                           QStringLiteral("thu"), QStringLiteral("fri"), QStringLiteral("sat"),
                           QStringLiteral("sun")};

// Minutes since midnight of "HH:MM" (24:00 is the day's end); -1 for none.
int MinutesOf(const QString& text) {
    static const QRegularExpression kTime(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch m = kTime.match(text);
    if (!m.hasMatch())
        return -1;
    const int hours = m.captured(1).toInt(), minutes = m.captured(2).toInt();
    // 24:00 passes and gives 1440, whereas 24:01 and 12:60 are refused.
    if (minutes > 59 || hours > 24 || (hours == 24 && minutes != 0))
        return -1;
    return hours * 60 + minutes;
}

int MinutesOf(const QTime& t) {
    return t.hour() * 60 + t.minute();
}

bool Holds(const TScheduleWindow& w, int day, int minute) {
    // A Friday window 22:00-06:00 has from 1320 and to 360: Friday 23:00 (1380) matches by today's
    // bit, Saturday 05:00 (300) by yesterday's. Equal ends take the same way, so 00:00-00:00
    // covers its whole day and nothing of the next.
    const int from = MinutesOf(w.From), to = MinutesOf(w.To);
    const bool today = w.Days & (1u << day);
    const bool yesterday = w.Days & (1u << ((day + 6) % 7));
    if (to > from)
        return today && minute >= from && minute < to;
    // Through midnight: the evening of its day, and the morning after.
    return (today && minute >= from) || (yesterday && minute < to);
}

} // namespace

// Where windows overlap, the first in order wins. The pointer leads into Windows, so it is good
// only until that vector changes; it is null when no window holds.
const TScheduleWindow* TSchedule::At(const QDateTime& local) const {
    // Qt counts Monday as 1 to Sunday as 7; the day bits begin at 0.
    const int day = local.date().dayOfWeek() - 1;
    const int minute = MinutesOf(local.time());
    for (const TScheduleWindow& w : Windows)
        if (Holds(w, day, minute))
            return &w;
    return nullptr;
}

QDateTime TSchedule::NextChange(const QDateTime& local) const {
    // The windows change only on whole minutes: the first minute ahead (a week at most) where
    // the window that holds is another.
    if (Windows.empty())
        return QDateTime();
    // Cut back to the whole minute so that the steps land on whole minutes: from 21:59:30 the
    // first one tries 22:00:00.
    const QDateTime start = local.addSecs(-local.time().second()).addMSecs(-local.time().msec());
    // Windows are told apart by address, not content: passing from one to another of the same mode
    // counts as a change.
    const TScheduleWindow* now = At(local);
    for (int step = 1; step <= 7 * 24 * 60; ++step) {
        const QDateTime next = start.addSecs(60 * step);
        if (At(next) != now)
            return next;
    }
    // The schedule repeats weekly, so a week without a change means none is to come, as with a
    // single window "daily 00:00-24:00 full".
    return QDateTime();
}

// The result is built in a local w and copied out at the end, so a failure leaves *window as it
// was. error may be null, as ReadSchedule passes it.
bool ParseScheduleWindow(const QString& text, TScheduleWindow* window, QString* error) {
    const QStringList words = text.simplified().toLower().split(QLatin1Char(' '));
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(text.simplified(), why);
        return false;
    };
    if (words.size() < 3)
        return fail(QStringLiteral("days, a time span and a mode"));
    TScheduleWindow w;
    w.Days = 0;
    if (words[0] == QLatin1String("daily")) {
        w.Days = 0x7F;
    } else {
        for (const QString& part : words[0].split(QLatin1Char(','))) {
            const QStringList ends = part.split(QLatin1Char('-'));
            const int first = kDays.indexOf(ends.front());
            const int last = kDays.indexOf(ends.back());
            if (ends.size() > 2 || first < 0 || last < 0)
                return fail(QStringLiteral("days are Mon to Sun, or daily"));
            // Goes round the end of the week: Fri-Mon runs 4, 5, 6, 0 and gives the bits 0x71. A
            // single day has first equal to last, which is why the test stands after the bit is
            // set.
            for (int d = first;; d = (d + 1) % 7) {
                w.Days |= 1u << d;
                if (d == last)
                    break;
            }
        }
    }
    const QStringList span = words[1].split(QLatin1Char('-'));
    const int from = span.size() == 2 ? MinutesOf(span[0]) : -1;
    const int to = span.size() == 2 ? MinutesOf(span[1]) : -1;
    // 24:00 may end a span but not begin one.
    if (from < 0 || to < 0 || from == 24 * 60)
        return fail(QStringLiteral("a span is HH:MM-HH:MM"));
    w.From = QTime(from / 60, from % 60);
    // QTime cannot hold 24:00, so the day's end is kept as 00:00. Holds then finds to not above
    // from, and the window runs up to midnight with no minutes in the next morning.
    w.To = to == 24 * 60 ? QTime(0, 0) : QTime(to / 60, to % 60);
    if (words[2] == QLatin1String("full") && words.size() == 3) {
        w.Mode = TScheduleWindow::Full;
    } else if (words[2] == QLatin1String("paused") && words.size() == 3) {
        w.Mode = TScheduleWindow::Paused;
    } else if (words[2] == QLatin1String("limit") && words.size() == 4) {
        bool ok = false;
        w.Kib = words[3].toLongLong(&ok);
        if (!ok || w.Kib <= 0)
            return fail(QStringLiteral("a limit is KiB a second, above 0"));
        w.Mode = TScheduleWindow::Limited;
    } else {
        return fail(QStringLiteral("the mode is full, paused or limit KIB"));
    }
    *window = w;
    return true;
}

QString ScheduleWindowText(const TScheduleWindow& w) {
    QStringList days;
    // Runs do not wrap here: the bits of Fri-Mon come back as "Mon,Fri-Sun", which parses to the
    // same bits.
    for (int d = 0; d < 7; ++d) {
        if (!(w.Days & (1u << d)))
            continue;
        int last = d;
        while (last + 1 < 7 && (w.Days & (1u << (last + 1))))
            ++last;
        QString name = kDays[d];
        name[0] = name[0].toUpper();
        QString end = kDays[last];
        end[0] = end[0].toUpper();
        days << (last > d ? name + QLatin1Char('-') + end : name);
        d = last;
    }
    // A whole day is "00:00-24:00"; a span into midnight ends at "00:00".
    const QString to = w.To == QTime(0, 0) && w.From == QTime(0, 0)
                           ? QStringLiteral("24:00")
                           : w.To.toString(QStringLiteral("HH:mm"));
    const QString mode = w.Mode == TScheduleWindow::Full ? QStringLiteral("full")
                         : w.Mode == TScheduleWindow::Paused
                             ? QStringLiteral("paused")
                             : QStringLiteral("limit %1").arg(w.Kib);
    return QStringLiteral("%1 %2-%3 %4")
        .arg(w.Days == 0x7F ? QStringLiteral("daily") : days.join(QLatin1Char(',')),
             w.From.toString(QStringLiteral("HH:mm")), to, mode);
}

TSchedule ReadSchedule(const QString& settingsFile, TWhenDone* whenDone, QString* command) {
    const TIniFile ini(settingsFile);
    TSchedule schedule;
    for (int i = 1;; ++i) {
        const QString text = ini.ReadString(kSection, QStringLiteral("Window%1").arg(i), QString());
        // The first missing number ends the list, so Window3 is not read without Window2. A line
        // that does not parse is passed over, and those after it still count.
        if (text.isEmpty())
            break;
        TScheduleWindow w;
        if (ParseScheduleWindow(text, &w, nullptr))
            schedule.Windows.push_back(w);
    }
    const QString when = ini.ReadString(kSection, QStringLiteral("WhenDone"), QString()).toLower();
    *whenDone = when == QLatin1String("quit")      ? TWhenDone::Quit
                : when == QLatin1String("command") ? TWhenDone::Command
                                                   : TWhenDone::Nothing;
    *command = ini.ReadString(kSection, QStringLiteral("Command"), QString());
    return schedule;
}

bool WriteSchedule(const QString& settingsFile, const TSchedule& schedule, TWhenDone whenDone,
                   const QString& command, QString* error) {
    // In one write: a full disk keeps the schedule there was.
    TIniFile::TSection section{kSection, {}};
    // Numbered from 1 without gaps, because ReadSchedule stops at the first missing number.
    for (size_t i = 0; i < schedule.Windows.size(); ++i)
        section.Keys.emplace_back(QStringLiteral("Window%1").arg(i + 1),
                                  ScheduleWindowText(schedule.Windows[i]));
    section.Keys.emplace_back(QStringLiteral("WhenDone"),
                              whenDone == TWhenDone::Quit      ? QStringLiteral("quit")
                              : whenDone == TWhenDone::Command ? QStringLiteral("command")
                                                               : QStringLiteral("nothing"));
    section.Keys.emplace_back(QStringLiteral("Command"), command);
    TIniFile ini(settingsFile);
    const bool ok = ini.ReplaceSections(
        [](const QString& name) { return name.compare(kSection, Qt::CaseInsensitive) == 0; },
        {section});
    if (!ok && error)
        *error = ini.LastError();
    return ok;
}
