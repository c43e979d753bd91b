// A .meta4 document from anywhere: read without harm, and nothing it yields can leave the
// download's folder or go to an address other than http and https.
#include "Metalink.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<TMetalinkFile> files;
    ParseMetalink(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &files,
                  nullptr);
    for (const TMetalinkFile& f : files) {
        if (f.Name.isEmpty() || f.Name.contains(QLatin1Char('/')) || f.Name == ".." ||
            f.Urls.empty())
            std::abort();
        for (const TMetalinkUrl& u : f.Urls)
            if (!u.Url.startsWith("http://", Qt::CaseInsensitive) &&
                !u.Url.startsWith("https://", Qt::CaseInsensitive))
                std::abort();
        if (!f.Pieces.empty() && f.PieceLength == 0)
            std::abort();
    }
    return 0;
}
