#include "filedigest.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

const EVP_MD* Algorithm(const QString& name) {
    if (name == QLatin1String("sha-256"))
        return EVP_sha256();
    if (name == QLatin1String("sha-512"))
        return EVP_sha512();
    return nullptr;
}

// Large enough that a read and a hash step cost little per byte, small enough to stay in
// the processor's cache between the two.
constexpr int64_t kReadBlock = 512 << 10;

} // namespace

struct TFileDigest::TContexts {
    std::vector<std::pair<QString, EVP_MD_CTX*>> List;
    ~TContexts() {
        for (auto& [name, context] : List)
            EVP_MD_CTX_free(context);
    }
};

bool TFileDigest::Knows(const QString& algorithm) {
    return Algorithm(algorithm) != nullptr;
}

std::unique_ptr<TFileDigest> TFileDigest::Start(const QString& path,
                                                const QStringList& algorithms) {
    auto contexts = std::make_unique<TContexts>();
    for (const QString& name : algorithms) {
        const EVP_MD* md = Algorithm(name);
        EVP_MD_CTX* context = md ? EVP_MD_CTX_new() : nullptr;
        if (!context)
            return nullptr;
        contexts->List.emplace_back(name, context);
        if (EVP_DigestInit_ex(context, md, nullptr) != 1)
            return nullptr;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<TFileDigest>(new TFileDigest(fd, std::move(contexts)));
}

TFileDigest::TFileDigest(int fd, std::unique_ptr<TContexts> contexts)
    : FHandle(fd), FContexts(std::move(contexts)) {
    FWorker = std::thread([this] { Run(); });
}

TFileDigest::~TFileDigest() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStopping = true;
    }
    FWake.notify_one();
    if (FWorker.joinable())
        FWorker.join();
    ::close(FHandle);
}

void TFileDigest::Advance(int64_t wholeUpTo) {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (wholeUpTo <= FTarget)
            return;
        FTarget = wholeUpTo;
    }
    FWake.notify_one();
}

void TFileDigest::Run() {
    std::vector<unsigned char> block(static_cast<size_t>(kReadBlock));
    int64_t done = 0;
    for (;;) {
        int64_t target = 0;
        {
            std::unique_lock<std::mutex> lock(FMutex);
            FWake.wait(lock, [&] { return FStopping || FFinishing || FTarget > done; });
            if (FStopping || (FFinishing && FTarget <= done))
                return;
            target = FTarget;
        }
        while (done < target) {
            const ssize_t n =
                ::pread(FHandle, block.data(),
                        static_cast<size_t>(std::min(target - done, kReadBlock)), done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                FFailed = true; // the file is shorter than its writer said
                return;
            }
            for (auto& [name, context] : FContexts->List)
                EVP_DigestUpdate(context, block.data(), static_cast<size_t>(n));
            done += n;
        }
    }
}

std::map<QString, QByteArray> TFileDigest::Finish() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FFinishing = true;
    }
    FWake.notify_one();
    if (FWorker.joinable())
        FWorker.join();
    std::map<QString, QByteArray> digests;
    if (FFailed)
        return digests;
    for (auto& [name, context] : FContexts->List) {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(context, value, &size) == 1)
            digests[name] = QByteArray(reinterpret_cast<const char*>(value), int(size));
    }
    return digests;
}
