// Counts a process's heap allocations, for the benchmark's allocations per file: loaded into
// any program with LD_PRELOAD, it adds the count to the file that VELODROP_ALLOC_COUNT names
// when the process ends. The allocations themselves are glibc's own.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* p, size_t size) noexcept;
void* __libc_memalign(size_t alignment, size_t size) noexcept;
}

namespace {

std::atomic<unsigned long> gCount{0};

void Count() {
    gCount.fetch_add(1, std::memory_order_relaxed);
}

// Read from the environment by hand: getenv's header would declare malloc anew.
const char* CountFile() {
    static const char kName[] = "VELODROP_ALLOC_COUNT=";
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kName, sizeof kName - 1) == 0)
            return *e + sizeof kName - 1;
    return nullptr;
}

__attribute__((destructor)) void Report() {
    const char* path = CountFile();
    if (!path)
        return;
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%lu\n", gCount.load());
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, line, size_t(n)) != n)
        ::perror("alloc-count");
    ::close(fd);
}

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) noexcept {
    Count();
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    Count();
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

} // extern "C"
