// A preloaded library that makes one file operation fail, as a failing disk would: the Nth
// call of one operation on a file under one folder answers -1 with a chosen errno. Set by
// the environment:
//   VELODROP_FAULT_OP     openat, write, pwrite, fallocate, ftruncate, fsync, fdatasync,
//                         close, rename, setxattr, removexattr (the f- and -at forms count
//                         as the same operation)
//   VELODROP_FAULT_NTH    which call fails, from 1
//   VELODROP_FAULT_ERRNO  ENOSPC, EIO or EDQUOT
//   VELODROP_FAULT_DIR    the folder (an absolute path without links)
//   VELODROP_FAULT_FIRED  a file that is made when the fault has struck
// Only that one call fails; every other call goes through untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char* Setting(const char* name) {
    const char* value = getenv(name);
    return value && *value ? value : NULL;
}

static atomic_long gCalls;
static atomic_int gFired;

// Whether the path (absolute, or relative to the working folder) lies under the folder.
static int UnderFolder(const char* path) {
    const char* folder = Setting("VELODROP_FAULT_DIR");
    if (!folder || !path)
        return 0;
    char full[PATH_MAX * 2];
    if (path[0] == '/') {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here))
            return 0;
        snprintf(full, sizeof full, "%s/%s", here, path);
    }
    const size_t n = strlen(folder);
    return strncmp(full, folder, n) == 0 && (full[n] == '/' || full[n] == '\0');
}

static int FdUnderFolder(int fd) {
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    return UnderFolder(path);
}

static int FaultErrno(void) {
    const char* name = Setting("VELODROP_FAULT_ERRNO");
    if (name && strcmp(name, "EIO") == 0)
        return EIO;
    if (name && strcmp(name, "EDQUOT") == 0)
        return EDQUOT;
    return ENOSPC;
}

static int Wanted(const char* op) {
    const char* wanted = Setting("VELODROP_FAULT_OP");
    return wanted && strcmp(wanted, op) == 0;
}

// Whether this call of the operation is the one that fails; it counts only calls on files
// under the folder.
static int Strikes(int under) {
    const char* nth = Setting("VELODROP_FAULT_NTH");
    if (!under || !nth)
        return 0;
    if (atomic_fetch_add(&gCalls, 1) + 1 != atol(nth))
        return 0;
    if (!atomic_exchange(&gFired, 1)) {
        const char* fired = Setting("VELODROP_FAULT_FIRED");
        if (fired) {
            FILE* mark = fopen(fired, "w");
            if (mark)
                fclose(mark);
        }
    }
    errno = FaultErrno();
    return 1;
}

static int StrikesFd(const char* op, int fd) {
    return Wanted(op) && Strikes(FdUnderFolder(fd));
}

static int StrikesPath(const char* op, const char* path) {
    return Wanted(op) && Strikes(UnderFolder(path));
}

// The C library's own function, looked up once.
#define REAL(name)                                                                                 \
    ({                                                                                             \
        static __typeof__(&name) real_;                                                            \
        if (!real_)                                                                                \
            real_ = (__typeof__(&name))dlsym(RTLD_NEXT, #name);                                    \
        real_;                                                                                     \
    })

static int OpenFlagsCreate(int flags) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

// The mode an open that creates takes after its flags.
#define MODE_OF(flags, mode)                                                                       \
    do {                                                                                           \
        if (OpenFlagsCreate(flags)) {                                                              \
            va_list args;                                                                          \
            va_start(args, flags);                                                                 \
            mode = va_arg(args, mode_t);                                                           \
            va_end(args);                                                                          \
        }                                                                                          \
    } while (0)

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_OF(flags, mode);
    if (StrikesPath("openat", path))
        return -1;
    return REAL(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_OF(flags, mode);
    if (StrikesPath("openat", path))
        return -1;
    return REAL(open64)(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_OF(flags, mode);
    if ((dirfd == AT_FDCWD && StrikesPath("openat", path)))
        return -1;
    return REAL(openat)(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_OF(flags, mode);
    if ((dirfd == AT_FDCWD && StrikesPath("openat", path)))
        return -1;
    return REAL(openat64)(dirfd, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
    if (StrikesFd("write", fd))
        return -1;
    return REAL(write)(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
    if (StrikesFd("pwrite", fd))
        return -1;
    return REAL(pwrite)(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
    if (StrikesFd("pwrite", fd))
        return -1;
    return REAL(pwrite64)(fd, data, size, at);
}

int fallocate(int fd, int mode, off_t at, off_t length) {
    if (StrikesFd("fallocate", fd))
        return -1;
    return REAL(fallocate)(fd, mode, at, length);
}

int fallocate64(int fd, int mode, off64_t at, off64_t length) {
    if (StrikesFd("fallocate", fd))
        return -1;
    return REAL(fallocate64)(fd, mode, at, length);
}

int ftruncate(int fd, off_t length) {
    if (StrikesFd("ftruncate", fd))
        return -1;
    return REAL(ftruncate)(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    if (StrikesFd("ftruncate", fd))
        return -1;
    return REAL(ftruncate64)(fd, length);
}

int fsync(int fd) {
    if (StrikesFd("fsync", fd))
        return -1;
    return REAL(fsync)(fd);
}

int fdatasync(int fd) {
    if (StrikesFd("fdatasync", fd))
        return -1;
    return REAL(fdatasync)(fd);
}

int close(int fd) {
    // The descriptor is closed all the same, as the kernel does when close reports an error.
    const int under = Wanted("close") && FdUnderFolder(fd);
    const int result = REAL(close)(fd);
    if (Strikes(under))
        return -1;
    return result;
}

int rename(const char* from, const char* to) {
    if (StrikesPath("rename", to))
        return -1;
    return REAL(rename)(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
    if ((tofd == AT_FDCWD && StrikesPath("rename", to)))
        return -1;
    return REAL(renameat)(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
    if ((tofd == AT_FDCWD && StrikesPath("rename", to)))
        return -1;
    return REAL(renameat2)(fromfd, from, tofd, to, flags);
}

int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
    if (StrikesPath("setxattr", path))
        return -1;
    return REAL(setxattr)(path, name, value, size, flags);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (StrikesFd("setxattr", fd))
        return -1;
    return REAL(fsetxattr)(fd, name, value, size, flags);
}

int removexattr(const char* path, const char* name) {
    if (StrikesPath("removexattr", path))
        return -1;
    return REAL(removexattr)(path, name);
}

int fremovexattr(int fd, const char* name) {
    if (StrikesFd("removexattr", fd))
        return -1;
    return REAL(fremovexattr)(fd, name);
}

int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
    if (StrikesPath("setxattr", path))
        return -1;
    return REAL(lsetxattr)(path, name, value, size, flags);
}

int lremovexattr(const char* path, const char* name) {
    if (StrikesPath("removexattr", path))
        return -1;
    return REAL(lremovexattr)(path, name);
}
