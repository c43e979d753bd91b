// One download of the list: what the list file keeps of it and what the list shows.
#pragma once

#include "Metalink.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>

enum class TEntryState {
    Waiting,     // queued; starts when a place is free
    Downloading, // a job runs
    Paused,      // stopped by the user; its partial file keeps its mark
    Done,        // saved whole
    Failed,      // ended with Reason
    FileMissing, // saved once, but the file is no longer there
};

// What one download asks beyond the list's own settings (a remote client's options).
struct TEntryOptions {
    QString Name;        // the file's name, over the address's and the server's
    QStringList Headers; // "Name: value" lines: they may carry a login or cookies, so they
                         // stay in memory and are never written to the list file
    QString UserAgent;
    int Connections = 0;       // 0: the list's
    QString Checksum;          // "sha-256=HEX": what the saved file must hash to
    QString Proxy;             // "host:port"
    QDateTime StartAt;         // it waits until then (UTC); invalid: it starts when its turn comes
    QString Category;          // its category's name; empty: none
    TMetalinkMirrors Metalink; // a Metalink's file: its mirrors and what they must give
    // A login the user gave for this download when its server asked: in memory only, never
    // written to the list file.
    QString User, Password;
};

struct TDownloadEntry {
    uint64_t Id = 0; // unique within the list, never reused while it runs
    // Its name for remote clients: random, unique within the list, kept across restarts.
    uint64_t Gid = 0;
    QString Url;          // as given, password included (the list file is the user's own)
    QString Folder;       // where the file goes
    QString FileName;     // the name it is saved under, once known
    int64_t Size = -1;    // the whole length; -1 while unknown
    int64_t Received = 0; // bytes in the file
    TEntryState State = TEntryState::Waiting;
    QString Reason;         // why it failed
    int32_t Result = 0;     // and the engine's result for it (0 while it has not failed)
    QDateTime Added;        // when it joined the list, in UTC
    int64_t SpeedLimit = 0; // KiB a second for this download; 0 for none of its own
    // The file this download made (device, inode, birth time): the only one it may delete.
    QByteArray Identity;
    TEntryOptions Options;
    // Its folder or name is none the list may use (a list file written by someone else):
    // it stays failed, never downloads and never deletes. Judged at each load, never kept.
    bool Refused = false;
    // Where it stands in the list file's order (the list's own, rising along the list; gaps
    // are left where entries went).
    int64_t Position = 0;
    // Shown while it runs, never kept.
    double Speed = 0;                  // bytes a second
    int64_t SecondsLeft = -1;          // -1 while unknown
    QDateTime RetryAt;                 // a try that failed: when the next begins (UTC)
    int RetryNext = 0, RetryTries = 0; // which try that is, of how many
    QDateTime LastBytesAt;             // when bytes last came (UTC)
    QString WaitsForHost;              // waiting: the host it waits a free connection to

    bool Unfinished() const {
        return State == TEntryState::Waiting || State == TEntryState::Downloading ||
               State == TEntryState::Paused;
    }
    // The file's path; empty while it has no name.
    QString FilePath() const;
    // How much is there, from 0 to 1 (1 once saved); -1 while the size is not known.
    double Fraction() const {
        if (State == TEntryState::Done)
            return 1.0;
        return Size > 0 ? std::min(1.0, double(Received) / double(Size)) : -1.0;
    }
};

// The state's word as the list shows it ("ожидает", ...), with the reason of a failure; a
// running one waiting for its next try, or getting no bytes for a while, says so.
QString StateText(const TDownloadEntry& entry,
                  const QDateTime& now = QDateTime::currentDateTimeUtc());
// A running download with no bytes for this long reads as stalled.
constexpr int64_t kStalledAfterMs = 15000;
// Why a failed download failed, in the windows' language ("Не удалось подключиться к
// 127.0.0.1, порт 1: соединение отвергнуто"), from its result and address; the engine's own
// words (kept in the list file, printed by velodrop-get) where no translation fits.
QString ReasonText(const TDownloadEntry& entry);
// The name a list shows: the file's, else the last part of the address.
QString DisplayName(const TDownloadEntry& entry);
// 1.5 MiB, 12 B: the list's sizes, in binary units.
QString ShortSize(int64_t bytes);
