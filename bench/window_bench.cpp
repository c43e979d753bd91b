// window-bench URL FOLDER: the real main window on the offscreen platform downloads URL into
// FOLDER; prints the wall time and the gaps between ticks of a 10 ms probe timer.
#include "Downloaddemo_U.h"
#include "UrlDownload.h"
#include "inifile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window-bench URL FOLDER\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velodrop"));
    QTemporaryDir settings;
    TForm1 form(settings.path());
    form.UrlDownload1->SetDownloadDir(QString::fromLocal8Bit(argv[2]));
    {
        // As after an earlier session in that folder: the settings hold what the window
        // writes at exit, so its exit measures no first-time write of them.
        TIniFile ini(QDir(settings.path()).filePath(QStringLiteral("Options.ini")));
        ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("Left"), form.x());
        ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("Top"), form.y());
        ini.WriteString(QStringLiteral("Settings"), QStringLiteral("DownloadDir"),
                        form.UrlDownload1->DownloadDir());
    }
    form.UrlAddress1->setText(QString::fromLocal8Bit(argv[1]));
    form.show();

    std::vector<double> gaps;
    QElapsedTimer sinceTick;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sinceTick.isValid() && form.UrlDownload1->Busy())
            gaps.push_back(double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.start();
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    probe.start(10);

    double wall = 0;
    QTimer::singleShot(0, [&] {
        QElapsedTimer clock;
        clock.start();
        form.btnStart2Click(); // the whole download runs inside
        wall = double(clock.nsecsElapsed()) / 1e9;
        form.close();
        app.quit();
    });
    app.exec();
    std::sort(gaps.begin(), gaps.end());
    const double p99 = gaps.empty() ? 0 : gaps[size_t(double(gaps.size() - 1) * 0.99)];
    const double max = gaps.empty() ? 0 : gaps.back();
    std::printf("wall %.3f gap99 %.1f gapmax %.1f ticks %zu\n", wall, p99, max, gaps.size());
    return 0;
}
