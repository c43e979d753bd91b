// The exit codes of velodrop-get, one a class of failure; a run ends with the highest that
// occurred.
#pragma once

#include "Failures.h"
#include "results.h"

#include <cstdint>

enum TExitCode : int {
    ecSaved = 0,
    ecGeneric = 1,
    ecUsage = 2,
    ecLocalFile = 3,
    ecNetwork = 4,
    ecTls = 5,
    ecAuthentication = 6,
    ecProtocol = 7,
    ecServerRefusal = 8,
    ecDigest = 9,
    ecInterrupted = 130,
};

// The class of a download's result, as its code.
inline TExitCode ExitCodeOf(HRESULT result) {
    return TExitCode(FailureClassOf(result));
}

// The text --help gives for the codes.
const char* ExitCodeHelp();
