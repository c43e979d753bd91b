// The Metalink documents (.meta4) a run is given among its addresses: each is read (fetched
// first when it is an address) and stands for the files it describes, each a download from
// its mirrors in turn, checked against its digest.
#pragma once

#include "DownloadEntry.h"
#include "Options.h"

#include <utility>
#include <vector>

// The downloads of the documents among the options' addresses (those leave the addresses);
// false, with the exit code and why, when one cannot be had or describes nothing to fetch.
bool ExpandMetalinks(TOptions* options, std::vector<std::pair<QString, TEntryOptions>>* files,
                     int* code, QString* why);
