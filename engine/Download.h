// One download as every front end asks for it: a request value that says all it is to do,
// events while it runs, and exactly one outcome that says how it ended, a start that failed
// included. The engine does here what each caller would otherwise do again: the outputs
// (a folder, a file of the user's naming replaced once whole, standard output), the tries
// again for each of them with the server's Retry-After and a shared budget, -N, the line that
// says why it failed and the class of the failure, and the rate.
#pragma once

#include "ChecksumFile.h"
#include "Failures.h"
#include "Metalink.h"
#include "Statistics.h"
#include "results.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class TBSCB;
struct TMirrorPlan;
class TOutputFile;
class TUrlDownload;

struct TDownloadRequest {
    QString Url;

    // Where the bytes go: a file of the address's (or the server's, or Name's) name in
    // Folder, resumed through its mark; the file File, replaced only once the new data are
    // whole and synced (a device or a FIFO written into as it is); or standard output.
    enum class TOutput { Folder, File, StandardOutput };
    TOutput Output = TOutput::Folder;
    QString Folder;
    QString Name;                  // Folder: a name of the caller's, over the others
    QString File;                  // File
    bool ContinueUnmarked = false; // Folder: a file of the name without a mark is resumed
    // Folder: a finished file of the address's name is asked for with If-Modified-Since and
    // kept when the server has nothing newer; a newer version takes its place once whole, and
    // the saved file takes the server's Last-Modified.
    bool Timestamping = false;
    bool Sync = false; // a saved file is on the disk before it is called saved

    // The request.
    QString Method; // GET, POST, PUT or another verb; empty: GET, or POST with a body
    QString Body;
    QString UploadFile;
    QStringList Headers; // "Name: value" lines
    QString User, Password;
    int64_t RangeBegin = 0, RangeEnd = 0; // RangeEnd 0: to the end
    QString UserAgent;
    bool UserAgentWhole = false; // the agent text without the component's prefix
    QString ProxyHost;
    int ProxyPort = 0;
    bool Insecure = false; // certificate problems are accepted (the user's -k)
    // A certificate problem of this key's server accepted ("sha256//BASE64" of the key the
    // user saw): that key only.
    QString AcceptedKey;
    QString Checksum; // "sha-256=HEX": the digest the saved data must have
    // A checksum file's digest for the saved file's name, which the saved data must have;
    // with ChecksumsRequired a name it does not list fails the download.
    std::shared_ptr<const TChecksumFile> Checksums;
    bool ChecksumsRequired = false;
    TMetalinkMirrors Metalink; // a Metalink's file: its mirrors and what they must give

    // Limits and tries.
    int32_t Connections = 1;
    int64_t MaxSpeed = 0;   // bytes a second; 0: no limit of its own
    int32_t StallMs = 0;    // less than StallSpeed bytes a second for this long is a stall
    int32_t StallSpeed = 0; // 0: only a stall that brings nothing
    int32_t Retries = 0;    // further tries of a failure that may pass
    int32_t RetryDelayMs = 1000;
    int64_t RetryMaxWaitMs = int64_t(3600) * 1000;
    bool RetryRefused = true; // a refused connection may pass
    // What the retries of all the downloads that share it may still wait, in ms.
    std::shared_ptr<std::atomic<int64_t>> RetryBudget;
};

struct TDownloadProgress {
    uint64_t Done = 0;  // bytes of the file so far, a resumed one's first part included
    uint64_t Total = 0; // of the whole, 0 while unknown
    double Rate = 0;    // bytes a second over the last moments, all connections together
    QString Name;       // the file's name, once known
};

struct TDownloadRetry {
    HRESULT Failure = S_OK;
    int Next = 0, Tries = 0; // the try about to be made, of how many at most
    int64_t DelayMs = 0;
    QString Reason;      // why the last one failed
    QString Mirror;      // the next mirror, tried at once in the failed one's place; else empty
    bool InTurn = false; // Mirror is the first of all, tried one at a time from now on
};

