#include "httpheaders.h"

#include <algorithm>
#include <cctype>
#include <cstring>

void THttpHeaders::Parse(const QString& rawBlock) {
    FRaw = rawBlock;
    FFields.clear();
    const QByteArray raw = rawBlock.toUtf8();
    // One pass over the block, a line at a time; the status line is skipped.
    qsizetype start = raw.indexOf('\n');
    while (start >= 0 && start < raw.size()) {
        ++start;
        qsizetype end = raw.indexOf('\n', start);
        if (end < 0)
            end = raw.size();
        const QByteArrayView line = QByteArrayView(raw).sliced(start, end - start);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            FFields.emplace_back(line.first(colon).trimmed().toByteArray().toLower(),
                                 line.sliced(colon + 1).trimmed().toByteArray());
        start = end;
    }
}

bool THttpHeaders::Find(const QByteArray& name, QByteArray* value) const {
    for (const auto& [n, v] : FFields) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            *value = v;
            return true;
        }
    }
    return false;
}

namespace {

bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Visible characters, spaces and tabs, and the bytes of other scripts (obs-text).
bool IsFieldText(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

} // namespace

bool IsWellFormedHeaderLine(const QByteArray& line) {
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    if (text.isEmpty())
        return true; // the end of the block
    if (text.startsWith("HTTP/")) {
        // HTTP/D.D or HTTP/D, a space, three digits, then a reason phrase if any.
        const qsizetype space = text.indexOf(' ');
        const QByteArray version = text.mid(5, space - 5);
        const bool versionOk =
            (version.size() == 1 && std::isdigit(static_cast<unsigned char>(version[0]))) ||
            (version.size() == 3 && std::isdigit(static_cast<unsigned char>(version[0])) &&
             version[1] == '.' && std::isdigit(static_cast<unsigned char>(version[2])));
        const QByteArray code = space > 0 ? text.mid(space + 1, 3) : QByteArray();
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
    for (qsizetype i = 0; i < colon; ++i)
        if (!IsTokenChar(static_cast<unsigned char>(text[i])))
            return false;
    return IsFieldText(text.mid(colon + 1));
}
