/*
 * Turns digest text into a lower-case algorithm name and raw bytes. The field parser skips a
 * malformed member and keeps the others, while the user parser refuses the whole text. Neither
 * checks that the algorithm is known or that the digest's length fits it.
 */
#include "Digests.h"

#include <QStringList>

TDigestList ParseDigestField(const QString& value) {
    TDigestList list;
    for (const QString& member : value.split(QLatin1Char(','))) {
        const qsizetype equals = member.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString name = member.left(equals).trimmed().toLower();
        if (name.isEmpty())
            continue;
        QString item = member.mid(equals + 1).trimmed();
        const qsizetype parameters = item.indexOf(QLatin1Char(';'));
        if (parameters >= 0)
            item = item.left(parameters).trimmed();
        // A lone ":" both starts and ends with a colon, so the size test must come first to keep
        // the length below from going negative.
        if (item.size() < 2 || !item.startsWith(QLatin1Char(':')) ||
            !item.endsWith(QLatin1Char(':')))
            continue;
        const auto decoded = QByteArray::fromBase64Encoding(
            item.mid(1, item.size() - 2).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && !decoded.decoded.isEmpty())
            list.emplace_back(name, decoded.decoded);
    }
    return list;
}

bool ParseUserDigest(const QString& text, QString* algorithm, QByteArray* value) {
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return false;
    const QString hex = text.mid(equals + 1).trimmed();
    if (hex.isEmpty() || hex.size() % 2 != 0)
        return false;
    // ASCII only: QChar::isDigit takes the digits of every script, which fromHex cannot read.
    for (QChar c : hex)
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) &&
            !QStringLiteral("abcdefABCDEF").contains(c))
            return false;
    *algorithm = text.left(equals).trimmed().toLower();
    *value = QByteArray::fromHex(hex.toLatin1());
    // A blank name, as in " =ab", fails only here, with both outputs already written; the earlier
    // refusals leave them untouched.
    return !algorithm->isEmpty();
}
