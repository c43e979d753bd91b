// The one table from libcurl's results to the service's published result codes.
#pragma once

#include "results.h"

#include <curl/curl.h>

// sslVerifyResult is libcurl's CURLINFO_SSL_VERIFYRESULT of the transfer (an X.509 verify
// code), used to tell certificate problems apart.
HRESULT HResultFromCurl(CURLcode code, long sslVerifyResult = 0);

// True for the results that mean the server's certificate did not verify.
bool IsCertificateProblem(CURLcode code);
