#include "Request.h"

#include <QCoreApplication>

TDownloadRequest RequestFor(const TOptions& o, const QString& url) {
    TDownloadRequest r;
    r.Url = url;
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
