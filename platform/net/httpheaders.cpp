#include "httpheaders.h"

void THttpHeaders::Parse(const QString& rawBlock) {
    FRaw = rawBlock;
    FFields.clear();
    const QByteArray raw = rawBlock.toUtf8();
    bool statusLine = true;
    for (const QByteArray& line : raw.split('\n')) {
        QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        if (statusLine) {
            statusLine = false;
            continue;
        }
        int colon = l.indexOf(':');
        if (colon <= 0)
            continue;
        FFields.emplace_back(l.left(colon).trimmed().toLower(), l.mid(colon + 1).trimmed());
    }
}

bool THttpHeaders::Find(const QByteArray& name, QByteArray* value) const {
    const QByteArray key = name.toLower();
    for (const auto& [n, v] : FFields) {
        if (n == key) {
            *value = v;
            return true;
        }
    }
    return false;
}
