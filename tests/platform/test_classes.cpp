#include "classes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(Component, OwnerFreesOwnedComponents) {
    static int alive = 0;
    struct TCounted : TComponent {
        explicit TCounted(TComponent* owner) : TComponent(owner) { ++alive; }
        ~TCounted() override { --alive; }
    };
    {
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
    s.SetText("a\r\nb\n");
    EXPECT_EQ(s.Lines(), (QStringList{"a", "b"}));
}

TEST(MemoryStream, WritesReadsAndSeeks) {
    TMemoryStream m;
    EXPECT_EQ(m.Write("hello", 5), 5);
    EXPECT_EQ(m.Position(), 5);
    m.SetPosition(1);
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
    const int64_t far = (int64_t(5) << 30) + 7; // sparse: nothing is written before it
    EXPECT_EQ(f->Seek(far, TSeekOrigin::soBeginning), far);
    EXPECT_EQ(f->Write("x", 1), 1);
    EXPECT_EQ(f->Size(), far + 1);
}

TEST(FileStream, RoomReservedAheadIsGivenBackAtClose) {
    QTemporaryDir dir;
    const QString path = dir.filePath("grown");
    QByteArray written;
    {
        auto f = TFileStream::Open(path, TFileStream::fmCreate, nullptr);
        ASSERT_TRUE(f);
        for (int i = 0; i < 48; ++i) {
            const QByteArray block(65536 + i, char('a' + i % 26));
            ASSERT_EQ(f->Write(block.constData(), block.size()), block.size());
            written += block;
        }
        EXPECT_EQ(f->Seek(10, TSeekOrigin::soBeginning), 10);
        ASSERT_EQ(f->Write("overwritten", 11), 11);
        written.replace(10, 11, "overwritten");
        EXPECT_EQ(f->Size(), written.size()) << "the reserve never shows in the size";
    }
    QFile back(path);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), written);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_LT(int64_t(st.st_blocks) * 512, written.size() + (1 << 20))
        << "no blocks stay allocated past the end of a closed file";
}

TEST(FileStream, OpenFailureAnswersErrno) {
    int error = 0;
    EXPECT_FALSE(TFileStream::Open("/nonexistent-dir/file", TFileStream::fmOpenRead, &error));
    EXPECT_EQ(error, ENOENT);
}

} // namespace
