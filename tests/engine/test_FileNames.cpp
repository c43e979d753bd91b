/*
 * Checks how a download's file name is found and made fit for the disk. Three tables of input and
 * expected text drive parameterized suites: names taken from a URL, names taken from a
 * Content-Disposition value, and names reduced to a safe base name. Plain tests then cover the
 * 255-byte limit, the room a number needs in a name already cut, and the joining of directory and
 * name. The cases are independent and share only the row type and the function that names them.
 */
#include "CaseNames.h"
#include "FileNames.h"
#include "PartialFile.h"

#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

// One row for all three suites. Results are compared through toStdString, which gives UTF-8, so
// Expected has to be UTF-8 as well where it holds characters beyond ASCII.
struct TNameCase {
    const char* Name;
    const char* Input;
    const char* Expected;
};

// GoogleTest puts this string into the test's name, so each Name must be unique within its table
// and made of letters and digits, without spaces or dashes.
std::string RowName(const testing::TestParamInfo<TNameCase>& info) {
    return info.param.Name;
}

class UrlFileName : public testing::TestWithParam<TNameCase> {};

TEST_P(UrlFileName, TakesLastSegment) {
    EXPECT_EQ(FileNameFromURL(GetParam().Input).toStdString(), GetParam().Expected);
}

// The query and fragment have to go before the last slash is looked for: in AddressInTheQuery the
// last slash of the whole text stands before x.bin, yet the name is q. A URL without a path gives
// index.html rather than its host, and percent escapes are decoded, so my%20report.pdf becomes "my
// report.pdf".
INSTANTIATE_TEST_SUITE_P(
    Urls, UrlFileName,
    testing::Values(TNameCase{"DottedName", "http://h/dir/file.zip", "file.zip"},
                    TNameCase{"EndsWithSlash", "http://h/dir/", "index.html"},
                    TNameCase{"NoPath", "http://h", "index.html"},
                    TNameCase{"Dotless", "http://h/releases/yt-dlp", "yt-dlp"},
                    TNameCase{"DotlessCapitals", "http://h/LICENSE", "LICENSE"},
                    TNameCase{"QueryIsNoName", "http://h/get?name=report.pdf", "get"},
                    TNameCase{"ScriptWithQuery", "http://h/get.php?id=3", "get.php"},
                    TNameCase{"AddressInTheQuery", "http://h/q?to=http://h/f/x.bin%3Fa", "q"},
                    TNameCase{"Fragment", "http://h/a.txt#top", "a.txt"},
                    TNameCase{"PercentEncoded", "http://h/my%20report.pdf", "my report.pdf"},
                    TNameCase{"NoSlashAtAll", "file.txt", "file.txt"}),
    RowName);

class DispositionName : public testing::TestWithParam<TNameCase> {};

TEST_P(DispositionName, ParsesFirstFilename) {
    const QString name = FileNameFromContentDisposition(GetParam().Input);
    // A null QString means no usable name, while an empty one means the header gave an empty name.
    // toStdString turns both into "", so null is spelled "(none)" to keep QuotedEmpty and
    // EmptyValue apart.
    EXPECT_EQ(name.isNull() ? std::string("(none)") : name.toStdString(), GetParam().Expected);
}

// The extended filename* wins over filename in either order, but one with an unknown charset, no
// charset or bytes invalid in its charset is passed over, leaving the plain name or none.
// Semicolons and parameter names inside quotes are part of the value, so a;b.zip stays whole and
// foo="filename=evil.txt" yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, DispositionName,
    testing::Values(
        TNameCase{"Plain", "attachment; filename=report.pdf", "report.pdf"},
        TNameCase{"PlainWithMore", "attachment; filename=report.pdf; size=3", "report.pdf"},
        TNameCase{"Quoted", "attachment; filename=\"my file.zip\"", "my file.zip"},
        TNameCase{"QuotedWithMore", "attachment; filename=\"a;b.zip\"; size=3", "a;b.zip"},
        TNameCase{"QuotedEmpty", "attachment; filename=\"\"", ""},
        TNameCase{"EmptyValue", "attachment; filename=", "(none)"},
        TNameCase{"NoFilename", "inline", "(none)"},
        TNameCase{"KeyWithoutCase", "attachment; FILENAME=x.bin", "x.bin"},
        TNameCase{"ExtendedAfterPlain",
                  "attachment; filename=\"plain.txt\"; filename*=UTF-8''na%C3%AFve.txt",
                  "na\u00efve.txt"},
        TNameCase{"ExtendedBeforePlain",
                  "attachment; filename*=utf-8'en'na%C3%AFve.txt; filename=\"plain.txt\"",
                  "na\u00efve.txt"},
        TNameCase{"ExtendedLatin1", "attachment; filename*=ISO-8859-1''%A3%20rates.txt",
                  "\u00a3 rates.txt"},
        TNameCase{"ExtendedNotUtf8Ignored",
                  "attachment; filename*=UTF-8''%FF%FE.txt; filename=plain.txt", "plain.txt"},
        TNameCase{"ExtendedUnknownCharsetIgnored",
                  "attachment; filename*=KOI8-R''x.txt; filename=plain.txt", "plain.txt"},
        TNameCase{"ExtendedWithoutCharsetIgnored", "attachment; filename*=x.txt", "(none)"},
        TNameCase{"EscapesUndone", "attachment; filename=\"f\\oo.html\"", "foo.html"},
        TNameCase{"EscapedQuote", "attachment; filename=\"a\\\"b.txt\"", "a\"b.txt"},
        TNameCase{"WholeParameterNamesOnly", "attachment; xfilename=evil.txt", "(none)"},
        TNameCase{"NameInsideAnotherValue", "attachment; foo=\"filename=evil.txt\"", "(none)"},
        TNameCase{"SpaceAroundEquals", "attachment; filename = \"spaced.txt\"", "spaced.txt"},
        TNameCase{"WithoutAType", "filename=bare.txt", "bare.txt"}),
    RowName);

