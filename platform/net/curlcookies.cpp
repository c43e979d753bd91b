#include "curlcookies.h"

#include "curlmulti.h"
#include "wininet.h"

#include <QFile>

#include <mutex>

namespace {

// libcurl locks the share for each use from any thread; one lock for each kind of data.
std::mutex gLocks[CURL_LOCK_DATA_LAST];

void Lock(CURL*, curl_lock_data data, curl_lock_access, void*) {
    gLocks[data].lock();
}

void Unlock(CURL*, curl_lock_data data, void*) {
    gLocks[data].unlock();
}

struct TShare {
    TShare() : Handle(curl_share_init()) {
        curl_share_setopt(Handle, CURLSHOPT_LOCKFUNC, &Lock);
        curl_share_setopt(Handle, CURLSHOPT_UNLOCKFUNC, &Unlock);
        curl_share_setopt(Handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~TShare() { curl_share_cleanup(Handle); }
    CURLSH* Handle;
};

} // namespace

CURLSH* SharedCookies() {
    InitCurlOnce();
    static TShare share;
    return share.Handle;
}

bool SaveCookies(const QString& file, QString* error) {
    // A handle of its own writes the shared jar once, at the end, instead of each transfer
    // writing it as it ends.
    CURL* easy = curl_easy_init();
    if (!easy) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    curl_easy_setopt(easy, CURLOPT_SHARE, SharedCookies());
    curl_easy_setopt(easy, CURLOPT_COOKIEJAR, QFile::encodeName(file).constData());
    const CURLcode result = curl_easy_setopt(easy, CURLOPT_COOKIELIST, "FLUSH");
    curl_easy_cleanup(easy);
    if (result != CURLE_OK) {
        *error = QString::fromUtf8(curl_easy_strerror(result));
        return false;
    }
    // libcurl says nothing of a jar it could not write.
    if (!QFile::exists(file)) {
        *error = QStringLiteral("the file was not written");
        return false;
    }
    return true;
}
