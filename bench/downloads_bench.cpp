// downloads-bench: the program's windows with the list of downloads, on the offscreen
// platform.
//   downloads-bench open N FOLDER [PAGES]  a list of N downloads (nine in ten saved, their
//                                   files in FOLDER) is read and its window shown; prints the
//                                   time to the first painted window, the paint times of a
//                                   scroll through the whole list (or PAGES pages spread over
//                                   it), the peak memory of making the list and the memory
//                                   once it is open
//   downloads-bench run FOLDER URL...  all the addresses at once (Jobs=16) into FOLDER; prints
//                                   the wall time and the gaps between ticks of a 10 ms probe
//                                   timer while they run
//   downloads-bench churn N SECONDS FOLDER URL  N downloads of URL-1, URL-2, ... that fail at
//                                   once (Jobs=16), for at most SECONDS; prints the wall time,
//                                   how many failed, and the bytes the whole process wrote
//                                   (/proc/self/io: all it handed to write, and what reached
//                                   the disk)
#include "DesktopShell.h"
#include "DownloadList.h"
#include "DownloadListModel.h"
#include "Downloaddemo_U.h"
#include "DownloadsForm.h"
#include "ListFile.h"
#include "inifile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The process's largest and present resident set (/proc/self/status), in KiB.
long StatusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}
long PeakKiB() {
    return StatusKiB("VmHWM:");
}
long CurrentKiB() {
    return StatusKiB("VmRSS:");
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(double(v.size() - 1) * p)];
}

int Open(int count, const QString& folder, int pages, const QElapsedTimer& sinceStart) {
    QTemporaryDir settings;
    // Made and written, then let go: what the open takes is the program's alone.
    const QString list = settings.filePath(QStringLiteral("downloads.db"));
    {
        std::vector<TDownloadEntry> entries;
        for (int i = 0; i < count; ++i) {
            TDownloadEntry e;
            e.Id = uint64_t(i + 1);
            e.Url = QStringLiteral("http://127.0.0.1:9/files/file-%1.bin").arg(i);
            e.Folder = folder;
            e.FileName = QStringLiteral("file-%1.bin").arg(i);
            e.Added = QDateTime::currentDateTimeUtc();
            e.State = i % 10 == 9 ? TEntryState::Paused : TEntryState::Done;
            e.Size = 1000;
            e.Received = e.State == TEntryState::Done ? 1000 : 0;
            if (e.State == TEntryState::Done) {
                QFile file(e.FilePath());
                if (!file.exists() && file.open(QIODevice::WriteOnly))
                    file.write(QByteArray(1000, 'x'));
            }
            entries.push_back(e);
        }
        // The entries lie in the download folder, as the list's own do.
        TIniFile(QDir(settings.path()).filePath(QStringLiteral("Options.ini")))
            .WriteString(QStringLiteral("Settings"), QStringLiteral("DownloadDir"), folder);
        QString error;
        if (!WriteDownloadList(list, entries, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 1;
        }
    }
    // The peak of what the process took so far, to tell the open's own from it.
    const long made = PeakKiB();
    QElapsedTimer clock;
    clock.start();
    const double before = double(sinceStart.nsecsElapsed()) / 1e9;
    TDesktopShell shell(settings.path(), list);
    shell.ShowDownloads();
    // Shown, painted, and laid out to its last row (the view does that from its loop).
    QScrollBar* bar = shell.Downloads->View->verticalScrollBar();
    while (bar->maximum() == 0 && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    shell.Downloads->repaint();
    const double open = double(clock.nsecsElapsed()) / 1e9;
    const long openedPeak = CurrentKiB();
    const auto refused = std::count_if(shell.List->Entries().begin(), shell.List->Entries().end(),
                                       [](const TDownloadEntry& e) { return e.Refused; });
    if (int(shell.List->Entries().size()) != count || refused > 0) {
        std::fprintf(stderr, "downloads-bench: %zu entries read of %d, %d refused\n",
                     shell.List->Entries().size(), count, int(refused));
        return 1;
    }
    // Page by page to the end, each page painted as the screen would show it; with a number
    // of pages, that many spread evenly over the list.
    std::vector<double> frames;
    const int all = bar->maximum() / std::max(1, bar->pageStep()) + 1;
    const int step = std::max(1, bar->pageStep()) * (pages > 0 && pages < all ? all / pages : 1);
    for (int v = 0; v <= bar->maximum(); v += step) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(v);
        QApplication::processEvents();
        shell.Downloads->View->viewport()->repaint();
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
    }
    // What a change of state costs the event loop: the list handed to its writer.
    QElapsedTimer saving;
    saving.start();
    shell.List->Save();
    const double save = double(saving.nsecsElapsed()) / 1e6;
    std::printf("open %.3f start %.3f scroll99 %.2f scrollmax %.2f frames %zu save %.1f made %.1f "
                "opened %.1f\n",
                open, before, Percentile(frames, 0.99), Percentile(frames, 1.0), frames.size(),
                save, double(made) / 1024.0, double(openedPeak) / 1024.0);
    return 0;
}

int Run(const QString& folder, const QStringList& urls) {
    QTemporaryDir settings;
    TIniFile ini(QDir(settings.path()).filePath(QStringLiteral("Options.ini")));
    ini.WriteString(QStringLiteral("Settings"), QStringLiteral("DownloadDir"), folder);
    ini.WriteInteger(QStringLiteral("Settings"), QStringLiteral("Jobs"), 16);
    ini.WriteInteger(QStringLiteral("Settings"), QStringLiteral("Connections"), 1);
    TDesktopShell shell(settings.path(), QDir(settings.path()).filePath("downloads.json"));
    shell.Form1->show();
    std::vector<double> gaps;
    QElapsedTimer sinceTick, clock;
    QTimer probe;
    bool failed = false;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sinceTick.isValid() && shell.List->Running() > 0)
            gaps.push_back(double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.start();
        bool all = !shell.List->Entries().empty();
        for (const TDownloadEntry& e : shell.List->Entries()) {
            all &= e.State == TEntryState::Done || e.State == TEntryState::Failed;
            failed |= e.State == TEntryState::Failed;
        }
        if (all)
            QApplication::quit();
    });
    probe.start(10);
    double wall = 0;
    QTimer::singleShot(0, [&] {
        clock.start();
        shell.Open(urls);
    });
    QApplication::exec();
    wall = double(clock.nsecsElapsed()) / 1e9;
    if (failed) {
        std::fprintf(stderr, "downloads-bench: a download failed\n");
        return 1;
    }
    std::printf("wall %.3f gap99 %.1f gapmax %.1f ticks %zu\n", wall, Percentile(gaps, 0.99),
                Percentile(gaps, 1.0), gaps.size());
    return 0;
}

