/*
 * Recognises Metalink documents by name or media type, and turns the parsed files of one into
 * downloads for the list. MetalinkDownloads sorts each file's addresses, makes the first the
 * download's own address and puts the rest into its options as mirrors, together with size, digest
 * and piece hashes.
 */
#include "MetalinkDownloads.h"

#include <QLocale>

#include <algorithm>

bool IsMetalinkName(const QString& urlOrPath) {
    // Asked of every address a run is given: read where it stands, with no copy and no parse.
    QStringView path(urlOrPath);
    // An address whose host ends in .meta4 but has no path gives false; one with the path /a.meta4
    // and a query is cut to /a.meta4 and gives true. Text without :// is tested whole.
    if (const qsizetype scheme = path.indexOf(u"://"); scheme >= 0) {
        // An address's path begins at the first "/" after its authority and ends where its
        // query or fragment begins.
        qsizetype at = scheme + 3;
        while (at < path.size() && path[at] != u'/' && path[at] != u'?' && path[at] != u'#')
            ++at;
        if (at == path.size() || path[at] != u'/')
            return false;
        qsizetype end = at;
        while (end < path.size() && path[end] != u'?' && path[end] != u'#')
            ++end;
        path = path.sliced(at, end - at);
    }
    return path.endsWith(u".meta4", Qt::CaseInsensitive);
}

bool IsMetalinkType(const QString& contentType) {
    QStringView type(contentType);
    // Parameters such as a charset follow the semicolon and take no part in the comparison.
    if (const qsizetype semicolon = type.indexOf(u';'); semicolon >= 0)
        type = type.left(semicolon);
    return type.trimmed().compare(u"application/metalink4+xml", Qt::CaseInsensitive) == 0;
}

QString LocalCountry() {
    const QString name = QLocale::system().name(); // "de_DE"
    const qsizetype cut = name.indexOf(QLatin1Char('_'));
    // A name without an underscore, such as "C", has no country; "de_DE" gives "de".
    return cut > 0 ? name.mid(cut + 1, 2).toLower() : QString();
}

std::vector<std::pair<QString, TEntryOptions>> MetalinkDownloads(std::vector<TMetalinkFile> files,
                                                                 const QString& documentAddress,
                                                                 const QString& country) {
    const QString here = country.isEmpty() ? LocalCountry() : country;
    std::vector<std::pair<QString, TEntryOptions>> downloads;
    for (TMetalinkFile& f : files) {
        // Lower Priority numbers come first. The sort is stable, so addresses equal in priority
        // and nearness keep the document's order. With here as "de", the addresses 1 fr, 1 de, 2
        // de come out as 1 de, 1 fr, 2 de.
        std::stable_sort(
            f.Urls.begin(), f.Urls.end(), [&](const TMetalinkUrl& a, const TMetalinkUrl& b) {
                const bool nearA = !here.isEmpty() && a.Location == here;
                const bool nearB = !here.isEmpty() && b.Location == here;
                return a.Priority != b.Priority ? a.Priority < b.Priority : nearA && !nearB;
            });
        TEntryOptions entry;
        entry.Name = f.Name;
        // The strongest digest the document gives is the one the file must have.
        for (const auto& [algorithm, value] : f.Hashes)
            if (entry.Checksum.isEmpty() || algorithm == QLatin1String("sha-512"))
                entry.Checksum = algorithm + QLatin1Char('=') + QString::fromLatin1(value.toHex());
        TMetalinkMirrors& m = entry.Metalink;
        m.Given = true;
        m.Size = f.Size;
        if (!f.Pieces.empty()) {
            m.PieceType = f.PieceType;
            m.PieceLength = f.PieceLength;
            // The hashes are moved out of f into a shared constant vector, so copies of the entry
            // share one.
            m.Pieces = std::make_shared<const std::vector<QByteArray>>(std::move(f.Pieces));
        }
        for (const TMetalinkUrl& url : f.Urls)
            m.Urls << url.Url;
        // takeFirst needs at least one address in the file; what stays in m.Urls are the
        // alternatives.
        const QString first = m.Urls.takeFirst();
        m.SecretsFor = documentAddress;
        downloads.emplace_back(first, std::move(entry));
    }
    return downloads;
}
