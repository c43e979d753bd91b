// What velodrop-get asks of one download of its run, from its command line.
#pragma once

#include "Download.h"
#include "Options.h"

TDownloadRequest RequestFor(const TOptions& options, const QString& url);
