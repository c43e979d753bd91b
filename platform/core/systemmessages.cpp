/*
 * Turns result codes into message text and errno values into result codes. HResultFromErrno looks
 * for a matching Windows error number first and otherwise adds the errno value to kErrnoBase;
 * SystemMessageText undoes that step, so codes of both kinds lead back to a text. Both functions
 * rely on the same kErrnoBase, and changing it on one side alone would break the round trip.
 */
#include "systemmessages.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t kWin32 = 0x80070000;
// Errno values without a Windows counterpart sit above every Windows error number used here.
constexpr uint32_t kErrnoBase = kWin32 | 0x4000;

struct TMessage {
    uint32_t Code;
    const char* Text;
};

constexpr TMessage kMessages[] = {
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004005, "Unspecified error"},
    {0x8000000A, "The data necessary to complete this operation is not yet available."},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80091007, "The hash value is not correct."},
    {kWin32 | 2, "The system cannot find the file specified."},
    {kWin32 | 3, "The system cannot find the path specified."},
    {kWin32 | 5, "Access is denied."},
    {kWin32 | 6, "The handle is invalid."},
    {kWin32 | 19, "The media is write protected."},
    {kWin32 | 32, "The process cannot access the file because it is being used by another "
                  "process."},
    {kWin32 | 80, "The file exists."},
    {kWin32 | 112, "There is not enough space on the disk."},
    {kWin32 | 122, "The data area passed to a system call is too small."},
    {kWin32 | 206, "The filename or extension is too long."},
};

struct TErrnoMapping {
    int Errno;
    uint32_t Win32;
};

// Several errno values may share one Windows number, such as EACCES and EPERM, so the way back
// gives the shared text. Each number used here has its kWin32 row in kMessages.
constexpr TErrnoMapping kErrnoMappings[] = {
    {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5},   {EPERM, 5},    {EBADF, 6},   {EROFS, 19},
    {EBUSY, 32}, {EEXIST, 80}, {ENOSPC, 112}, {EDQUOT, 112}, {EFBIG, 112}, {ENAMETOOLONG, 206},
};

} // namespace

QString SystemMessageText(HRESULT code) {
    const auto u = static_cast<uint32_t>(code);
    for (const TMessage& m : kMessages)
        if (m.Code == u)
            return QString::fromLatin1(m.Text);
    // The base itself would mean errno 0 and is left out. For example, 0x80074005 gives
    // strerror(5).
    if (u > kErrnoBase && u <= (kWin32 | 0xFFFF))
        return QString::fromLocal8Bit(std::strerror(static_cast<int>(u - kErrnoBase)));
    return QString();
}

HRESULT HResultFromErrno(int error) {
    for (const TErrnoMapping& m : kErrnoMappings)
        if (m.Errno == error)
            return static_cast<HRESULT>(kWin32 | m.Win32);
    // 0x4000 + 0xBFFF is 0xFFFF, the most that fits the low 16 bits without changing the facility
    // above them.
    if (error <= 0 || error > 0xBFFF)
        return E_FAIL;
    return static_cast<HRESULT>(kErrnoBase + static_cast<uint32_t>(error));
}
