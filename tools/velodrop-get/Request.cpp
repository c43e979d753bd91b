/*
 * Turns the command line's options into the request of a single download, and fetches a file the
 * run needs beforehand by the same route. RequestFor is a plain mapping from options to request.
 * FetchForRun builds on it: it strips what belongs to the run's own downloads from a copy of the
 * options, runs one transfer to its end in a local event loop, and hands back a path or an exit
 * code with a reason.
 */
#include "Request.h"

#include "ExitCodes.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace {

// A file the run needs before its downloads (a checksum file, a Metalink): more is none.
constexpr qint64 kMostFetched = 16 << 20;

} // namespace

TDownloadRequest RequestFor(const TOptions& o, const QString& url) {
    TDownloadRequest r;
    r.Url = url;
    // Standard output wins over a named file, and a named file over the folder. The folder, file
    // and name are copied below whatever the choice, so r.Output decides between them.
    r.Output = o.ToStdout                ? TDownloadRequest::TOutput::StandardOutput
               : !o.OutputFile.isEmpty() ? TDownloadRequest::TOutput::File
                                         : TDownloadRequest::TOutput::Folder;
    r.Folder = o.Folder;
    r.File = o.OutputFile;
    r.Name = o.TargetName;
    r.ContinueUnmarked = o.Continue;
    r.Timestamping = o.Timestamping;
    r.Sync = o.Fsync;
    r.Method = o.Method;
    r.Body = o.Data;
    r.UploadFile = o.UploadFile;
    r.Headers = o.Headers;
    if (!o.Referer.isEmpty())
        r.Headers << QStringLiteral("Referer: ") + o.Referer;
    r.User = o.User;
    r.Password = o.Password;
    r.RangeBegin = o.RangeBegin;
    r.RangeEnd = o.RangeEnd;
    r.UserAgent = !o.UserAgent.isEmpty()
                      ? o.UserAgent
                      : QStringLiteral("velodrop-get/") + QCoreApplication::applicationVersion();
    r.UserAgentWhole = true; // an honest name, not a browser's
    r.ProxyHost = o.ProxyHost;
    r.ProxyPort = o.ProxyPort;
    r.Insecure = o.Insecure; // asked for on the command line, for this run only
    r.Checksum = o.Checksum;
    r.Checksums = o.Checksums;
    r.ChecksumsRequired = o.ChecksumRequired;
    r.Connections = o.Connections;
    r.StallMs = o.TimeOut;
    r.Retries = o.Retries;
    r.RetryDelayMs = o.RetryDelayMs;
    r.RetryMaxWaitMs = o.RetryMaxWaitMs;
    r.RetryRefused = o.RetryConnRefused;
    return r;
}

bool IsAddress(const QString& where) {
    return where.contains(QLatin1String("://"));
}

QString FetchForRun(const TOptions& o, const QString& where, const QString& folder, int* code,
                    QString* why) {
    if (!IsAddress(where))
        return where;
    // Works on a copy, so the caller's options keep their output, name and checksum for the real
    // downloads.
    TOptions one = o;
    one.OutputFile.clear();
    one.ToStdout = false;
    one.TargetName.clear();
    one.Checksum.clear();
    one.Timestamping = false;
    one.Continue = false;
    TDownloadRequest request = RequestFor(one, where);
    // Must come after RequestFor, which has filled in the run's own folder, method, body and
    // range.
    request.Folder = folder;
    request.Method.clear();
    request.Body.clear();
    request.UploadFile.clear();
    request.RangeBegin = request.RangeEnd = 0;
    TDownload download(request);
    TDownloadOutcome outcome;
    QEventLoop loop;
    // Exactly 16 MiB still passes; one byte more cancels. The function goes on waiting for OnEnd
    // even then.
    download.OnProgress = [&](const TDownloadProgress& p) {
        if (p.Done > uint64_t(kMostFetched))
            download.Cancel(); // no list of lines is that long
    };
    download.OnEnd = [&](const TDownloadOutcome& end) {
        outcome = end;
        loop.quit();
    };
    // Blocks here until OnEnd quits the loop, so outcome is filled in before it is read.
    download.Start();
    loop.exec();
    if (!outcome.Saved) {
        *code = outcome.Class == fcNone ? ecGeneric : int(outcome.Class);
        *why = QStringLiteral("%1: %2").arg(
            where, outcome.Reason.isEmpty() ? QStringLiteral("more than 16 MiB") : outcome.Reason);
        return QString();
    }
    return outcome.Path;
}