// A count of /proc/self/io ("wchar", "write_bytes"), in bytes.
double WrittenBytes(const char* key) {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith(QByteArray(key) + ':'))
            return line.mid(int(qstrlen(key)) + 1).trimmed().toDouble();
    return -1;
}

int Churn(int count, int seconds, const QString& folder, const QString& url) {
    QTemporaryDir settings;
    TIniFile ini(QDir(settings.path()).filePath(QStringLiteral("Options.ini")));
    ini.WriteString(QStringLiteral("Settings"), QStringLiteral("DownloadDir"), folder);
    ini.WriteInteger(QStringLiteral("Settings"), QStringLiteral("Jobs"), 16);
    QStringList urls;
    for (int i = 0; i < count; ++i)
        urls << QStringLiteral("%1-%2").arg(url).arg(i);
    QElapsedTimer clock;
    int failed = 0;
    {
        TDesktopShell shell(settings.path(), QDir(settings.path()).filePath("downloads.json"));
        shell.Form1->show();
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            failed = 0;
            for (const TDownloadEntry& e : shell.List->Entries())
                failed += e.State == TEntryState::Failed;
            if (failed == count || clock.elapsed() >= seconds * 1000)
                QApplication::quit();
        });
        probe.start(100);
        QTimer::singleShot(0, [&] {
            clock.start();
            shell.Open(urls);
        });
        QApplication::exec();
    } // the list is written a last time as the program ends
    std::printf("wall %.3f failed %d written %.1f disk %.1f\n", double(clock.nsecsElapsed()) / 1e9,
                failed, WrittenBytes("wchar") / 1048576.0, WrittenBytes("write_bytes") / 1048576.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velodrop"));
    const QStringList args = QApplication::arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("open"))
        return Open(args[2].toInt(), args[3], args.value(4).toInt(), sinceStart);
    if (args.size() >= 4 && args[1] == QLatin1String("run"))
        return Run(args[2], args.mid(3));
    if (args.size() >= 6 && args[1] == QLatin1String("churn"))
        return Churn(args[2].toInt(), args[3].toInt(), args[4], args[5]);
    std::fprintf(stderr, "usage: downloads-bench open N FOLDER [PAGES] | run FOLDER URL... | "
                         "churn N SECONDS FOLDER URL\n");
    return 2;
}
