// The cookies of every transfer of the process, in one libcurl cookie engine shared by all
// threads, so that what one answer sets the next request of that site sends (under the
// cookie rules: only to the domain and path a cookie names).
#pragma once

#include <curl/curl.h>

// The share handle that holds them; made at the first call.
CURLSH* SharedCookies();
