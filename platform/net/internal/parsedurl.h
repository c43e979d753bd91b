// An address as libcurl reads it, parsed once for the several steps of a download that ask
// about it (whether it is valid, its origin, its host, its file name).
#pragma once

#include <QString>
#include <curl/curl.h>

#include <memory>
#include <vector>

class TParsedUrl {
public:
    // The address parsed with CURLU_NON_SUPPORT_SCHEME. The last few addresses a thread asked
    // for stay parsed; the object is that thread's and is not kept past the call that asked.
    static std::shared_ptr<TParsedUrl> Of(const QString& url);

    explicit TParsedUrl(const QString& url);
    ~TParsedUrl();
    TParsedUrl(const TParsedUrl&) = delete;
    TParsedUrl& operator=(const TParsedUrl&) = delete;

    bool Valid() const { return FValid; }
    const QString& Url() const { return FUrl; }
    // One part as curl_url_get gives it with these flags (out empty unless CURLUE_OK).
    CURLUcode Part(CURLUPart part, unsigned flags, QString* out);

private:
    struct TKnown {
        CURLUPart Part;
        unsigned Flags;
        CURLUcode Code;
        QString Text;
    };

    QString FUrl;
    CURLU* FHandle = nullptr;
    bool FValid = false;
    std::vector<TKnown> FKnown;
};
