// THeadless: Velodrop without windows, for a server or a session without a display. The
// list of downloads with its file, the application's interface on the session bus where
// there is one, and what is handed over joins the list.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class TDownloadList;

class THeadless {
public:
    // moreFolders: folders besides the chosen ones that the list's entries may name.
    THeadless(const QString& settingsFile, const QString& listFile,
              const QStringList& moreFolders = QStringList());
    // Writes the list: unfinished downloads resume at the next start.
    ~THeadless();
    THeadless(const THeadless&) = delete;
    THeadless& operator=(const THeadless&) = delete;

    // Addresses from the command line or handed over: each joins the list (refused ones are
    // said on stderr).
    void Open(const QStringList& urls);

    std::unique_ptr<TDownloadList> List;
};
