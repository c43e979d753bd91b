/*
 * Checks reading, writing, erasing and replacing in an INI file by comparing exact bytes on disk.
 * Each test makes its own temporary directory, puts a file there with the helper or lets the class
 * create it, and reads it back without the class. That way line ends, spelling, order and
 * untouched lines are all proved, not just the values. The refusal tests take away write
 * permission and expect both a false answer and an unchanged file.
 */
#include "CaseNames.h"
#include "inifile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testcase::PrintTo;

// The marker tells a file that cannot be opened from an empty one in a failed comparison.
QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// The file is flushed and closed when f goes out of scope, so the class under test finds the whole
// text.
void Write(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// One key is read both ways, since a value can be a good string and still no integer: "12px" comes
// back as text, while the integer falls back to 262.
struct TReadCase {
    const char* Name;
    const char* File; // nullptr: no file at all
    const char* Key;
    const char* Text; // ReadString with default "def"
    int32_t Integer;  // ReadInteger with default 262
};

class IniRead : public testing::TestWithParam<TReadCase> {};

TEST_P(IniRead, ValueOrDefault) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Options.ini");
    if (GetParam().File)
        Write(path, GetParam().File);
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Position", GetParam().Key, "def").toStdString(), GetParam().Text);
    EXPECT_EQ(ini.ReadInteger("Position", GetParam().Key, 262), GetParam().Integer);
}

// An empty value counts as found, so the string is empty and not "def", though the integer is the
// default. 99999999999 does not fit in 32 bits and gives the default instead of a wrapped number.
// Blanks outside the quotes go but those inside stay, and " 42 " is then no integer.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniRead,
    testing::Values(
        TReadCase{"NoFile", nullptr, "Left", "def", 262},
        TReadCase{"NoSection", "[Other]\nLeft=5\n", "Left", "def", 262},
        TReadCase{"Decimal", "[Position]\nLeft=100\n", "Left", "100", 100},
        TReadCase{"Negative", "[Position]\r\nTop=-20\r\n", "Top", "-20", -20},
        TReadCase{"HexWith0x", "[Position]\nLeft=0x10\n", "Left", "0x10", 16},
        TReadCase{"HexWithDollar", "[Position]\nLeft=$10\n", "Left", "$10", 16},
        TReadCase{"Letters", "[Position]\nLeft=abc\n", "Left", "abc", 262},
        TReadCase{"TrailingCharacters", "[Position]\nLeft=12px\n", "Left", "12px", 262},
        TReadCase{"TooLarge", "[Position]\nLeft=99999999999\n", "Left", "99999999999", 262},
        TReadCase{"EmptyValue", "[Position]\nLeft=\n", "Left", "", 262},
        TReadCase{"CaseInsensitiveNames", "[position]\nLEFT=7\n", "Left", "7", 7},
        TReadCase{"BlanksAndQuotesDropped", "[Position]\nLeft =  \" 42 \"  \n", "Left", " 42 ",
                  262},
        TReadCase{"FirstSectionWins", "[Position]\nLeft=1\n[Position]\nLeft=2\n", "Left", "1", 1},
        TReadCase{"BinaryGarbageAround", "\x01\xff\xfe[\n[Position]\nLeft=3\n\x00\x02", "Left", "3",
                  3}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(IniRead, LongValueIsCut) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    Write(path, "[Settings]\nDownloadDir=" + QByteArray(5000, 'x') + "\n");
    // Of 5000 characters the first 2047 are returned, without any sign of the cut.
    EXPECT_EQ(TIniFile(path).ReadString("Settings", "DownloadDir", "").size(), 2047);
}

// Keys follow one another in the order written, a new section goes to the end, and lines end in CR
// LF.
TEST(IniWrite, CreatesAFileInOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Options.ini");
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteInteger("Position", "Left", 262));
    ASSERT_TRUE(ini.WriteInteger("Position", "Top", 234));
    ASSERT_TRUE(ini.WriteString("Settings", "DownloadDir", "/home/u/Velodrop Files"));
    EXPECT_EQ(Read(path), "[Position]\r\nLeft=262\r\nTop=234\r\n[Settings]\r\n"
                          "DownloadDir=/home/u/Velodrop Files\r\n");
}