class SafeName : public testing::TestWithParam<TNameCase> {};

TEST_P(SafeName, KeepsOnlyABaseName) {
    EXPECT_EQ(SafeFileName(GetParam().Input).toStdString(), GetParam().Expected);
}

// Both slash and backslash end a directory part, and what follows the last one is kept; "dir/",
// "." and ".." leave an empty name, which a caller must be ready for. Control characters are
// dropped, C1 ones included. Only the first dot of a leading run becomes an underscore: "..x"
// gives "_.x".
INSTANTIATE_TEST_SUITE_P(Names, SafeName,
                         testing::Values(TNameCase{"Ordinary", "report.pdf", "report.pdf"},
                                         TNameCase{"ParentDirectory", "../../evil.sh", "evil.sh"},
                                         TNameCase{"AbsolutePath", "/etc/passwd", "passwd"},
                                         TNameCase{"Backslashes", "..\\..\\win.ini", "win.ini"},
                                         TNameCase{"DotDot", "..", ""}, TNameCase{"Dot", ".", ""},
                                         TNameCase{"TrailingSlash", "dir/", ""},
                                         TNameCase{"ControlCharacters", "a\nb\x01.txt", "ab.txt"},
                                         TNameCase{"HiddenFileBecomesVisible", ".profile",
                                                   "_profile"},
                                         TNameCase{"DotsBeforeAName", "..x", "_.x"},
                                         TNameCase{"C1Controls", "a\u009b2Jb.txt", "a2Jb.txt"}),
                         RowName);

// The limit is counted in UTF-8 bytes, and the stem is cut rather than the extension: 251 letters
// plus the 4 bytes of ".txt" make 255. With two-byte characters 125 fit, 250 + 4 = 254, as one
// more would make 256. An overlong tail after a dot is not kept as an extension, so "x." is
// followed by 253 letters.
TEST(SafeName, LongNameIsCutForTheFileSystemKeepingItsExtension) {
    struct {
        QString Name;
        QString Expected;
    } const rows[] = {
        {QString(300, 'a') + ".txt", QString(251, 'a') + ".txt"},
        // Two bytes a character: cut between characters, never inside one.
        {QString(200, QChar(0xEF)) + ".txt", QString(125, QChar(0xEF)) + ".txt"},
        {QString(300, 'a'), QString(255, 'a')},
        {"x." + QString(300, 'e'), "x." + QString(253, 'e')}, // no extension that long
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SafeFileName(row.Name), row.Expected);
        EXPECT_LE(SafeFileName(row.Name).toUtf8().size(), 255);
    }
    // Numbering a name already at the limit must shorten the stem again: " (12)" takes 5 bytes and
    // ".txt" 4, which leaves 246 of the 255.
    const QString numbered = NumberedName(SafeFileName(QString(300, 'a') + ".txt"), 12);
    EXPECT_EQ(numbered, QString(246, 'a') + " (12).txt") << "room for the number";
}

TEST(JoinPath, ExactlyOneDelimiter) {
    EXPECT_EQ(JoinPath("/tmp/d", "f.bin"), "/tmp/d/f.bin");
    EXPECT_EQ(JoinPath("/tmp/d/", "f.bin"), "/tmp/d/f.bin");
}

} // namespace
