#include "classes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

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

TEST(FileStream, OpenFailureAnswersErrno) {
    int error = 0;
    EXPECT_FALSE(TFileStream::Open("/nonexistent-dir/file", TFileStream::fmOpenRead, &error));
    EXPECT_EQ(error, ENOENT);
}

} // namespace
