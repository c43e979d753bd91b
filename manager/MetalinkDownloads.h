// What a Metalink document (.meta4) stands for in the list: one download for each file it
// describes, from all its mirrors, checked against its digests.
#pragma once

#include "DownloadEntry.h"
#include "Metalink.h"

#include <utility>
#include <vector>

// Whether an address or a path names a Metalink document by its name (NAME.meta4).
bool IsMetalinkName(const QString& urlOrPath);

// Whether an answer's media type (its Content-Type) is a Metalink 4 document's.
bool IsMetalinkType(const QString& contentType);

// The downloads of the document's files: each an address (its preferred mirror) and what it
// asks beyond it. documentAddress: where the document came from, the one origin the user's
// credentials and header lines may go to (empty for a local file: none). The mirrors go by
// their priority, and of equal priority those in `country` (ISO 3166-1, lower case; the
// system's by default) first.
std::vector<std::pair<QString, TEntryOptions>> MetalinkDownloads(std::vector<TMetalinkFile> files,
                                                                 const QString& documentAddress,
                                                                 const QString& country = {});

// The country of the system's locale (ISO 3166-1, lower case); empty when it has none.
QString LocalCountry();