struct TDownloadOutcome {
    bool Saved = false;
    bool Unchanged = false; // -N: nothing newer; the file stays as it was (Saved too)
    QString Path;           // the file saved or left as it was; empty for standard output
    uint64_t Bytes = 0;     // of the file, a resumed one's first part included
    HRESULT Result = S_OK;
    TFailureClass Class = fcNone;
    bool Transient = false; // a failure that may pass (a cut connection, a 503)
    QString Reason;         // the line that says why it failed
    QString ContentType;    // a saved file's, as the server said it (its media type)
    QString Partial;        // a file that stays marked for the next try of the address
    int64_t PartialBytes = 0;
};

// Whether the file at path is an unfinished download of that address: it carries the
// address's own mark, written by this user on that very file.
bool IsUnfinishedDownloadOf(const QString& path, const QString& url);
// Deletes a download's file and the mark it may carry (a hidden mark file beside it too),
// or moves it to the desktop's trash (the freedesktop trash), where it can be taken back;
// false when the file stays.
bool DeleteDownloadedFile(const QString& path, bool toTrash = false);

class TDownload {
public:
    explicit TDownload(TDownloadRequest request);
    // A running download is cancelled; no event comes from a download being destroyed.
    ~TDownload();
    TDownload(const TDownload&) = delete;
    TDownload& operator=(const TDownload&) = delete;

    // Starts it; every event, the end among them, comes from the event loop afterwards.
    void Start();
    // Ends it as soon as it can, with E_ABORT (also a wait for another try).
    void Cancel();
    // The most bytes a second from now on, for the try that runs and those to come.
    void SetMaxSpeed(int64_t bytesPerSecond);
    const TDownloadRequest& Request() const { return FRequest; }
    // The rate and the bytes so far, looked at now (also while nothing is handed on).
    TDownloadProgress Progress();

    std::function<void(const TDownloadProgress&)> OnProgress;
    std::function<void(const QString& path)> OnFile; // the file it writes, once named
    std::function<void(const QString& name, int64_t at)> OnResume;
    std::function<void(const TDownloadRetry&)> OnRetry;
    // Every byte is in; the file is being closed, checked and unmarked. Not told for the
    // standard output: the next download's bytes may go there only after this one's end.
    std::function<void()> OnAllBytes;
    std::function<void(const TDownloadOutcome&)> OnEnd; // exactly once

private:
    void Configure();
    void StartTry();
    void Connect();
    void Ended(HRESULT result, bool completed);
    bool RetryIntoFile(HRESULT result);
    TDownloadOutcome OutcomeOf(HRESULT result, bool completed);
    void End(const TDownloadOutcome& outcome);
    QString ProxyText() const;

    TDownloadRequest FRequest;
    std::unique_ptr<TUrlDownload> FComponent;
    std::unique_ptr<TOutputFile> FOutput;
    TBSCB* FJob = nullptr;
    int FRetries = 0; // tries of an output file made again so far
    bool FWriteFailed = false;
    bool FEnded = false;
    bool FCancelled = false;
    QString FTriedFile; // the file the last try wrote into, in the folder
    // The next mirror after a failure, anew; false when there is none to try.
    bool NextMirror(const TDownloadOutcome& failed);
    // Credentials and extra header lines only for an address of the origin they are for.
    void KeepSecretsToTheirOrigin();
    // Whether the pieces come from every mirror at once (else from one after another).
    bool FromAllMirrors() const { return FRequest.Metalink.Given && FRequest.Metalink.Size > 0; }
    // The places and piece digests the binding fetches from, with the resource's validator.
    std::shared_ptr<const TMirrorPlan> MirrorPlan() const;
    // After the file's digest failed with pieces from all mirrors: the mirrors one at a time,
    // from the first; false when that is not the way.
    bool OneMirrorAtATime(const TDownloadOutcome& failed);
    std::shared_ptr<const TMirrorPlan> FMirrorPlan; // made for the first try, kept for the next
    QString FExisting;                              // -N: the finished file of the name
    QString FLastModified;                          // -N: the answer's
    QString FErrorText, FLastStatus;
    TDownloadProgress FProgress;
    TRateSampler FRate;
    QObject FContext; // of what is told from the event loop: nothing comes once it is freed
    std::unique_ptr<QTimer> FRetryWait; // a file of the user's naming: the pause before it
                                        // starts over (made for the first)
};
