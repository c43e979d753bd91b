// The header block of a response: parsed and asked for single headers without harm.
#include "httpheaders.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    THttpHeaders headers;
    headers.Parse(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    QByteArray value;
    for (const char* name : {"Content-Length", "Content-Disposition", "Content-Range",
                             "Accept-Ranges", "Location", ""})
        if (headers.Find(name, &value) && value.contains('\n'))
            std::abort(); // a value never spans lines
    return 0;
}
