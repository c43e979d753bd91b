#include "Headless.h"

#include "DownloadList.h"
#include "ListSettings.h"

#include <QObject>

#include <cstdio>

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
    ApplyListSettings(settingsFile, *List, moreFolders);
    List->Load();
}

THeadless::~THeadless() = default;

void THeadless::Open(const QStringList& urls) {
    List->Add(urls); // a refused one is said through Logged
}
