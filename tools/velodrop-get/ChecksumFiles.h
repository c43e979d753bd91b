// The checksum file of a run (--checksum-file): read from a file or fetched from an address,
// its signature checked by Debian's gpgv against the keyring the user names, and parsed. None
// of the run's downloads begins before it holds.
#pragma once

#include "ChecksumFile.h"
#include "Options.h"

#include <memory>

// The checksum file the options name; null, with the exit code and the line that says why,
// when it cannot be had, is not signed as asked, or lists nothing.
std::shared_ptr<const TChecksumFile> LoadChecksumFile(const TOptions& options, int* code,
                                                      QString* why);
