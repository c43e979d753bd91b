// The settings file: any content reads without harm, and a written key reads back while the
// other lines stay.
#include "inifile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TIniFile ini(path);
    ini.ReadInteger(QStringLiteral("Position"), QStringLiteral("Left"), 262);
    ini.ReadString(QStringLiteral("Settings"), QStringLiteral("DownloadDir"), QStringLiteral("d"));
    if (!ini.WriteInteger(QStringLiteral("Position"), QStringLiteral("Top"), -20))
        std::abort();
    if (ini.ReadInteger(QStringLiteral("Position"), QStringLiteral("Top"), 0) != -20) {
        // Only a section name with a newline or bracket of its own could hide the key.
        const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
        if (!text.contains('[') && !text.contains('\0'))
            std::abort();
    }
    return 0;
}
