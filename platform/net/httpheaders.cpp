/*
 * Keeps a response's header block as one UTF-8 copy plus positions within it, and answers lookups
 * by name from those positions. Parse fills both, and until it has run the lookups find nothing. A
 * further Parse replaces the block, so a view handed out earlier must not be used after it. The
 * free functions keep no parse state: each judges a single line or value on its own.
 */
#include "httpheaders.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Where the trimmed part of line[from, to) lies.
std::pair<qsizetype, qsizetype> Trimmed(QByteArrayView block, qsizetype from, qsizetype to) {
    // The range from tab to CR also covers LF, so the CR left before a line's LF is trimmed off a
    // value here.
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (from < to && space(block[from]))
        ++from;
    while (to > from && space(block[to - 1]))
        --to;
    return {from, to - from};
}

} // namespace

void THttpHeaders::Parse(const QString& rawBlock) {
    FRaw = rawBlock;
    FBlock = rawBlock.toUtf8();
    FFields.clear();
    FFields.reserve(16);
    // Taken only after FBlock is assigned: the positions count UTF-8 bytes, not characters of
    // rawBlock.
    const QByteArrayView raw(FBlock);
    // One pass over the block, a line at a time; the status line gives its code only.
    qsizetype start = raw.indexOf('\n');
    // Without any LF the whole block is the status line, and the negative start keeps the field
    // loop from running.
    const QByteArrayView status = raw.first(start < 0 ? raw.size() : start);
    FStatus = {};
    const qsizetype space = status.indexOf(' ');
    // For "HTTP/1.1 200 OK" the space is at 8 and the code becomes {9, 3}. With no space, or one
    // in front, the code stays empty.
    if (space > 0) {
        qsizetype at = space + 1;
        while (at < status.size() && status[at] == ' ')
            ++at;
        qsizetype end = at;
        while (end < status.size() && status[end] != ' ' && status[end] != '\r')
            ++end;
        FStatus = {at, end - at};
    }
    // On entry start is at the LF before the line to read. After a final LF the line is empty and
    // adds no field.
    while (start >= 0 && start < raw.size()) {
        ++start;
        qsizetype end = raw.indexOf('\n', start);
        if (end < 0)
            end = raw.size();
        const qsizetype colon = raw.sliced(start, end - start).indexOf(':');
        // Skips lines without a colon, the empty line included, and lines with nothing before it.
        if (colon > 0) {
            const auto [nameAt, nameSize] = Trimmed(raw, start, start + colon);
            const auto [valueAt, valueSize] = Trimmed(raw, start + colon + 1, end);
            FFields.push_back({{nameAt, nameSize}, {valueAt, valueSize}});
        }
        start = end;
    }
}

bool THttpHeaders::Find(QByteArrayView name, QByteArrayView* value) const {
    for (const auto& [n, v] : FFields) {
        if (Slice(n).compare(name, Qt::CaseInsensitive) == 0) {
            *value = Slice(v);
            return true;
        }
    }
    // On a miss value is left as it was.
    return false;
}

std::vector<QByteArray> THttpHeaders::FindAll(QByteArrayView name) const {
    std::vector<QByteArray> values;
    for (const auto& [n, v] : FFields)
        if (Slice(n).compare(name, Qt::CaseInsensitive) == 0)
            values.push_back(Slice(v).toByteArray());
    return values;
}

bool THttpHeaders::Find(QByteArrayView name, QByteArray* value) const {
    QByteArrayView view;
    if (!Find(name, &view))
        return false;
    *value = view.toByteArray();
    return true;
}

namespace {

bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Visible characters, spaces and tabs, and the bytes of other scripts (obs-text).
bool IsFieldText(QByteArrayView text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the comparison
        // below.
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

} // namespace

bool IsWellFormedHeaderLine(QByteArrayView line) {
    QByteArrayView text = line;
    // LF goes before CR, since the CR is last only then. Just one of each is removed.
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    if (text.isEmpty())
        return true; // the end of the block
    if (text.startsWith("HTTP/")) {
        // HTTP/D.D or HTTP/D, a space, three digits, then a reason phrase if any.
        const qsizetype space = text.indexOf(' ');
        const QByteArrayView version = space > 5 ? text.sliced(5, space - 5) : QByteArrayView();
        const bool versionOk =
            (version.size() == 1 && std::isdigit(static_cast<unsigned char>(version[0]))) ||
            (version.size() == 3 && std::isdigit(static_cast<unsigned char>(version[0])) &&
             version[1] == '.' && std::isdigit(static_cast<unsigned char>(version[2])));
        // Cut to what is left, so "HTTP/2 20" gives two digits and is refused instead of being
        // read past its end.
        const QByteArrayView code =
            space > 0
                ? text.sliced(space + 1).first(std::min<qsizetype>(3, text.size() - space - 1))
                : QByteArrayView();
        // Three digits ensure a size of at least space + 4, and the size test comes before the
        // index. "HTTP/2 2000" fails, as a fourth digit stands where a space must be.
        return versionOk && code.size() == 3 &&
               std::all_of(code.begin(), code.end(),
                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
               (text.size() == space + 4 || text[space + 4] == ' ') && IsFieldText(text);
    }
    if (text.startsWith(' ') || text.startsWith('\t'))
        return IsFieldText(text); // a folded line, the value going on
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0)
        return false;
    // Nothing is trimmed here: "Name : x" is refused for the space, though Parse would accept it.
    for (qsizetype i = 0; i < colon; ++i)
        if (!IsTokenChar(static_cast<unsigned char>(text[i])))
            return false;
    return IsFieldText(text.sliced(colon + 1));
}

bool ParseContentRange(const QByteArray& value, uint64_t* first, uint64_t* last, uint64_t* length) {
    static const QRegularExpression kRange(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
    const QRegularExpressionMatch m = kRange.match(QString::fromLatin1(value));
    if (!m.hasMatch())
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    *first = m.captured(1).toULongLong(&ok1);
    *last = m.captured(2).toULongLong(&ok2);
    *length = m.captured(3).toULongLong(&ok3);
    // A number too large for 64 bits clears its flag. "bytes 0-99/100" passes and "bytes
    // 0-100/100" does not, as last is inclusive. The outputs may already be written when this
    // returns false.
    return ok1 && ok2 && ok3 && *first <= *last && *last < *length;
}

bool IsHeaderLineNamed(const QString& line, QLatin1String name) {
    // The size test guards the index after it. The colon must follow directly, so "Hostname: x" is
    // not named "Host".
    return line.startsWith(name, Qt::CaseInsensitive) && line.size() > name.size() &&
           line.at(name.size()) == QLatin1Char(':');
}
