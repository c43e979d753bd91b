// The libcurl protocol handler: every transfer of the http, https, ftp, file and other
// schemes that libcurl offers, on one libcurl multi handle per thread driven by the Qt event
// loop (socket notifiers and a timer).
#pragma once

#include "protocol.h"

#include <QStringList>

std::shared_ptr<TProtocolHandler> CreateCurlProtocolHandler();

// The schemes the handler serves: those of a fixed list of download protocols that the
// installed libcurl offers.
QStringList CurlProtocolSchemes();
