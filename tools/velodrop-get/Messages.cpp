/*
 * Masks the secret part of a header line by its name, compared without regard to case, and leaves
 * the other lines as they are.
 */
#include "Messages.h"

QString MaskedHeaderLine(const QByteArray& line) {
    // A line with no colon, such as a status line, or with one at its start has no name and is
    // shown whole.
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = colon > 0 ? line.left(colon).trimmed().toLower() : QByteArray();
    const bool credential = name == "authorization" || name == "proxy-authorization";
    if (!credential && name != "cookie" && name != "set-cookie")
        return QString::fromLatin1(line);
    QByteArray shown = line.left(colon + 1) + ' ';
    if (credential) {
        const QByteArray value = line.mid(colon + 1).trimmed();
        const qsizetype space = value.indexOf(' ');
        // "Authorization: Basic abc" becomes "Authorization: Basic ***". A value without a space
        // is masked whole, since it may be all secret.
        if (space > 0)
            shown += value.left(space) + ' '; // "Basic", "Bearer"
    }
    return QString::fromLatin1(shown + "***");
}
