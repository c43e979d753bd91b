// Metalink documents: what a download may take of them (plain names, web addresses by
// priority, digests of the whole file and of its pieces) and what it leaves.
#include "Metalink.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <string>

namespace {

const QByteArray kHead = "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">";
const QByteArray kTail = "</metalink>";
// SHA-256 gives 32 bytes, which take 64 hex digits, so this passes for a digest although it is the
// digest of nothing in particular.
const QByteArray kDigest = QByteArray(64, 'a');

// A made-up digest for one piece: Piece(3) is 64 times the digit 3. Keep i within 0 to 9, since
// the character after '9' is ':' and no longer a hex digit.
QByteArray Piece(int i) {
    return "<hash>" + QByteArray(64, char('0' + i)) + "</hash>";
}

// One document holds what is taken side by side with what must be left: an md5 digest, an ftp
// address with the best priority, a path leading upwards, a repeated name and a file with no web
// address.
TEST(Metalink, TakesWebAddressesByPriorityAndPlainNames) {
    const QByteArray doc =
        kHead + "<file name=\"dir/a.iso\"><size>5</size><hash type=\"SHA-256\">" + kDigest +
        "</hash><hash type=\"md5\">00</hash>"
        "<url priority=\"3\">http://one/a.iso</url><url location=\"DE\" priority=\"1\">"
        "https://two/a.iso</url><url priority=\"1\">ftp://three/a.iso</url><url>http://four/a"
        "</url></file>"
        "<file name=\"../up.txt\"><url>http://one/up.txt</url></file>"
        "<file name=\"dir/a.iso\"><url>http://again/a.iso</url></file>"
        "<file name=\"none.txt\"><url>ftp://only/none.txt</url></file>" +
        kTail;
    std::vector<TMetalinkFile> files;
    QString why;
    ASSERT_TRUE(ParseMetalink(doc, &files, &why)) << why.toStdString();
    // Must stop the test when it fails, because files[0] and files[1] are read below.
    ASSERT_EQ(files.size(), 2u) << "the same name twice, and one with no web address, are left";
    const TMetalinkFile& a = files[0];
    EXPECT_EQ(a.Name, "a.iso");
    EXPECT_EQ(a.Size, 5);
    ASSERT_EQ(a.Hashes.size(), 1u);
    // The document spells the type SHA-256; it comes out in lower case, as does the location DE in
    // the list below.
    EXPECT_EQ(a.Hashes[0].first, "sha-256");
    QStringList order;
    for (const TMetalinkUrl& u : a.Urls)
        order << u.Url + "@" + u.Location;
    // Priority 1 comes before 3, and the address without a priority goes last. The ftp address had
    // priority 1 too, but is not there at all.
    EXPECT_EQ(order, QStringList({"https://two/a.iso@de", "http://one/a.iso@", "http://four/a@"}));
    EXPECT_EQ(files[1].Name, "up.txt") << "a path's last segment only";
}

// A row gives the file's size and its pieces element; Count is how many digests must survive,
// either the full set or 0.
struct TPiecesCase {
    const char* Name;
    QByteArray Pieces;
    int Size;
    size_t Count; // pieces taken
};

class MetalinkPieces : public testing::TestWithParam<TPiecesCase> {};

TEST_P(MetalinkPieces, CoverTheSizeOrAreNone) {
    const QByteArray doc = kHead + "<file name=\"p.bin\"><size>" +
                           QByteArray::number(GetParam().Size) + "</size>" + GetParam().Pieces +
                           "<url>http://one/p.bin</url></file>" + kTail;
    std::vector<TMetalinkFile> files;
    // Pieces that cannot be used do not spoil the document: it still parses and the file is still
    // listed, only without piece digests.
    ASSERT_TRUE(ParseMetalink(doc, &files, nullptr));
    EXPECT_EQ(files[0].Pieces.size(), GetParam().Count);
    // A length of 0 goes with an empty list, so the two can never disagree about whether pieces
    // are known.
    EXPECT_EQ(files[0].PieceLength != 0, GetParam().Count > 0);
}

// Ten bytes in pieces of 4 make 4 + 4 + 2, hence three digests; two would cover only 8 bytes. The
// later rows have a size of 4, for which one digest is the right number, so that only the
// algorithm, the digest's text or the lacking length can be the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetalinkPieces,
    testing::Values(
        TPiecesCase{"ThreeOfTen",
                    "<pieces length=\"4\" type=\"sha-256\">" + Piece(1) + Piece(2) + Piece(3) +
                        "</pieces>",
                    10, 3},
        TPiecesCase{"OneShort",
                    "<pieces length=\"4\" type=\"sha-256\">" + Piece(1) + Piece(2) + "</pieces>",
                    10, 0},
        TPiecesCase{"OfAnotherAlgorithm",
                    "<pieces length=\"4\" type=\"sha-1\">" + Piece(1) + "</pieces>", 4, 0},
        TPiecesCase{"ADigestThatIsNone",
                    "<pieces length=\"4\" type=\"sha-256\"><hash>zz</hash></pieces>", 4, 0},
        TPiecesCase{"NoLength", "<pieces type=\"sha-256\">" + Piece(1) + "</pieces>", 4, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Metalink, AnythingElseIsNoDocument) {
    // The third document breaks off after a complete url, inside its file element, and must still
    // leave the list empty. The fourth is well formed but names no file, which counts as a failure
    // as well.
    for (const QByteArray& doc :
         {QByteArray("<metalink version=\"3.0\" xmlns=\"http://www.metalinker.org/\"/>"),
          QByteArray("not xml at all"), kHead + "<file name=\"a\"><url>http://x/a</url>",
          kHead + kTail}) {
        std::vector<TMetalinkFile> files;
        QString why;
        EXPECT_FALSE(ParseMetalink(doc, &files, &why)) << doc.toStdString();
        EXPECT_FALSE(why.isEmpty());
        EXPECT_TRUE(files.empty());
    }
}

} // namespace
