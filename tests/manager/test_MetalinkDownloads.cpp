// What a Metalink document's files become in the list: the mirrors' order, where the secrets
// may go, and what the pieces' check needs.
#include "MetalinkDownloads.h"

#include <gtest/gtest.h>

namespace {

// The mirrors stand in neither of the orders expected below, so an order merely copied from the
// document fails. The sizes agree with each other: 3000 bytes in pieces of 1024 make 1024 + 1024 +
// 952, hence three piece hashes.
const QByteArray kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<metalink xmlns="urn:ietf:params:xml:ns:metalink">
  <file name="dir/a.iso">
    <size>3000</size>
    <hash type="sha-256">aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</hash>
    <pieces type="sha-256" length="1024">
      <hash>1111111111111111111111111111111111111111111111111111111111111111</hash>
      <hash>2222222222222222222222222222222222222222222222222222222222222222</hash>
      <hash>3333333333333333333333333333333333333333333333333333333333333333</hash>
    </pieces>
    <url priority="2" location="us">http://us2.example/a.iso</url>
    <url priority="1" location="us">http://us1.example/a.iso</url>
    <url priority="1" location="de">http://de1.example/a.iso</url>
    <url priority="3">http://any.example/a.iso</url>
  </file>
</metalink>)";

struct TOrderCase {
    // Handed over as the user's country, and written in lower case like the location attributes it
    // is compared with.
    const char* Country;
    QStringList Order; // the address, then the other mirrors
};

class MetalinkDownloadsOrder : public testing::TestWithParam<TOrderCase> {};

// One document is read for each country. Only the order of the mirrors depends on the row; the
// other expectations are the same for both.
TEST_P(MetalinkDownloadsOrder, ByPriorityThenTheCountryNearest) {
    std::vector<TMetalinkFile> files;
    QString error;
    ASSERT_TRUE(ParseMetalink(kDocument, &files, &error)) << error.toStdString();
    const auto downloads = MetalinkDownloads(files, QStringLiteral("https://doc.example/a.meta4"),
                                             QString::fromLatin1(GetParam().Country));
    // An assertion that stops the test, as the next line takes the first element and would be out
    // of range on an empty result.
    ASSERT_EQ(downloads.size(), 1u);
    const auto& [url, options] = downloads[0];
    // The first address is kept apart from the other mirrors, so it is put back in front to
    // compare the whole order at once.
    EXPECT_EQ(QStringList{url} + options.Metalink.Urls, GetParam().Order);
    // The document says "dir/a.iso", and the folder part must not come through into the name.
    EXPECT_EQ(options.Name, QStringLiteral("a.iso"));
    EXPECT_TRUE(options.Metalink.Given);
    // The address of the document goes along with the download, as the one that secrets are tied
    // to. A document without an address leaves this empty, which the last test checks.
    EXPECT_EQ(options.Metalink.SecretsFor, QStringLiteral("https://doc.example/a.meta4"));
    EXPECT_EQ(options.Metalink.Size, 3000);
    EXPECT_EQ(options.Metalink.PieceLength, 1024u);
    // Stops the test when there are no pieces, because the next line dereferences them.
    ASSERT_TRUE(options.Metalink.Pieces);
    EXPECT_EQ(options.Metalink.Pieces->size(), 3u);
    // The hash's type and its digits are joined by an equals sign into one text.
    EXPECT_TRUE(options.Checksum.startsWith(QLatin1String("sha-256=aaaa")));
}

// Priority comes first: us2 has priority 2 and stays behind de1 even for "us". The country decides
// only between us1 and de1, which share priority 1. As the document lists us1 before de1, it is
// the "de" row that proves the country counts.
INSTANTIATE_TEST_SUITE_P(
    Table, MetalinkDownloadsOrder,
    testing::Values(TOrderCase{"us",
                               {"http://us1.example/a.iso", "http://de1.example/a.iso",
                                "http://us2.example/a.iso", "http://any.example/a.iso"}},
                    TOrderCase{"de",
                               {"http://de1.example/a.iso", "http://us1.example/a.iso",
                                "http://us2.example/a.iso", "http://any.example/a.iso"}}));

// Only the end of the path counts, in any case of letters. A query or a fragment is left out, so
// "a.meta4?x=1" is a match, while a name that appears only in the query or as the host is not.
TEST(MetalinkDownloads, ADocumentIsKnownByItsPathsNameOrItsMediaType) {
    // (address or path, whether it names a Metalink document)
    const std::pair<const char*, bool> names[] = {
        {"/tmp/a.meta4", true},
        {"http://h/p/a.meta4", true},
        {"HTTP://H/A.META4", true},
        {"http://h/a.meta4?x=1", true},
        {"http://h/a.meta4#part", true},
        {"http://x.meta4", false},   // a host, not a path
        {"http://h?a.meta4", false}, // a query before any path
        {"http://h/a.bin?name=a.meta4", false},
        {"a.bin", false},
    };
    for (const auto& [name, is] : names)
        EXPECT_EQ(IsMetalinkName(QString::fromLatin1(name)), is) << name;
    // Letter case, blanks around the type and parameters after a semicolon do not matter, but the
    // type itself must match whole: the one without the 4 is refused.
    const std::pair<const char*, bool> types[] = {
        {"application/metalink4+xml", true},   {"Application/Metalink4+XML; charset=utf-8", true},
        {" application/metalink4+xml ", true}, {"application/metalink+xml", false},
        {"application/octet-stream", false},   {"", false},
    };
    for (const auto& [type, is] : types)
        EXPECT_EQ(IsMetalinkType(QString::fromLatin1(type)), is) << type;
}

// An empty address stands for a document from the disk. No mirror is in "fr", and the order is not
// looked at here.
TEST(MetalinkDownloads, ALocalDocumentsMirrorsGetNoSecrets) {
    std::vector<TMetalinkFile> files;
    ASSERT_TRUE(ParseMetalink(kDocument, &files, nullptr));
    EXPECT_TRUE(MetalinkDownloads(files, QString(), QStringLiteral("fr"))[0]
                    .second.Metalink.SecretsFor.isEmpty());
}

} // namespace
