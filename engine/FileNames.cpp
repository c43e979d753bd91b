#include "FileNames.h"

#include <algorithm>

QString FileNameFromURL(const QString& URL) {
    const QString last = URL.mid(URL.lastIndexOf(QLatin1Char('/')) + 1);
    return last.contains(QLatin1Char('.')) ? last : QStringLiteral("index.html");
}

QString FileNameFromContentDisposition(const QString& value) {
    static const QString kKey = QStringLiteral("filename=");
    const qsizetype at = value.indexOf(kKey); // case-sensitive, the first one
    if (at < 0)
        return QString();
    QString name = value.mid(at + kKey.size());
    if (name.isEmpty())
        return QString();
    if (name.startsWith(QLatin1Char('"'))) {
        const qsizetype end = name.indexOf(QStringLiteral("\";"));
        if (end >= 0)
            name.truncate(end + 1);
        name = name.mid(1).chopped(name.size() > 1 ? 1 : 0);
    } else {
        const qsizetype semicolon = name.indexOf(QLatin1Char(';'));
        if (semicolon >= 0)
            name.truncate(semicolon);
    }
    return name.isNull() ? QStringLiteral("") : name;
}

QString SafeFileName(const QString& name) {
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString base;
    for (QChar c : name.mid(cut + 1))
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            base += c;
    base = base.trimmed();
    if (base == QLatin1String(".") || base == QLatin1String(".."))
        return QString();
    // A name from outside never makes a hidden file (".bashrc", or a mark's own file).
    if (base.startsWith(QLatin1Char('.')))
        base[0] = QLatin1Char('_');
    return base;
}

QString JoinPath(const QString& folder, const QString& name) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}
