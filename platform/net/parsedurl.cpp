#include "parsedurl.h"

#include <array>

TParsedUrl::TParsedUrl(const QString& url) : FUrl(url), FHandle(curl_url()) {
    FValid = FHandle && curl_url_set(FHandle, CURLUPART_URL, url.toUtf8().constData(),
                                     CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

TParsedUrl::~TParsedUrl() {
    curl_url_cleanup(FHandle);
}

CURLUcode TParsedUrl::Part(CURLUPart part, unsigned flags, QString* out) {
    out->clear();
    if (!FValid)
        return CURLUE_MALFORMED_INPUT;
    for (const TKnown& k : FKnown) {
        if (k.Part == part && k.Flags == flags) {
            *out = k.Text;
            return k.Code;
        }
    }
    char* text = nullptr;
    const CURLUcode code = curl_url_get(FHandle, part, &text, flags);
    if (code == CURLUE_OK)
        *out = QString::fromUtf8(text);
    curl_free(text);
    if (FKnown.empty())
        FKnown.reserve(8);
    FKnown.push_back({part, flags, code, *out});
    return code;
}

std::shared_ptr<TParsedUrl> TParsedUrl::Of(const QString& url) {
    // A download's steps ask about its address one after another on one thread; a few places
    // hold a redirect's old and new address, and another download's between them.
    thread_local std::array<std::shared_ptr<TParsedUrl>, 4> recent;
    thread_local size_t next = 0;
    for (const auto& p : recent)
        if (p && p->FUrl == url)
            return p;
    auto parsed = std::make_shared<TParsedUrl>(url);
    recent[next] = parsed;
    next = (next + 1) % recent.size();
    return parsed;
}
