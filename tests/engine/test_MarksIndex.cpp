// The index of a folder's marks kept for the next run: used only while it vouches for the
// folder as it is, with what a run added to it; anything else is no index at all.
#include "MarksIndex.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

struct TIndexCase {
    const char* Name;
    // What happens to the index (and its folder) after it was written with "a.iso" and
    // "b iso" (a name with a space) of two addresses; then it is read against `stamp`.
    std::function<void(TMarksIndex& index, TFolderStamp& stamp)> Then;
    bool Vouches;
    const char* Names; // what it then holds, by commas, "name=url"
};

class MarksIndex : public testing::TestWithParam<TIndexCase> {};

TEST_P(MarksIndex, VouchesOnlyForTheFolderAsItIs) {
    QTemporaryDir root;
    const QString folder = root.filePath("downloads");
    ASSERT_TRUE(QDir().mkdir(folder));
    TMarksIndex index(folder, root.filePath("cache"));
    TFolderStamp stamp = StampOf(folder);
    ASSERT_TRUE(stamp.Known());
    index.Write(stamp,
                {{"a.iso", "http://example.org/a.iso"}, {"b iso", "http://example.org/b?x=1 2"}});
    GetParam().Then(index, stamp);
    QHash<QString, QString> read;
    EXPECT_EQ(index.Read(stamp, &read), GetParam().Vouches);
    QStringList names;
    for (auto it = read.begin(); it != read.end(); ++it)
        names << it.key() + "=" + it.value();
    names.sort();
    EXPECT_EQ(names.join(","), QString::fromLatin1(GetParam().Names));
}

void Overwrite(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const char* const kBoth = "a.iso=http://example.org/a.iso,b iso=http://example.org/b?x=1 2";

INSTANTIATE_TEST_SUITE_P(
    Cases, MarksIndex,
    testing::Values(
        TIndexCase{"AsWritten", [](TMarksIndex&, TFolderStamp&) {}, true, kBoth},
        // This run marked one, took a mark off another and made a file (the folder's new
        // time is its own).
        TIndexCase{"WithWhatARunAdded",
                   [](TMarksIndex& index, TFolderStamp& stamp) {
                       index.Marked("c.iso", "http://example.org/c.iso");
                       index.Dropped("a.iso");
                       stamp.Time.tv_nsec += 1;
                       index.Stamped(stamp);
                   },
                   true, "b iso=http://example.org/b?x=1 2,c.iso=http://example.org/c.iso"},
        // Someone else changed the folder since.
        TIndexCase{"AFolderChangedSince",
                   [](TMarksIndex& index, TFolderStamp& stamp) {
                       index.Marked("c.iso", "http://example.org/c.iso");
                       stamp.Time.tv_sec += 1;
                   },
                   false, ""},
        // Another folder now at that path.
        TIndexCase{"AnotherFolder", [](TMarksIndex&, TFolderStamp& stamp) { stamp.Inode += 1; },
                   false, ""},
        // A line cut short (a full disk, a kill in the middle of a write).
        TIndexCase{"ALineCutShort",
                   [](TMarksIndex& index, TFolderStamp&) {
                       Overwrite(index.Path(), Contents(index.Path()) + "+ c.iso http");
                   },
                   false, ""},
        TIndexCase{"NotAnIndex",
                   [](TMarksIndex& index, TFolderStamp&) {
                       Overwrite(index.Path(), "velodrop marks 2\nfolder 1 2\nt 1 2\n");
                   },
                   false, ""},
        TIndexCase{"Empty", [](TMarksIndex& index, TFolderStamp&) { Overwrite(index.Path(), ""); },
                   false, ""},
        // Appended to an index that is not there: nothing is made, and nothing vouches.
        TIndexCase{"AddedToNone",
                   [](TMarksIndex& index, TFolderStamp& stamp) {
                       QFile::remove(index.Path());
                       index.Marked("c.iso", "http://example.org/c.iso");
                       index.Stamped(stamp);
                   },
                   false, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// Times that follow each other closely wait for the next to be added; the last is added when
// the index is let go, so the next run finds it vouching for the folder as this one left it.
TEST(MarksIndexFile, KeepsTheLastTimeOfARun) {
    QTemporaryDir root;
    const QString folder = root.filePath("downloads");
    ASSERT_TRUE(QDir().mkdir(folder));
    TFolderStamp stamp = StampOf(folder);
    {
        TMarksIndex index(folder, root.filePath("cache"));
        index.Write(stamp, {{"a.iso", "http://example.org/a.iso"}});
        for (int made = 0; made < 3; ++made) {
            stamp.Time.tv_nsec = (stamp.Time.tv_nsec + 1) % 1000000000;
            index.Stamped(stamp);
        }
        EXPECT_EQ(Contents(index.Path()).count("\nt "), 2)
            << "the first time at once, the rest later";
    }
    TMarksIndex next(folder, root.filePath("cache"));
    QHash<QString, QString> read;
    EXPECT_TRUE(next.Read(stamp, &read));
    EXPECT_EQ(read.value("a.iso"), "http://example.org/a.iso");
}

TEST(MarksIndexFile, IsTheUsersOnly) {
    QTemporaryDir root;
    TMarksIndex index(root.filePath("downloads"), root.filePath("cache"));
    TFolderStamp stamp;
    stamp.Time.tv_sec = 1;
    index.Write(stamp, {{"a.iso", "http://example.org/a.iso"}});
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(index.Path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(root.filePath("cache")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
