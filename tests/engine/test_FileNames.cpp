#include "CaseNames.h"
#include "FileNames.h"

#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

struct TNameCase {
    const char* Name;
    const char* Input;
    const char* Expected;
};

std::string RowName(const testing::TestParamInfo<TNameCase>& info) {
    return info.param.Name;
}

class UrlFileName : public testing::TestWithParam<TNameCase> {};

TEST_P(UrlFileName, TakesLastSegment) {
    EXPECT_EQ(FileNameFromURL(GetParam().Input).toStdString(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlFileName,
    testing::Values(TNameCase{"DottedName", "http://h/dir/file.zip", "file.zip"},
                    TNameCase{"EndsWithSlash", "http://h/dir/", "index.html"},
                    TNameCase{"NoDot", "http://h/dir/readme", "index.html"},
                    TNameCase{"QueryKept", "http://h/get.php?id=3", "get.php?id=3"},
                    TNameCase{"NoSlashAtAll", "file.txt", "file.txt"}),
    RowName);

class DispositionName : public testing::TestWithParam<TNameCase> {};

TEST_P(DispositionName, ParsesFirstFilename) {
    const QString name = FileNameFromContentDisposition(GetParam().Input);
    EXPECT_EQ(name.isNull() ? std::string("(none)") : name.toStdString(), GetParam().Expected);
}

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
        TNameCase{"CaseSensitiveKey", "attachment; FILENAME=x.bin", "(none)"}),
    RowName);

class SafeName : public testing::TestWithParam<TNameCase> {};

TEST_P(SafeName, KeepsOnlyABaseName) {
    EXPECT_EQ(SafeFileName(GetParam().Input).toStdString(), GetParam().Expected);
}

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
                                         TNameCase{"DotsBeforeAName", "..x", "_.x"}),
                         RowName);

TEST(JoinPath, ExactlyOneDelimiter) {
    EXPECT_EQ(JoinPath("/tmp/d", "f.bin"), "/tmp/d/f.bin");
    EXPECT_EQ(JoinPath("/tmp/d/", "f.bin"), "/tmp/d/f.bin");
}

} // namespace
