// Checksum files as distributions publish them: which lines list a digest for a name, and
// which name a saved file is looked up as.
#include "ChecksumFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const QByteArray k256a = QByteArray(64, 'a');
const QByteArray k256b = QByteArray(64, 'b');
const QByteArray k512 = QByteArray(128, 'c');

struct TSumsCase {
    const char* Name;
    QByteArray Text;
    bool Parses;
    const char* Looked;  // a saved file's name
    QByteArray Expected; // "algorithm:hex" of each digest listed for it, by spaces
};

class SumsLines : public testing::TestWithParam<TSumsCase> {};

TEST_P(SumsLines, ListTheDigestsOfANameAndNoOther) {
    const TSumsCase& c = GetParam();
    TChecksumFile sums;
    QString why;
    ASSERT_EQ(sums.Parse(c.Text, &why), c.Parses) << why.toStdString();
    QByteArrayList found;
    for (const auto& [algorithm, value] : sums.Of(QString::fromUtf8(c.Looked)))
        found << algorithm.toLatin1() + ':' + value.toHex();
    EXPECT_EQ(found.join(' '), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SumsLines,
    testing::Values(
        TSumsCase{"GnuText", k256a + "  a.iso\n" + k256b + "  b.iso\n", true, "b.iso",
                  "sha-256:" + k256b},
        TSumsCase{"GnuBinaryAndCrLf", k512 + " *a.iso\r\n", true, "a.iso", "sha-512:" + k512},
        TSumsCase{"Bsd", "SHA256 (a.iso) = " + k256a + "\nSHA512 (a.iso) = " + k512 + "\n", true,
                  "a.iso", "sha-256:" + k256a + " sha-512:" + k512},
        // A name in a folder is listed by its last segment too; a name with a newline is
        // escaped after a leading backslash.
        TSumsCase{"PathInAFolder", k256a + "  ./iso/a.iso\n", true, "a.iso", "sha-256:" + k256a},
        TSumsCase{"EscapedName", "\\" + k256a + "  a\\nb\\\\c.iso\n", true, "a\nb\\c.iso",
                  "sha-256:" + k256a},
        TSumsCase{"NumberedByTheFolder", k256a + "  a.iso\n", true, "a (2).iso",
                  "sha-256:" + k256a},
        TSumsCase{"NotListed", k256a + "  a.iso\n", true, "b.iso", ""},
        // MD5 and SHA-1 lines are passed over; a file of nothing else lists nothing.
        TSumsCase{"OthersPassedOver", QByteArray(32, 'd') + "  a.iso\n" + k256a + "  b.iso\n", true,
                  "a.iso", ""},
        TSumsCase{"OnlyMd5", QByteArray(32, 'd') + "  a.iso\n", false, "a.iso", ""},
        // Two files of one name with two digests: the name matches neither line alone.
        TSumsCase{"OneNameTwoFolders", k256a + "  x/a.iso\n" + k256b + "  y/a.iso\n", true, "a.iso",
                  "sha-256:" + k256a + " sha-256:" + k256b},
        TSumsCase{"NotAChecksumFile", "<html>Not found</html>\n", false, "a.iso", ""},
        TSumsCase{"CommentsAndBlankLines", "# made by sha256sum\n\n" + k256a + "  a.iso\n", true,
                  "a.iso", "sha-256:" + k256a}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
