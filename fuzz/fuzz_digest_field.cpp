// Digest fields (Repr-Digest, Content-Digest) from a server: whatever it sends, each member
// kept has a lower-case name and a value of some bytes.
#include "Digests.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString field = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const auto& [name, value] : ParseDigestField(field))
        if (name.isEmpty() || name != name.toLower() || value.isEmpty())
            std::abort();
    QString algorithm;
    QByteArray value;
    if (ParseUserDigest(field, &algorithm, &value) && (algorithm.isEmpty() || value.isEmpty()))
        std::abort();
    return 0;
}
