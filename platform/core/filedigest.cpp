/*
 * Computes SHA-2 digests in two ways over the same kind of OpenSSL context set: TFileDigest reads
 * a growing file back on its own thread, TDataDigest hashes buffers on the caller's thread. For a
 * file, Advance raises a target under the mutex and wakes Run, which reads and hashes up to it
 * without holding the lock. Finish lets the worker reach the last target, joins it and only then
 * takes the digests. Taking them ends the contexts, so Finish is called once, after the last
 * Advance or Add.
 */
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

// One running hash an algorithm.
class TDigestContexts {
public:
    // Null when an algorithm is unknown or OpenSSL cannot start it.
    static std::unique_ptr<TDigestContexts> Make(const QStringList& algorithms) {
        auto contexts = std::make_unique<TDigestContexts>();
        for (const QString& name : algorithms) {
            const EVP_MD* md = Algorithm(name);
            EVP_MD_CTX* context = md ? EVP_MD_CTX_new() : nullptr;
            if (!context)
                return nullptr;
            // Listed before it is initialised, so that the destructor frees it when the next step
            // fails.
            contexts->FList.emplace_back(name, context);
            if (EVP_DigestInit_ex(context, md, nullptr) != 1)
                return nullptr;
        }
        return contexts;
    }
    ~TDigestContexts() {
        for (auto& [name, context] : FList)
            EVP_MD_CTX_free(context);
    }
    void Update(const void* data, size_t size) {
        for (auto& [name, context] : FList)
            EVP_DigestUpdate(context, data, size);
    }
    // An algorithm whose final step fails is missing from the map; a name given twice yields one
    // entry.
    std::map<QString, QByteArray> Final() {
        std::map<QString, QByteArray> digests;
        for (auto& [name, context] : FList) {
            unsigned char value[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            if (EVP_DigestFinal_ex(context, value, &size) == 1)
                digests[name] = QByteArray(reinterpret_cast<const char*>(value), int(size));
        }
        return digests;
    }

private:
    std::vector<std::pair<QString, EVP_MD_CTX*>> FList;
};

bool TFileDigest::Knows(const QString& algorithm) {
    return Algorithm(algorithm) != nullptr;
}

std::unique_ptr<TFileDigest> TFileDigest::Start(const QString& path,
                                                const QStringList& algorithms) {
    // Made before the file is opened, so a failure here leaves no descriptor to close.
    std::unique_ptr<TDigestContexts> contexts = TDigestContexts::Make(algorithms);
    if (!contexts)
        return nullptr;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<TFileDigest>(new TFileDigest(fd, std::move(contexts)));
}

TFileDigest::TFileDigest(int fd, std::unique_ptr<TDigestContexts> contexts)
    : FHandle(fd), FContexts(std::move(contexts)) {
    // The thread uses the other members at once, so it starts in the body, after they are
    // initialised.
    FWorker = std::thread([this] { Run(); });
}

// The worker checks FStopping only between targets, so the join waits for the range in hand. After
// Finish only the descriptor is left to close.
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
            // Finishing alone does not end the loop: with 524,288 bytes hashed and a target of
            // 700,000, the rest is read first.
            if (FStopping || (FFinishing && FTarget <= done))
                return;
            // Copied so that reading and hashing run unlocked and Advance need not wait for the
            // disk.
            target = FTarget;
        }
        while (done < target) {
            // Reads at an explicit offset, at most a block at a time: a target of 1,200,000 takes
            // 524,288, 524,288 and 151,424 bytes. A short read just continues from the new offset.
            const ssize_t n =
                ::pread(FHandle, block.data(),
                        static_cast<size_t>(std::min(target - done, kReadBlock)), done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                FFailed = true; // the file is shorter than its writer said
                return;
            }
            FContexts->Update(block.data(), static_cast<size_t>(n));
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
    // The join also makes the worker's FFailed and hash state readable here without the lock.
    if (FWorker.joinable())
        FWorker.join();
    return FFailed ? std::map<QString, QByteArray>() : FContexts->Final();
}

std::unique_ptr<TDataDigest> TDataDigest::Start(const QStringList& algorithms) {
    std::unique_ptr<TDigestContexts> contexts = TDigestContexts::Make(algorithms);
    return contexts ? std::unique_ptr<TDataDigest>(new TDataDigest(std::move(contexts))) : nullptr;
}

TDataDigest::TDataDigest(std::unique_ptr<TDigestContexts> contexts)
    : FContexts(std::move(contexts)) {}

TDataDigest::~TDataDigest() = default;

void TDataDigest::Add(const void* data, size_t size) {
    FContexts->Update(data, size);
}

std::map<QString, QByteArray> TDataDigest::Finish() {
    return FContexts->Final();
}
