/*
 * Splits a URL with libcurl's parser and hands its pieces back as Qt strings. InternetCrackUrl
 * parses the text once into a handle, Part copies each piece out, and the capacities are compared
 * only after the handle is freed.
 */
#include "wininet.h"

#include <curl/curl.h>

namespace {

// One part of a parsed URL; false when libcurl cannot give it (an absent part is empty).
bool Part(CURLU* u, CURLUPart part, unsigned flags, QString* out) {
    char* text = nullptr;
    const CURLUcode rc = curl_url_get(u, part, &text, flags);
    if (rc == CURLUE_OK)
        *out = QString::fromUtf8(text);
    else
        out->clear();
    // libcurl allocates the text for its caller; curl_free takes null, so a failed call needs no
    // branch.
    curl_free(text);
    return rc == CURLUE_OK || rc == CURLUE_NO_USER || rc == CURLUE_NO_PASSWORD ||
           rc == CURLUE_NO_QUERY || rc == CURLUE_NO_FRAGMENT || rc == CURLUE_NO_HOST;
}

} // namespace

bool InternetCrackUrl(const QString& url, unsigned flags, URL_COMPONENTS* parts) {
    CURLU* u = curl_url();
    if (!u)
        return false;
    const unsigned decode = (flags & ICU_DECODE) ? CURLU_URLDECODE : 0;
    // The flag lets through schemes that this libcurl has no handler for.
    bool ok = curl_url_set(u, CURLUPART_URL, url.toUtf8().constData(), CURLU_NON_SUPPORT_SCHEME) ==
              CURLUE_OK;
    QString query, fragment;
    // The chain stops at the first failure, so parts may be half filled when false comes back.
    ok = ok && Part(u, CURLUPART_SCHEME, 0, &parts->Scheme) &&
         Part(u, CURLUPART_HOST, decode, &parts->HostName) &&
         Part(u, CURLUPART_USER, decode, &parts->UserName) &&
         Part(u, CURLUPART_PASSWORD, decode, &parts->Password) &&
         Part(u, CURLUPART_PATH, decode, &parts->UrlPath) && Part(u, CURLUPART_QUERY, 0, &query) &&
         Part(u, CURLUPART_FRAGMENT, 0, &fragment);
    curl_url_cleanup(u);
    if (!ok)
        return false;
    parts->ExtraInfo.clear();
    if (!query.isEmpty())
        parts->ExtraInfo += QLatin1Char('?') + query;
    if (!fragment.isEmpty())
        parts->ExtraInfo += QLatin1Char('#') + fragment;
    // A part may fill its capacity exactly: 256 characters of host name still fit.
    return parts->Scheme.size() <= parts->SchemeLength &&
           parts->HostName.size() <= parts->HostNameLength &&
           parts->UserName.size() <= parts->UserNameLength &&
           parts->Password.size() <= parts->PasswordLength &&
           parts->UrlPath.size() <= parts->UrlPathLength &&
           parts->ExtraInfo.size() <= parts->ExtraInfoLength;
}
