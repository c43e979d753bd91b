/*
 * Exercises the component, string list, memory stream and file stream classes. The file stream
 * tests write a repeatable byte pattern into a temporary directory and compare the file read back
 * with that pattern. Blocks handed over may reach the file later, so a test flushes or destroys
 * the stream before it reads the file. Two helpers ask the system for the file system's kind and
 * the blocks allocated, because a reservation shows in neither the stream's size nor its contents.
 */
#include "classes.h"

#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace {

TEST(Component, OwnerFreesOwnedComponents) {
    // Static because a local class may not use an automatic variable of the function around it.
    static int alive = 0;
    struct TCounted : TComponent {
        explicit TCounted(TComponent* owner) : TComponent(owner) { ++alive; }
        ~TCounted() override { --alive; }
    };
    {
        // The owner's destructor frees the first child at the end of this scope. The count goes 2,
        // 1, 0; if the deleted child were still listed, it would be destroyed twice.
        TComponent owner;
        new TCounted(&owner);
        auto* second = new TCounted(&owner);
        EXPECT_EQ(owner.ComponentCount(), 2);
        delete second; // leaves its owner's list
        EXPECT_EQ(owner.ComponentCount(), 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(Strings, TextIsEmptyOnlyForAnEmptyList) {
    TStrings s;
    EXPECT_TRUE(s.Text().isEmpty());
    s.Add("");
    EXPECT_FALSE(s.Text().isEmpty()) << "one empty line still has a text";
    // Both kinds of line end split the text, and the final one does not start a third, empty line.
    s.SetText("a\r\nb\n");
    EXPECT_EQ(s.Lines(), (QStringList{"a", "b"}));
}

TEST(MemoryStream, WritesReadsAndSeeks) {
    TMemoryStream m;
    EXPECT_EQ(m.Write("hello", 5), 5);
    EXPECT_EQ(m.Position(), 5);
    m.SetPosition(1);
    // The zeroes end the string: from position 1 only four of the eight bytes asked for are left,
    // so buf[4] stays 0.
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 4);
    EXPECT_STREQ(buf, "ello");
    EXPECT_EQ(m.Size(), 5);
}

TEST(FileStream, OffsetsBeyondFourGigabytes) {
    QTemporaryDir dir;
    int error = -1;
    auto f = TFileStream::Open(dir.filePath("big"), TFileStream::fmCreate, &error);
    ASSERT_TRUE(f) << error;
    // Widened before the shift, as 5 << 30 does not fit in 32 bits. The offset is 5368709127, so
    // one cut to 32 bits would land elsewhere and give another size.
    const int64_t far = (int64_t(5) << 30) + 7; // sparse: nothing is written before it
    EXPECT_EQ(f->Seek(far, TSeekOrigin::soBeginning), far);
    EXPECT_EQ(f->Write("x", 1), 1);
    EXPECT_EQ(f->Size(), far + 1);
}

bool OnMemoryFileSystem(const QString& path) {
    struct statfs fs;
    return ::statfs(QFile::encodeName(path).constData(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// st_blocks counts units of 512 bytes whatever the file system's block size. Unlike the file's
// length, it shows space reserved but not yet written. A failed stat answers -1.
int64_t AllocatedBytes(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

// The pattern repeats every 251 bytes, which does not divide the block sizes used here. A 256 KiB
// block begins 100 places further in the pattern than the one before it, so swapped blocks show up
// in a comparison.
QByteArray Numbered(qsizetype size, int seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 7 + seed) % 251);
    return data;
}

TEST(FileStream, ReservesOnceAndAShortFileGivesTheRestBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("announced");
    const QByteArray part = Numbered(1 << 20, 1);
    {
        // The inner scope closes the stream before the last checks, since it is the closing that
        // must give back the unused part of the 16 MiB.
        auto f = TFileStream::Open(path, TFileStream::fmCreate, nullptr);
        ASSERT_TRUE(f);
        f->Reserve(16 << 20);
        ASSERT_EQ(f->Write(part.constData(), part.size()), part.size());
        EXPECT_EQ(f->Size(), part.size()) << "the reserve never shows in the size";
        if (OnMemoryFileSystem(path))
            EXPECT_LT(AllocatedBytes(path), 2 << 20) << "nothing is reserved in memory";
        else if (AllocatedBytes(path) < (16 << 20))
            GTEST_SKIP() << "this file system reserves nothing";
    }
    // The extra 1 MiB leaves room for the file system's own rounding, yet is far below the 15 MiB
    // that were reserved and not used.
    EXPECT_LT(AllocatedBytes(path), part.size() + (1 << 20))
        << "no blocks stay allocated past the end of a file that ended short";
    EXPECT_TRUE(ReadFile(path) == part) << "the file differs";
}

TEST(FileStream, NothingIsReservedOnAMemoryFileSystem) {
    if (!OnMemoryFileSystem(QStringLiteral("/dev/shm")))
        GTEST_SKIP() << "no memory file system at /dev/shm";
    QTemporaryDir dir(QStringLiteral("/dev/shm/velodrop-test-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    auto f = TFileStream::Open(dir.filePath("f"), TFileStream::fmCreate, nullptr);
    ASSERT_TRUE(f);
    f->Reserve(64 << 20);
    // Nothing was written, so any allocated block could only come from Reserve.
    EXPECT_EQ(AllocatedBytes(dir.filePath("f")), 0);
}

// Hands the data over in pooled blocks of the given sizes, as a download does.
void WriteInBlocks(TFileStream& f, const QByteArray& data, int64_t blockSize) {
    for (int64_t at = 0; at < data.size(); at += blockSize) {
        const int64_t n = std::min<int64_t>(blockSize, data.size() - at);
        TPoolBlock block = TPoolBlock::Take();
        std::memcpy(block.Data(), data.constData() + at, size_t(n));
        // A block counts as accepted once handed over, even if it is written later. A failed
        // ASSERT leaves this helper only, not the calling test.
        ASSERT_EQ(f.WriteBlock(block, size_t(n)), n);
        EXPECT_LE(f.WrittenEnd(), at + n);
    }
}

TEST(FileStream, BlocksWrittenBehindArriveWholeAndInOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath("behind");
    // Past the size from which a writer thread takes over, in blocks of odd sizes.
    const QByteArray data = Numbered((12 << 20) + 12345, 3);
    auto f = TFileStream::Open(path, TFileStream::fmCreate, nullptr);
    ASSERT_TRUE(f);
    // Makes 51 blocks, the last of 95207 bytes, and none but the first starts at a multiple of
    // 4096.
    WriteInBlocks(*f, data, 250001);
    EXPECT_EQ(f->Position(), data.size()) << "the position counts what was handed over";
    ASSERT_TRUE(f->Flush());
    EXPECT_EQ(f->WrittenEnd(), data.size());
    // A plain write and a seek after the blocks see the file as if written at once.
    ASSERT_EQ(f->Write("tail", 4), 4);
    EXPECT_EQ(f->Seek(5, TSeekOrigin::soBeginning), 5);
    ASSERT_EQ(f->Write("XY", 2), 2);
    f.reset();
    QByteArray expected = data + "tail";
    expected.replace(5, 2, "XY");
    EXPECT_TRUE(ReadFile(path) == expected) << "the file differs";
}

TEST(FileStream, BlocksStillWaitingAreWrittenBeforeTheFileCloses) {
    QTemporaryDir dir;
    const QString path = dir.filePath("closed");
    const QByteArray data = Numbered(9 << 20, 5);
    {
        auto f = TFileStream::Open(path, TFileStream::fmCreate, nullptr);
        ASSERT_TRUE(f);
        // No Flush follows: the destructor alone must write what is still waiting.
        WriteInBlocks(*f, data, 256 << 10);
    }
    EXPECT_TRUE(ReadFile(path) == data) << "the file differs";
}

TEST(FileStream, AFailedWriteBehindFailsTheNextCallAndLeavesAnExactPrefix) {
    QTemporaryDir dir;
    const QString path = dir.filePath("full");
    // A file size limit makes the disk "full" for this process, in the middle of a block.
    constexpr int64_t kLimit = (6 << 20) + 777;
    // The limit falls 777 bytes into the 25th block of 256 KiB, so the file must end with a partly
    // written block.
    const QByteArray data = Numbered(12 << 20, 7);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process; ignored, it lets the write fail with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again.
    small.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto f = TFileStream::Open(path, TFileStream::fmCreate, nullptr);
    ASSERT_TRUE(f);
    bool failed = false;
    for (int64_t at = 0; at < data.size() && !failed; at += 256 << 10) {
        TPoolBlock block = TPoolBlock::Take();
        std::memcpy(block.Data(), data.constData() + at, 256 << 10);
        // The failure may surface some blocks after the one that caused it, or only in Flush, so
        // the loop does not expect a certain block to fail.
        failed = f->WriteBlock(block, 256 << 10) < 0;
    }
    const bool flushed = f->Flush();
    const int error = f->LastError();
    f.reset();
    // Limit and handler belong to the whole process, so they are restored before the checks and
    // the tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(flushed) << "a failure is never taken back";
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(ReadFile(path) == data.left(kLimit)) << "the file differs";
}

TEST(FileStream, OpenFailureAnswersErrno) {
    int error = 0;
    EXPECT_FALSE(TFileStream::Open("/nonexistent-dir/file", TFileStream::fmOpenRead, &error));
    EXPECT_EQ(error, ENOENT);
}

} // namespace
