// Content-Disposition naming: whatever the server sends, the name that is kept cannot leave
// the download folder, is never a hidden file and fits the file system.
#include "FileNames.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString header = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = SafeFileName(FileNameFromContentDisposition(header));
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.startsWith(QLatin1Char('.')))
        std::abort();
    for (QChar c : name)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            std::abort();
    if (name.toUtf8().size() > 255) // the most a file system takes
        std::abort();
    const QString path = JoinPath(QStringLiteral("/downloads"), name);
    if (!name.isEmpty() && !path.startsWith(QLatin1String("/downloads/")))
        std::abort();
    return 0;
}
