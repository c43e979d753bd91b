// What every test program does before its first test: requests go to 127.0.0.1 directly and
// trust the system's certificate authorities only, whatever the environment says.
#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

inline void ClearNetworkEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                             "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                             "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"})
        qunsetenv(name);
}

// What the code under test keeps for later (the cache) goes to a folder of this run, not the
// user's; the folder lives as long as `dir`.
inline void KeepCacheIn(const QTemporaryDir& dir) {
    qputenv("XDG_CACHE_HOME", dir.path().toLocal8Bit());
}
