// The digest of a file that is being written, computed on a worker thread beside the writer:
// the writer tells how far the file is whole, the worker reads it back (from the page cache)
// and hashes up to there. SHA-256 and SHA-512 through OpenSSL's EVP interface.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class TDigestContexts;

class TFileDigest {
public:
    // Whether an algorithm name ("sha-256", "sha-512") is one this class computes.
    static bool Knows(const QString& algorithm);
    // Starts hashing the file at path with each algorithm; null when the file cannot be
    // opened or an algorithm is unknown.
    static std::unique_ptr<TFileDigest> Start(const QString& path, const QStringList& algorithms);
    ~TFileDigest();
    TFileDigest(const TFileDigest&) = delete;
    TFileDigest& operator=(const TFileDigest&) = delete;

    // The bytes before this offset are written and stay as they are.
    void Advance(int64_t wholeUpTo);
    // Waits until everything up to the last Advance is hashed; the digests by algorithm, or
    // none when the file could not be read back.
    std::map<QString, QByteArray> Finish();

private:
    TFileDigest(int fd, std::unique_ptr<TDigestContexts> contexts);
    void Run();

    int FHandle;
    std::unique_ptr<TDigestContexts> FContexts;
    std::mutex FMutex;
    std::condition_variable FWake;
    int64_t FTarget = 0;     // guarded by FMutex
    bool FFinishing = false; // guarded by FMutex
    bool FStopping = false;  // guarded by FMutex
    bool FFailed = false;    // written by the worker, read after it has ended
    std::thread FWorker;
};

// The digest of bytes that go by and are kept nowhere (a download to standard output or to
// a file written elsewhere), hashed on the caller's thread as they come.
class TDataDigest {
public:
    // Null when an algorithm is unknown.
    static std::unique_ptr<TDataDigest> Start(const QStringList& algorithms);
    ~TDataDigest();
    TDataDigest(const TDataDigest&) = delete;
    TDataDigest& operator=(const TDataDigest&) = delete;

    void Add(const void* data, size_t size);
    // The digests by algorithm of everything added.
    std::map<QString, QByteArray> Finish();

private:
    explicit TDataDigest(std::unique_ptr<TDigestContexts> contexts);
    std::unique_ptr<TDigestContexts> FContexts;
};
