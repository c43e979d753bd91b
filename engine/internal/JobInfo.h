// The settings a download job is created with: a copy of its component's, which the job owns
// and reads instead of the component's properties.
#pragma once

#include "ChecksumFile.h"
#include "Digests.h"
#include "classes.h"
#include "urlmon.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class TUrlDownload;

// The settings a job is created with; a copy the job owns. What the job still reads live from
// its component, as its design says: CancelRequested, DownloadMethod (at the start of the
// binding and at the response), DownloadDir with EnsureDownloadDir (at the response),
// UserAgentText (at the request), the event slots and the job count.
struct TInfo {
    TUrlDownload* Owner = nullptr;
    QString URL;
    int32_t TimeOut = 0;
    QString FileName;
    QString FileExt;
    QString DownloadDir;
    QString PostData;
    QString PutFileName;
    TStrings AdditionalHeaders;
    QString Password;
    QString UserName;
    QString CustomVerb;
    QString ExtraInfo;
    QString SecurityDescriptor;
    QString UserAgent;
    TDigestList ExpectedDigests; // the user's; the saved file must give each
    // A checksum file's digests, by the saved file's name; with ChecksumsRequired a name it
    // does not list fails.
    std::shared_ptr<const TChecksumFile> Checksums;
    bool ChecksumsRequired = false;
    bool ContinueUnmarked = false; // a file of the name without a mark counts as unfinished
    bool NameGiven = false;        // FileName was asked for: the server's name does not count
    int32_t Connections = 1;       // the most a download opens, for pieces of one resource
    int64_t MaxSpeed = 0;          // bytes a second this download receives; 0: no limit
    QString PinnedPublicKey;       // the one key whose certificate is accepted
    std::shared_ptr<const TMirrorPlan> Mirrors; // the places its pieces come from; null: URL
    int32_t MinSpeed = 0;      // fewer bytes a second over TimeOut is a stall; 0: none
    bool SyncSaved = false;    // a saved file is on the disk before it is called saved
    int32_t Retries = 0;       // further tries after a failure that may pass
    int32_t RetryDelay = 1000; // ms before the first of them, doubled for each next
    int64_t RetryMaxWait = int64_t(3600) * 1000; // ms one wait before a retry may take at most
    bool RetryRefused = true;                    // a refused connection is worth another try
    // What the retries of all downloads sharing it may still wait, in ms; null: no bound.
    std::shared_ptr<std::atomic<int64_t>> RetryBudget;
    int64_t ResumeOffset = 0;
    int64_t RangeEnd = 0;
    bool InheritHandle = false; // the security attributes let a child process inherit them
    uint32_t BindVerb = 0;
    uint32_t BindFlags = 0;
    uint32_t BindInfoFlags = 0;
    uint32_t CodePage = 0;
};
