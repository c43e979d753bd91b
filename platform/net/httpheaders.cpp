#include "httpheaders.h"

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
