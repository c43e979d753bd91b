#include "curlprotocol.h"

#include "curlmulti.h"
#include "curltransfer.h"
#include "mirroredtransfer.h"
#include "segmentedtransfer.h"

#include <cstring>

namespace {

class TCurlHandler final : public TProtocolHandler {
public:
    std::unique_ptr<TProtocolTransfer> CreateTransfer(const TProtocolRequest& request,
                                                      TProtocolSink* sink) override {
        const QString scheme = UrlScheme(request.URL);
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
        // A resource of known size at several places comes in pieces from all of them.
        if (request.Mirrors && request.Mirrors->Size > 0 && !request.Mirrors->Urls.isEmpty() &&
            request.BindVerb == BINDVERB_GET && web)
            return std::make_unique<TMirroredTransfer>(request, sink);
        if (request.Connections > 1 && request.BindVerb == BINDVERB_GET &&
            (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            return std::make_unique<TSegmentedTransfer>(request, sink);
        return std::make_unique<TCurlTransfer>(request, sink);
    }
};

} // namespace

std::shared_ptr<TProtocolHandler> CreateCurlProtocolHandler() {
    return std::make_shared<TCurlHandler>();
}

QStringList CurlProtocolSchemes() {
    InitCurlOnce();
    // Download protocols only, and none that sends the bytes of an address to any port
    // (gopher, dict, tftp) or logs in to a shell (scp, sftp). A file address is served only
    // where the process allows it (TTransferLimits::LocalFiles).
    static const char* const kWanted[] = {"http", "https", "ftp", "ftps", "file"};
    QStringList schemes;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    for (const char* const* p = info->protocols; p && *p; ++p) {
        for (const char* w : kWanted) {
            if (std::strcmp(*p, w) == 0)
                schemes << QString::fromLatin1(*p);
        }
    }
    return schemes;
}
