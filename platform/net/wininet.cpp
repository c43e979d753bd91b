/*
 * Splits URLs through the shared libcurl parser and holds the process-wide proxy, certificate,
 * limit and header trace settings. Setters and getters meet at one mutex, and the getters return
 * copies, so a caller works on a snapshot that later changes don't touch. An Internet handle
 * carries no settings: options set through any handle apply to the whole process.
 */
#include "wininet.h"

#include "parsedurl.h"

#include <QMutex>
#include <curl/curl.h>

namespace {

// One part of a parsed URL; false when libcurl cannot give it (an absent part is empty).
bool Part(TParsedUrl& u, CURLUPart part, unsigned flags, QString* out) {
    const CURLUcode rc = u.Part(part, flags, out);
    // The accepted codes all mean an absent part, so a file URL without a host or an address
    // without a user still splits.
    return rc == CURLUE_OK || rc == CURLUE_NO_USER || rc == CURLUE_NO_PASSWORD ||
           rc == CURLUE_NO_QUERY || rc == CURLUE_NO_FRAGMENT || rc == CURLUE_NO_HOST;
}

} // namespace

// The parts are written as they are read and measured last, so on false the caller may find some
// or all of them overwritten.
bool InternetCrackUrl(const QString& url, unsigned flags, URL_COMPONENTS* parts) {
    const std::shared_ptr<TParsedUrl> u = TParsedUrl::Of(url);
    const unsigned decode = (flags & ICU_DECODE) ? CURLU_URLDECODE : 0;
    QString query, fragment;
    const bool ok = u->Valid() && Part(*u, CURLUPART_SCHEME, 0, &parts->Scheme) &&
                    Part(*u, CURLUPART_HOST, decode, &parts->HostName) &&
                    Part(*u, CURLUPART_USER, decode, &parts->UserName) &&
                    Part(*u, CURLUPART_PASSWORD, decode, &parts->Password) &&
                    Part(*u, CURLUPART_PATH, decode, &parts->UrlPath) &&
                    Part(*u, CURLUPART_QUERY, 0, &query) &&
                    Part(*u, CURLUPART_FRAGMENT, 0, &fragment);
    if (!ok)
        return false;
    parts->ExtraInfo.clear();
    if (!query.isEmpty())
        parts->ExtraInfo += QLatin1Char('?') + query;
    if (!fragment.isEmpty())
        parts->ExtraInfo += QLatin1Char('#') + fragment;
    // Sizes are counted after decoding: "%20" takes one character with ICU_DECODE and three
    // without. A path of exactly 2048 characters still fits the default capacity.
    return parts->Scheme.size() <= parts->SchemeLength &&
           parts->HostName.size() <= parts->HostNameLength &&
           parts->UserName.size() <= parts->UserNameLength &&
           parts->Password.size() <= parts->PasswordLength &&
           parts->UrlPath.size() <= parts->UrlPathLength &&
           parts->ExtraInfo.size() <= parts->ExtraInfoLength;
}

struct TInternetHandle {
    QString Agent;
};

namespace {
QMutex gSettingsLock;
TInternetSettings gSettings;
} // namespace

HINTERNET InternetOpen(const QString& agent, DWORD accessType, const QString& proxy,
                       const QString& bypass, DWORD flags) {
    (void)accessType;
    (void)proxy;
    (void)bypass;
    (void)flags;
    // The caller owns the handle and gives it back through InternetCloseHandle.
    return new TInternetHandle{agent};
}

bool InternetSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length) {
    if (!handle)
        return false;
    if (option == INTERNET_OPTION_REFRESH)
        return true;
    if (option != INTERNET_OPTION_PER_CONNECTION_OPTION || !buffer || length < 20)
        return false;
    const auto* list = static_cast<const INTERNET_PER_CONN_OPTION_LIST*>(buffer);
    // One lock spans the whole list, so no reader sees new flags beside the old proxy server.
    // Settings the list doesn't name keep their values, unknown options are skipped, and of
    // duplicates the last one wins.
    QMutexLocker locker(&gSettingsLock);
    for (DWORD i = 0; i < list->dwOptionCount; ++i) {
        const INTERNET_PER_CONN_OPTION& o = list->pOptions[i];
        if (o.dwOption == INTERNET_PER_CONN_FLAGS)
            gSettings.Flags = o.dwValue;
        else if (o.dwOption == INTERNET_PER_CONN_PROXY_SERVER)
            gSettings.ProxyServer = o.pszValue;
        else if (o.dwOption == INTERNET_PER_CONN_PROXY_BYPASS)
            gSettings.ProxyBypass = o.pszValue;
    }
    return true;
}

bool InternetCloseHandle(HINTERNET handle) {
    delete handle;
    return handle != nullptr;
}

namespace {
TTransferLimits gLimits; // guarded by gSettingsLock
} // namespace

void SetTransferLimits(const TTransferLimits& limits) {
    QMutexLocker locker(&gSettingsLock);
    gLimits = limits;
}

THeaderTrace gHeaderTrace; // guarded by gSettingsLock

void SetHeaderTrace(THeaderTrace trace) {
    QMutexLocker locker(&gSettingsLock);
    gHeaderTrace = std::move(trace);
}

THeaderTrace CurrentHeaderTrace() {
    QMutexLocker locker(&gSettingsLock);
    // The caller gets its own copy to call outside the lock, so replacing the trace can't destroy
    // one that is running.
    return gHeaderTrace;
}

TTransferLimits CurrentTransferLimits() {
    QMutexLocker locker(&gSettingsLock);
    return gLimits;
}

void SetCertificateAuthorities(const QString& file, const QString& folder) {
    // Both values are replaced together, so an empty folder clears an earlier one. The proxy
    // settings in the same structure stay as they are.
    QMutexLocker locker(&gSettingsLock);
    gSettings.CaFile = file;
    gSettings.CaPath = folder;
}

TInternetSettings CurrentInternetSettings() {
    QMutexLocker locker(&gSettingsLock);
    return gSettings;
}
