// Categories by file name: which a name is of, where a new download of one goes, and what the
// list lets change before the first byte.
#include "Categories.h"
#include "DownloadList.h"
#include "DownloadListModel.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

namespace {

struct TNameCase {
    const char* Name;
    const char* File;
    const char* Category; // "" for none
};

class CategoryNames : public testing::TestWithParam<TNameCase> {};

TEST_P(CategoryNames, FitTheirPatternsInAnyCase) {
    std::vector<TCategory> categories = DefaultCategories("/base");
    categories.insert(categories.begin(), TCategory{"Reports", "", {"report-*.pdf"}});
    const TCategory* c = CategoryOf(categories, QString::fromUtf8(GetParam().File));
    EXPECT_EQ(c ? c->Name.toStdString() : "", GetParam().Category);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CategoryNames,
    testing::Values(TNameCase{"Video", "Film.MKV", "Videos"},
                    TNameCase{"Music", "song.flac", "Music"},
                    TNameCase{"ArchiveOfTwoDots", "src-1.0.tar.gz", "Archives"},
                    TNameCase{"Document", "notes.txt", "Documents"},
                    TNameCase{"Program", "tool.AppImage", "Programs"},
                    TNameCase{"Image", "photo.jpeg", "Images"},
                    // A pattern of the user's, ahead of the defaults.
                    TNameCase{"UsersPattern", "report-2026.pdf", "Reports"},
                    TNameCase{"NoExtension", "README", ""}, TNameCase{"OnlyTheDot", ".mkv", ""},
                    TNameCase{"Unknown", "data.bin", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CategoryFolders, TakeNewDownloadsByNameUntilTheirFirstByte) {
    QTemporaryDir dir;
    const QString base = dir.filePath("files");
    TDownloadList list(dir.filePath("downloads.db"));
    list.SetFolder(base);
    list.SetCategories(DefaultCategories(base));
    list.SetJobs(1);
    // None starts here: the addresses go nowhere.
    const auto ids = list.Add({"http://127.0.0.1:1/v/film.mkv", "http://127.0.0.1:1/d?get=1",
                               "http://127.0.0.1:1/notes.PDF"});
    for (uint64_t id : ids)
        list.Pause(id);
    const auto folderOf = [&](uint64_t id) {
        return QDir(base).relativeFilePath(list.Find(id)->Folder);
    };
    EXPECT_EQ(folderOf(ids[0]), "Videos");
    EXPECT_EQ(list.Find(ids[0])->Options.Category, "Videos");
    EXPECT_EQ(folderOf(ids[1]), ".") << "no name of a category: Other, the list's folder";
    EXPECT_EQ(list.Find(ids[1])->Options.Category, "Other");
    EXPECT_EQ(folderOf(ids[2]), "Documents");
    // The user changes it before it begins; one with bytes on the disk keeps its place.
    EXPECT_TRUE(list.SetCategory(ids[2], "Archives"));
    EXPECT_EQ(folderOf(ids[2]), "Archives");
    EXPECT_FALSE(list.SetCategory(ids[2], "Nowhere"));
    // The window shows one category.
    TDownloadListModel model(list);
    TDownloadFilter filter(model);
    filter.SetCategory("Archives");
    EXPECT_EQ(filter.rowCount(), 1);
    filter.SetCategory(QString());
    EXPECT_EQ(filter.rowCount(), 3);
}

TEST(CategoryFolders, AreTheListsOwnAtItsNextStart) {
    QTemporaryDir dir;
    const QString base = dir.filePath("files");
    uint64_t id = 0;
    {
        TDownloadList list(dir.filePath("downloads.db"));
        list.SetFolder(base);
        list.SetCategories(DefaultCategories(base));
        id = list.Add({"http://127.0.0.1:1/song.ogg"}).front();
        list.Pause(id);
    }
    TDownloadList again(dir.filePath("downloads.db"));
    again.SetFolder(base);
    again.SetCategories(DefaultCategories(base));
    again.Load();
    ASSERT_NE(again.Find(id), nullptr);
    EXPECT_FALSE(again.Find(id)->Refused) << "a category's folder is one the list may name";
    EXPECT_EQ(again.Find(id)->Options.Category, "Music");
    EXPECT_EQ(again.Find(id)->Folder, QDir(base).filePath("Music"));
}

} // namespace
