// File names from URLs: the splitting of the URL and the name taken from its path.
#include "FileNames.h"
#include "wininet.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString url = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    URL_COMPONENTS parts;
    if (InternetCrackUrl(url, ICU_ESCAPE | ICU_DECODE, &parts)) {
        const QString& path = parts.UrlPath;
        const QString name = SafeFileName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        if (name.contains(QLatin1Char('/')) || name == QLatin1String(".."))
            std::abort();
    }
    const QString fromUrl = SafeFileName(FileNameFromURL(url));
    if (fromUrl.contains(QLatin1Char('/')) || fromUrl.contains(QLatin1Char('\\')))
        std::abort();
    return 0;
}
