/*
 * Runs a download list from the event loop, with its log and save problems on stderr and the
 * scheduled action started when its work ends. Handlers and settings are in place before the list
 * loads, so nothing it reports while loading is missed.
 */
#include "Headless.h"

#include "DownloadList.h"
#include "ListSettings.h"

#include <QCoreApplication>
#include <QObject>

#include <cstdio>
#include <memory>

THeadless::THeadless(const QString& settingsFile, const QString& listFile,
                     const QStringList& moreFolders)
    : List(std::make_unique<TDownloadList>(listFile)) {
    QObject::connect(List.get(), &TDownloadList::Logged, List.get(), [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    });
    QObject::connect(List.get(), &TDownloadList::SaveProblem, List.get(), [](const QString& why) {
        std::fprintf(stderr, "velodrop: the list is not saved: %s\n",
                     why.toLocal8Bit().constData());
    });
    List->Configure = [](TDownloadRequest& r) { r.UserAgent = QStringLiteral("Velodrop"); };
    List->SetFollowMetalinks(true);
    ApplyListSettings(settingsFile, *List, moreFolders);
    // The last of the list's work ended: what the schedule says is done then.
    auto whenDone = std::make_shared<std::pair<TWhenDone, QString>>();
    // Read once, at start; the pair is shared because the handlers below outlive this constructor.
    ReadSchedule(settingsFile, &whenDone->first, &whenDone->second);
    TDownloadList* list = List.get();
    QObject::connect(list, &TDownloadList::Finished, list, [list, whenDone] {
        // Queued, so the action runs after the list has returned from emitting Finished; a list
        // destroyed first takes the pending call with it.
        QMetaObject::invokeMethod(
            list,
            [list, whenDone] {
                WhenListDone(*list, whenDone->first, whenDone->second,
                             [] { QCoreApplication::quit(); });
            },
            Qt::QueuedConnection);
    });
    List->Load();
}

// Defined here because unique_ptr needs the complete TDownloadList to delete it, and the header
// only declares that.
THeadless::~THeadless() = default;

void THeadless::Open(const QStringList& urls) {
    List->Add(urls); // a refused one is said through Logged
}
