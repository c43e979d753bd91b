/*
 * Supplies the list of download categories and picks the one a file name belongs to. Sections of
 * the settings file come first; the built-in table stands in only when none of them is usable.
 * Matching walks the list in order and stops at the first pattern that fits, so order decides
 * between overlapping patterns. The result points into the caller's vector and holds only while
 * that vector lives unchanged.
 */
#include "Categories.h"

#include "inifile.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString kPrefix = QStringLiteral("Category ");

QStringList Patterns(const char* extensions) {
    QStringList patterns;
    // Extensions are parted by exactly one space: empty parts are kept, so a doubled space would
    // add the pattern "*.".
    for (const QString& e : QString::fromLatin1(extensions).split(QLatin1Char(' ')))
        patterns << QStringLiteral("*.") + e;
    return patterns;
}

// The user's XDG folder of that kind, where it exists and is not home itself.
QString UserFolder(QStandardPaths::StandardLocation kind) {
    const QString folder = QStandardPaths::writableLocation(kind);
    return folder.isEmpty() || QDir(folder) == QDir::home() || !QDir(folder).exists() ? QString()
                                                                                      : folder;
}

} // namespace

std::vector<TCategory> DefaultCategories(const QString& base) {
    struct TDefault {
        const char* Name;
        const char* Extensions;
        QStandardPaths::StandardLocation Kind;
        // Tells an entry without a location from a real one, since the empty Kind is value 0,
        // itself a valid location.
        bool HasKind;
    };
    static const TDefault kDefaults[] = {
        {"Videos", "mp4 mkv webm avi mov m4v mpg mpeg wmv flv ogv ts",
         QStandardPaths::MoviesLocation, true},
        {"Music", "mp3 flac ogg oga opus m4a wav aac wma", QStandardPaths::MusicLocation, true},
        {"Archives", "zip tar gz tgz bz2 tbz2 xz txz zst 7z rar iso img", {}, false},
        {"Documents", "pdf epub djvu doc docx odt rtf txt md xls xlsx ods csv ppt pptx odp",
         QStandardPaths::DocumentsLocation, true},
        {"Programs", "deb rpm appimage flatpakref snap apk run sh exe msi dmg", {}, false},
        {"Images", "png jpg jpeg gif webp svg bmp tif tiff heic avif",
         QStandardPaths::PicturesLocation, true},
    };
    std::vector<TCategory> categories;
    for (const TDefault& d : kDefaults) {
        TCategory c;
        c.Name = QString::fromLatin1(d.Name);
        c.Patterns = Patterns(d.Extensions);
        // A given base wins over the XDG folder: "/data" makes "/data/Videos". Without it,
        // Archives and Programs keep an empty folder.
        if (!base.isEmpty())
            c.Folder = QDir(base).filePath(c.Name);
        else if (d.HasKind)
            c.Folder = UserFolder(d.Kind);
        categories.push_back(std::move(c));
    }
    // Without patterns it is never matched; a name that fits nothing gets null from CategoryOf.
    categories.push_back(TCategory{QStringLiteral("Other"), base, {}});
    return categories;
}

std::vector<TCategory> ReadCategories(const QString& settingsFile) {
    const TIniFile ini(settingsFile);
    std::vector<TCategory> categories;
    for (const QString& section : ini.ReadSections()) {
        if (!section.startsWith(kPrefix, Qt::CaseInsensitive))
            continue;
        TCategory c;
        c.Name = section.mid(kPrefix.size()).trimmed();
        if (c.Name.isEmpty())
            continue;
        c.Folder = ini.ReadString(section, QStringLiteral("Folder"), QString());
        for (const QString& p : ini.ReadString(section, QStringLiteral("Patterns"), QString())
                                    .split(QLatin1Char(';'), Qt::SkipEmptyParts))
            c.Patterns << p.trimmed();
        categories.push_back(std::move(c));
    }
    // A single named section is enough to replace all the defaults, Other included.
    return categories.empty() ? DefaultCategories() : categories;
}

const TCategory* CategoryOf(const std::vector<TCategory>& categories, const QString& fileName) {
    if (fileName.isEmpty())
        return nullptr;
    const auto fits = [&](const QString& pattern) {
        // "*.ext", nearly every pattern, without a regular expression each time.
        const QStringView rest =
            QStringView(pattern).sliced(std::min<qsizetype>(1, pattern.size()));
        // For "*.mkv" the rest is ".mkv": "A.MKV" fits, a file named just ".mkv" does not, as the
        // star must cover something here.
        if (pattern.startsWith(QLatin1Char('*')) && !rest.contains(QLatin1Char('*')) &&
            !rest.contains(QLatin1Char('?')) && !rest.contains(QLatin1Char('[')))
            return fileName.endsWith(rest, Qt::CaseInsensitive) && fileName.size() > rest.size();
        // The expression is anchored, so "part?.bin" fits "part1.bin" but not "xpart1.bin".
        return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                  QRegularExpression::CaseInsensitiveOption)
            .match(fileName)
            .hasMatch();
    };
    for (const TCategory& c : categories)
        for (const QString& pattern : c.Patterns)
            if (fits(pattern))
                return &c;
    return nullptr;
}