// Names match without regard to case. The section header keeps its old spelling, while the
// replaced key line takes the caller's: "left=9" becomes "Left=-20". A new key goes after the
// section's last key, ahead of the blank line that parts it from the next section.
TEST(IniWrite, ReplacesInPlaceAndKeepsEverythingElse) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Options.ini");
    Write(path, "; a comment\r\n[Foreign]\r\nx=1\r\n[POSITION]\r\ntop=5\r\nleft=9\r\n\r\n"
                "[Tail]\r\ny=2\r\n");
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteInteger("Position", "Left", -20));
    ASSERT_TRUE(ini.WriteString("Position", "Extra", "e"));
    ASSERT_TRUE(ini.WriteString("Settings", "DownloadDir", "d"));
    EXPECT_EQ(Read(path), "; a comment\r\n[Foreign]\r\nx=1\r\n[POSITION]\r\ntop=5\r\nLeft=-20\r\n"
                          "Extra=e\r\n\r\n[Tail]\r\ny=2\r\n[Settings]\r\nDownloadDir=d\r\n");
}

TEST(IniWrite, SameValueLeavesTheFileAsItIs) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Options.ini");
    Write(path, "[Position]\nLeft=1\n");
    // Equal bytes alone would not show a rewrite; a new file put in the old one's place has
    // another inode number.
    const auto inode = [&] {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_ino;
    };
    const ino_t before = inode();
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteInteger("Position", "Left", 1));
    EXPECT_EQ(Read(path), "[Position]\nLeft=1\n") << "not written again";
    EXPECT_EQ(inode(), before) << "not replaced by a new file";
    // A real change writes the whole file anew, and the LF line ends become CR LF on the way.
    ASSERT_TRUE(ini.WriteInteger("Position", "Left", 2));
    EXPECT_EQ(Read(path), "[Position]\r\nLeft=2\r\n");
}

TEST(IniWrite, ReadOnlyFileIsRefusedAndUnchanged) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Options.ini");
    Write(path, "[Position]\nLeft=1\n");
    // The directory stays writable, and there a rename could still replace a read-only file. The
    // refusal therefore has to follow the file's own permissions.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser);
    EXPECT_FALSE(TIniFile(path).WriteInteger("Position", "Left", 2));
    EXPECT_EQ(Read(path), "[Position]\nLeft=1\n");
}

TEST(IniSections, AreNamedOnceAndEraseWholeLeavingTheRest) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Options.ini");
    Write(path, "; top\r\n[Settings]\r\nJobs=3\r\n[Host a.org]\r\nConnections=2\r\n\r\n"
                "[host A.ORG]\r\nReferer=x\r\n[Tail]\r\ny=2\r\n");
    TIniFile ini(path);
    // Sections whose names differ only in case are listed once, in the spelling met first.
    EXPECT_EQ(ini.ReadSections(), QStringList({"Settings", "Host a.org", "Tail"}));
    ASSERT_TRUE(ini.EraseSection("HOST a.org"));
    EXPECT_EQ(Read(path), "; top\r\n[Settings]\r\nJobs=3\r\n[Tail]\r\ny=2\r\n")
        << "both sections of that name, with their keys and blank lines";
    const QByteArray before = Read(path);
    // Erasing a section that is not there counts as success and leaves the bytes alone.
    EXPECT_TRUE(ini.EraseSection("None"));
    EXPECT_EQ(Read(path), before);
}

// Sections of one kind replaced together in one write: the others stay, and a write that
// fails leaves every old section there (no half of them erased).
TEST(IniSections, AreReplacedTogetherOrNotAtAll) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Options.ini");
    const QByteArray before = "[Host a.org]\r\nConnections=2\r\n[Settings]\r\nJobs=3\r\n"
                              "[Host b.org]\r\nReferer=x\r\n";
    Write(path, before);
    // Picks the sections to be replaced by name; Settings does not match and must survive both
    // calls.
    const auto hosts = [](const QString& name) { return name.startsWith("Host "); };
    const std::vector<TIniFile::TSection> rules = {{"Host c.org", {{"Connections", "1"}}},
                                                   {"Host d.org", {{"UserAgent", "A/1"}}}};
    // The refused call comes first and the same object is used again afterwards, so a failure must
    // not leave half-made changes in the object either.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser);
    TIniFile ini(path);
    EXPECT_FALSE(ini.ReplaceSections(hosts, rules));
    EXPECT_EQ(Read(path), before);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(ini.ReplaceSections(hosts, rules));
    // The old host sections go from both sides of Settings, and the new ones follow at the end in
    // the order given.
    EXPECT_EQ(Read(path), "[Settings]\r\nJobs=3\r\n[Host c.org]\r\nConnections=1\r\n"
                          "[Host d.org]\r\nUserAgent=A/1\r\n");
}

} // namespace
