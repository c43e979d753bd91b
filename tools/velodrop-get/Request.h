// What velodrop-get asks of one download of its run, from its command line.
#pragma once

#include "Download.h"
#include "Options.h"

TDownloadRequest RequestFor(const TOptions& options, const QString& url);

// Whether a file the run needs is named by an address (else it is a local file).
bool IsAddress(const QString& where);
// The file at `where` fetched into `folder` when it is an address (as the run's downloads are,
// over its options; at most 16 MiB), else the local file itself; its path, or empty with the
// exit code and why.
QString FetchForRun(const TOptions& options, const QString& where, const QString& folder, int* code,
                    QString* why);
