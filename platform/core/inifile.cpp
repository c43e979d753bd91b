/*
 * Reads and edits an INI file by section and key, ignoring the case of both. No content is held
 * between calls: each read or write parses the file again through ReadLines, SectionOf and KeyIs.
 * Changes are made on the list of raw lines, so comments, blank lines and unknown entries outside
 * a replaced section survive, and WriteLines then replaces the whole file. Edits that would change
 * nothing return true without writing.
 */
#include "inifile.h"

#include "ownfile.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kMaxValue = 2047;

QByteArrayList ReadLines(const QString& path, bool* exists) {
    QFile f(path);
    *exists = f.open(QIODevice::ReadOnly);
    if (!*exists)
        return {};
    // A final newline leaves an empty last element, which is dropped so that rewriting does not
    // add a blank line each time: "a=1\r\n" ends up as the single line "a=1".
    QByteArrayList lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

// The section name of a "[name]" line, or null.
QString SectionOf(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    // Text after the first closing bracket is ignored: "[ Main ] ; x" names the section "Main".
    if (t.startsWith('[') && t.contains(']'))
        return QString::fromUtf8(t.mid(1, t.indexOf(']') - 1)).trimmed();
    return QString();
}

bool KeyIs(const QByteArray& line, const QString& key, QByteArray* value) {
    // The first '=' divides the line, so a value may hold more of them. A line without one, or
    // with nothing before it, is no entry, and ";Key=1" has the key ";Key", which does not match
    // "Key".
    const int eq = line.indexOf('=');
    if (eq <= 0)
        return false;
    if (QString::fromUtf8(line.left(eq)).trimmed().compare(key, Qt::CaseInsensitive) != 0)
        return false;
    if (value)
        *value = line.mid(eq + 1);
    return true;
}

} // namespace

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    bool exists = false;
    const QByteArrayList lines = ReadLines(FFileName, &exists);
    bool inSection = false;
    for (const QByteArray& line : lines) {
        const QString name = SectionOf(line);
        if (!name.isNull()) {
            // Set anew at each header, so a section that appears twice is searched in both places
            // and the first matching key wins.
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        QByteArray raw;
        if (!inSection || !KeyIs(line, key, &raw))
            continue;
        QString value = QString::fromUtf8(raw).trimmed();
        // Trimming came first, so spaces inside a matching pair of quotes are kept. The size test
        // keeps a lone quote from counting as its own pair.
        if (value.size() >= 2 &&
            (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value.left(kMaxValue);
    }
    // Reached only when the key is absent; a key with an empty value returns an empty string, not
    // the default.
    return def;
}

QStringList TIniFile::ReadSections() const {
    bool exists = false;
    QStringList names;
    for (const QByteArray& line : ReadLines(FFileName, &exists))
        if (const QString name = SectionOf(line);
            !name.isNull() && !names.contains(name, Qt::CaseInsensitive))
            names << name;
    return names;
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
    const QString text = ReadString(section, key, QString());
    bool ok = false;
    qlonglong v = 0;
    QString digits = text;
    bool negative = false;
    // The sign is taken off before the prefix is looked at, so "-0x10" and "-$10" both give -16.
    if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = digits.mid(2).toLongLong(&ok, 16);
    else if (digits.startsWith(QLatin1Char('$')))
        v = digits.mid(1).toLongLong(&ok, 16);
    else if (!digits.isEmpty() && digits.front().isDigit())
        v = digits.toLongLong(&ok, 10);
    // Empty text, trailing characters and numbers too large for 64 bits all end here.
    if (!ok)
        return def;
    v = negative ? -v : v;
    // Checked after the sign is applied: 2147483648 is out of range and gives the default, while
    // -2147483648 fits.
    if (v < INT32_MIN || v > INT32_MAX)
        return def;
    return static_cast<int32_t>(v);
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    bool exists = false;
    QByteArrayList lines = ReadLines(FFileName, &exists);
    const QByteArray entry = key.toUtf8() + '=' + value.toUtf8();
    qsizetype sectionStart = -1, insertAt = -1;
    bool replaced = false;
    for (qsizetype i = 0; i < lines.size() && !replaced; ++i) {
        const QString name = SectionOf(lines[i]);
        if (!name.isNull()) {
            // Only the first section of that name is edited. ReadString also takes the first
            // match, so an entry added there is the one it finds.
            if (sectionStart >= 0)
                break; // the next section begins
            if (name.compare(section, Qt::CaseInsensitive) == 0) {
                sectionStart = i;
                // Right below the header, for a section that has no lines yet.
                insertAt = i + 1;
            }
            continue;
        }
        if (sectionStart < 0)
            continue;
        if (KeyIs(lines[i], key, nullptr)) {
            // The same value: nothing to write (a rewrite would cost the disk a sync).
            if (lines[i] == entry)
                return true;
            lines[i] = entry;
            replaced = true;
        } else if (!lines[i].trimmed().isEmpty()) {
            // With "[A]", "x=1", a blank line and "[B]", a new key for A goes in at index 2,
            // between "x=1" and the blank line.
            insertAt = i + 1; // after the section's last key, before blank lines
        }
    }
    if (!replaced) {
        if (sectionStart < 0) {
            lines << '[' + section.toUtf8() + ']' << entry;
        } else {
            lines.insert(insertAt, entry);
        }
    }
    return WriteLines(lines, exists);
}

// A section that is not there counts as success and leaves the file unwritten.
bool TIniFile::EraseSection(const QString& section) {
    return ReplaceSections(
        [&](const QString& name) { return name.compare(section, Qt::CaseInsensitive) == 0; }, {});
}

// The predicate is asked at each header, and its answer holds up to the next one. Lines before the
// first header are kept, and the new sections go at the end, not where the old ones stood.
bool TIniFile::ReplaceSections(const std::function<bool(const QString& name)>& replaced,
                               const std::vector<TSection>& sections) {
    bool exists = false;
    const QByteArrayList lines = ReadLines(FFileName, &exists);
    QByteArrayList kept;
    bool inSection = false, erased = false;
    for (const QByteArray& line : lines) {
        if (const QString name = SectionOf(line); !name.isNull())
            inSection = replaced(name);
        if (inSection)
            erased = true;
        else
            kept << line;
    }
    if (!erased && sections.empty())
        return true;
    for (const TSection& section : sections) {
        kept << '[' + section.Name.toUtf8() + ']';
        for (const auto& [key, value] : section.Keys)
            kept << key.toUtf8() + '=' + value.toUtf8();
    }
    return WriteLines(kept, exists);
}

bool TIniFile::WriteLines(const QByteArrayList& lines, bool exists) {
    // A read-only file stays as it is, although its folder would let it be replaced (and even
    // for a user whose rights would let it be written).
    const QFileInfo info(FFileName);
    // (WriteUser would tell the rights of whoever runs, root included.)
    constexpr auto kWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (exists && (!info.isWritable() || !(info.permissions() & kWrite))) {
        FLastError = QStringLiteral("cannot write %1: the file is read-only").arg(FFileName);
        return false;
    }
    // Written whole into a new file that replaces the old one only once it is on the disk, so
    // a failure (a full disk) leaves it byte for byte.
    QByteArray text;
    // Every line gets CRLF, also in a file that used bare newlines before.
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return ReplaceOwnFile(FFileName, text, &FLastError);
}

// Stored in decimal, a form ReadInteger reads back, even where the old value was hexadecimal.
bool TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
    return WriteString(section, key, QString::number(value));
}
