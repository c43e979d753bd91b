// The system's own message texts for result codes, standing in for FormatMessage, and the
// result codes of the C library's errors.
#pragma once

#include "results.h"

#include <QString>

// The system's text for a code; empty when the system has none.
QString SystemMessageText(HRESULT code);

// The result code for an errno value: the matching Windows error in FACILITY_WIN32 where one
// exists, else a code whose text is the C library's own message.
HRESULT HResultFromErrno(int error);
