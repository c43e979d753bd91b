// Which file a download writes and when it calls it whole: other files of the same name,
// the server's own name on a second run, the partial file's mark, and digests.
#include "CaseNames.h"
#include "Digests.h"
#include "EventRecorder.h"
#include "StatusTexts.h"
#include "TestFiles.h"
#include "TestServer.h"
#include "filemark.h"
#include "wininet.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <QProcess>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testcase::PrintTo;

// Runs real downloads from the test server into a folder of its own. googletest builds a new
// fixture for each test, so files and download settings do not carry over from one to the next.
// The parameterized suites below derive from it and use the same helpers.
class TargetFiles : public TServedSuite<TargetFiles> {
protected:
    void SetUp() override {
        ASSERT_TRUE(FServer->Started());
        // The downloads go one level below the temporary root. Tests can thus place files outside
        // the download folder that still share its file system, as the hard link in ForeignMark
        // requires.
        FFolder = FRoot.filePath("downloads");
        ASSERT_TRUE(QDir().mkdir(FFolder));
        // Without Asynchronous, Download returns only after OnComplete has run, and Get relies on
        // that. Tests that add the option have to wait for the completion themselves.
        FDownload.SetOptions({TBindInfoOption::GetNewestVersion, TBindInfoOption::PullData});
        FDownload.SetDownloadMethod(dlFile);
        FDownload.SetDownloadDir(FFolder);
        // A test that assigns its own OnComplete replaces this one; FResult and FSavedAs then
        // change only if the new handler sets them.
        FDownload.OnComplete = [this](TBSCB* job, TStream*, HRESULT result) {
            FResult = result;
            FSavedAs = job->Info().FileName;
        };
    }
    // Both results are reset first, so a download that never completes reads as E_FAIL and not as
    // the success of an earlier one.
    HRESULT Get(const QString& url) {
        FResult = E_FAIL;
        FSavedAs.clear();
        FDownload.Download(url);
        return FResult;
    }
    // Hidden files are listed too, so a mark file left beside a download makes the comparisons of
    // the folder's contents fail.
    QStringList Files() const { return QDir(FFolder).entryList(QDir::Files | QDir::Hidden); }
    QString InFolder(const QString& name) const { return FFolder + QLatin1Char('/') + name; }

    QTemporaryDir FRoot;
    QString FFolder;
    TUrlDownload FDownload;
    // Declared after FDownload because it is constructed with it; members are initialised in the
    // order of their declaration.
    TEventRecorder FRecorder{FDownload};
    HRESULT FResult = E_FAIL;
    QString FSavedAs;
};

struct TExistingCase {
    const char* Name;
    const char* Path;
    const char* Existing; // what is in the folder before, by commas: "name", "name->" (a link
                          // out of the folder), "other:name" (another address's partial)
    const char* SavedAs;
};

// TargetFiles already is a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ExistingFile : public TargetFiles, public testing::WithParamInterface<TExistingCase> {};

// Fills the folder as the case says, downloads, and then checks three things: the name chosen, the
// data under that name, and that the entries from before still hold what they held.
TEST_P(ExistingFile, IsLeftAloneAndTheDataTakeAFreeName) {
    const TExistingCase& c = GetParam();
    const QString outside = FRoot.filePath("outside.txt");
    WriteFile(outside, "outside");
    QStringList before;
    for (const QString& entry : QString::fromLatin1(c.Existing).split(',')) {
        // Takes the part before the arrow, so "a.bin->outside" gives "a.bin". An entry without an
        // arrow is returned whole, with its "other:" prefix if it has one.
        const QString name = entry.section("->", 0, 0);
        before << name;
        if (entry.contains("->")) {
            ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                                QFile::encodeName(InFolder(name)).constData()),
                      0);
        } else if (name.startsWith("other:")) {
            // The prefix "other:" is six characters long. The name is stored without it, because
            // the check at the end looks the file up by this name.
            before.last() = name.mid(6); // another address's unfinished file
            ASSERT_TRUE(
                WritePartialFile(InFolder(name.mid(6)), "mine", FServer->Url("/data/another.bin")));
        } else {
            WriteFile(InFolder(name), "mine");
            if (name.startsWith("ro-"))
                QFile::setPermissions(InFolder(name), QFileDevice::ReadOwner);
        }
    }
    ASSERT_EQ(Get(FServer->Url(QString::fromLatin1(c.Path))), S_OK);
    EXPECT_EQ(FSavedAs, c.SavedAs);
    EXPECT_EQ(ReadFile(InFolder(c.SavedAs)), Pattern(1000));
    // A link needs its own check: if the download had written through it, the pattern would now
    // stand in outside.txt.
    for (const QString& name : before)
        if (QFileInfo(InFolder(name)).isSymLink()) {
            EXPECT_EQ(ReadFile(outside), "outside") << "a link is never followed";
        } else {
            EXPECT_EQ(ReadFile(InFolder(name)), "mine") << name.toStdString();
        }
    EXPECT_TRUE(FRecorder.Lines.contains(
        QStringLiteral("progress:14:%1").arg(BindStatusToText(BINDSTATUS_CACHEFILENAMEAVAILABLE))))
        << "the reports name the file";
}

// The number goes before the extension and rises until a name is free, so with "a.bin" and "a
// (1).bin" taken the result is "a (2).bin". An address that ends in a slash gives "index.html". A
// leading dot in the server's name becomes an underscore, so ".bashrc" is saved as "_bashrc" and
// needs no number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingFile,
    testing::Values(
        TExistingCase{"FinishedEarlier", "/data/a.bin", "a.bin", "a (1).bin"},
        TExistingCase{"NumberedToo", "/data/a.bin", "a.bin,a (1).bin", "a (2).bin"},
        TExistingCase{"WithoutExtension", "/data/d/README.x/", "index.html", "index (1).html"},
        TExistingCase{"SymbolicLink", "/data/a.bin", "a.bin->outside", "a (1).bin"},
        TExistingCase{"ReadOnly", "/data/ro-a.bin", "ro-a.bin", "ro-a (1).bin"},
        TExistingCase{"AnotherAddressesPartial", "/data/a.bin", "other:a.bin", "a (1).bin"},
        TExistingCase{"DotFileNamedByServer",
                      "/data/x.bin?disposition=attachment%3B%20filename%3D.bashrc", ".bashrc",
                      "_bashrc"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The address itself says only "get"; the name report.pdf comes with the answer. The second
// request must ask for the rest before that answer exists, so the partial file has to be found by
// the address in its mark and not by its name.
TEST_F(TargetFiles, ServerNamedDownloadResumesIntoItsOwnName) {
    const QString named =
        "/data/get?size=300000&disposition=" + Escaped("attachment; filename=\"report.pdf\"");
    // The first run is cut off; its file carries the server's name.
    EXPECT_EQ(Hex(Get(FServer->Url(named + "&cut=100000"))), Hex(INET_E_DOWNLOAD_FAILURE));
    EXPECT_EQ(FSavedAs, "report.pdf");
    EXPECT_EQ(ReadFile(InFolder("report.pdf")), Pattern(100000));
    // The same address again: the server is asked for the rest of that file only.
    QString range;
    FDownload.OnBeginningTransaction = [&](TBSCB*, const QString&, const QString&, uint32_t,
                                           QString& headers) -> HRESULT {
        // Takes the text between "Range: " and the end of that header line. It is empty when no
        // range is asked for, which would fail the comparison below.
        range = headers.section("Range: ", 1).section("\r\n", 0, 0);
        return S_OK;
    };
    // The address must be the same to the last character, the cut included, because the mark holds
    // the full address.
    ASSERT_EQ(Get(FServer->Url(named + "&cut=100000")), S_OK);
    EXPECT_EQ(range, "bytes=100000-");
    EXPECT_EQ(FSavedAs, "report.pdf");
    EXPECT_EQ(Joined(Files()), "report.pdf");
    EXPECT_EQ(ReadFile(InFolder("report.pdf")), Pattern(300000));
}

// The lookup has to pick the one file whose mark holds this address. Taking the first marked file
// would append the report's bytes to one of the 200 others.
TEST_F(TargetFiles, ServerNamedPartialIsFoundAmongManyMarkedFilesOfOthers) {
    const QString named =
        "/data/get2?size=300000&disposition=" + Escaped("attachment; filename=\"report.pdf\"");
    EXPECT_EQ(Hex(Get(FServer->Url(named + "&cut=100000"))), Hex(INET_E_DOWNLOAD_FAILURE));
    // Unfinished downloads of other addresses come in beside it (another process's).
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(WritePartialFile(InFolder(QStringLiteral("other-%1.iso").arg(i)), "x",
                                     QStringLiteral("http://example.org/other-%1.iso").arg(i)));
    QString range;
    FDownload.OnBeginningTransaction = [&](TBSCB*, const QString&, const QString&, uint32_t,
                                           QString& headers) -> HRESULT {
        range = headers.section("Range: ", 1).section("\r\n", 0, 0);
        return S_OK;
    };
    ASSERT_EQ(Get(FServer->Url(named + "&cut=100000")), S_OK); // a resumed answer comes whole
    EXPECT_EQ(range, "bytes=100000-");
    EXPECT_EQ(FSavedAs, "report.pdf");
    EXPECT_EQ(ReadFile(InFolder("report.pdf")), Pattern(300000));
    EXPECT_EQ(ReadFile(InFolder("other-7.iso")), "x");
}

// Follows one mark through two runs. After the cut at 20000 bytes it holds the address, the
// validator and the full length of 50000, not the length received. The second run completes the
// file and must take the mark off, or a finished file would pass for a partial one.
TEST_F(TargetFiles, MarkIsTakenOffOnlyWhenTheFileIsWhole) {
    const QString url = FServer->Url("/data/m.bin?size=50000");
    EXPECT_NE(Get(url + "&cut=20000"), S_OK);
    const std::optional<TPartialMark> mark = ReadPartialMark(InFolder("m.bin"));
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->URL, url + "&cut=20000");
    EXPECT_EQ(mark->Validator, "\"m.bin-50000-v1\"");
    EXPECT_EQ(mark->Length, 50000);
    EXPECT_EQ(Get(url + "&cut=20000"), S_OK);
    EXPECT_EQ(ReadFile(InFolder("m.bin")), Pattern(50000));
    EXPECT_FALSE(ReadPartialMark(InFolder("m.bin")).has_value());
}

// Three runs over one address. The first leaves 20000 old bytes, the second finds the resource
// changed and leaves 20000 new ones, and the third adds the remaining 30000.
TEST_F(TargetFiles, ChangedResourceIsFetchedWhole) {
    const QString url = FServer->Url("/data/v.bin?size=50000&cut=20000");
    EXPECT_NE(Get(url), S_OK);
    ASSERT_EQ(ReadFile(InFolder("v.bin")), Pattern(20000));
    // The server's copy changes: the validator the partial file recorded no longer holds.
    TUrlDownload bump;
    // A separate object, so that FDownload keeps its settings. It delivers to a stream and thus
    // adds no file to the folder, and with no options set it has finished before the next Get.
    bump.SetOptions({});
    bump.SetDownloadMethod(dlStream);
    bump.Download(FServer->Url("/bump/v.bin"));
    // So the next answer is the whole new version (cut short again by the server): the file
    // starts over. The one after that resumes the new version.
    EXPECT_NE(Get(url), S_OK);
    // The second argument of Pattern tells the new version's bytes from the old. Had the answer
    // been appended, the first 20000 bytes would still be the old ones.
    EXPECT_EQ(ReadFile(InFolder("v.bin")), Pattern(20000, 7)) << "the new version, from 0";
    ASSERT_EQ(Get(url), S_OK);
    EXPECT_EQ(ReadFile(InFolder("v.bin")), Pattern(50000, 7));
    EXPECT_EQ(Joined(Files()), "v.bin");
}

// The mark holds only an address, without validator or length, and that is enough to claim the
// file. A file not recognised as this download's own would have been left alone and the data saved
// as "s (1).bin".
TEST_F(TargetFiles, MarkBesideTheFileIsReadAndRemoved) {
    // Where the file system keeps no attributes, the mark lies in a hidden file beside it.
    const QString url = FServer->Url("/data/s.bin?size=3000");
    WriteFile(InFolder("s.bin"), Pattern(1000));
    int error = 0;
    ASSERT_TRUE(
        WriteFileMarkBeside(InFolder("s.bin"), "velodrop", {{"url", url.toUtf8()}}, &error));
    ASSERT_EQ(Get(url), S_OK);
    EXPECT_EQ(FSavedAs, "s.bin");
    EXPECT_EQ(ReadFile(InFolder("s.bin")), Pattern(3000));
    EXPECT_EQ(Joined(Files()), "s.bin") << "the hidden file goes with the mark";
}

// Deleting the file leaves the mark beside it in place. The mark must therefore be tied to the
// file it was made for; by name alone, the other program's file would be taken for the partial
// download.
TEST_F(TargetFiles, MarkBesideADeletedFileCountsForNoOther) {
    const QString url = FServer->Url("/data/s.bin?size=3000");
    WriteFile(InFolder("s.bin"), "first");
    int error = 0;
    ASSERT_TRUE(
        WriteFileMarkBeside(InFolder("s.bin"), "velodrop", {{"url", url.toUtf8()}}, &error));
    // The user deletes the file and another program makes one of that name.
    QFile::remove(InFolder("s.bin"));
    WriteFile(InFolder("s.bin"), "another program's");
    ASSERT_EQ(Get(url), S_OK);
    EXPECT_EQ(ReadFile(InFolder("s.bin")), "another program's");
    EXPECT_EQ(ReadFile(InFolder("s (1).bin")), Pattern(3000));
}

struct TForeignMarkCase {
    const char* Name;
    // How a file of the download's name came by a mark that is not this user's own.
    enum {
        CopiedWithItsMark,
        OfAnotherUser,
        WithTwoLinks,
        PlantedBesideAFifo,
        PlantedBesideALink,
        PlantedByAnotherUser
    } Kind;
    // When set, the case is skipped unless the tests run as root, because giving a file to another
    // user needs that right.
    bool AsRoot; // needs another user's files
};

class ForeignMark : public TargetFiles, public testing::WithParamInterface<TForeignMarkCase> {};

// Every case puts something under the name the download would use, with a mark that holds the
// right address but must not count. The outcome is the same for each: the data go to "a (1).bin"
// and what stood there before stays as it was.
TEST_P(ForeignMark, MakesNothingOursAndTheFileIsLeftAlone) {
    const TForeignMarkCase& c = GetParam();
    if (c.AsRoot && geteuid() != 0)
        GTEST_SKIP() << "another user's files need root";
    const QString url = FServer->Url("/data/a.bin?size=5000");
    const QString target = InFolder("a.bin");
    const QByteArray theirs = "forty thousand bytes of their own";
    constexpr uid_t kOther = 65534;
    int error = 0;
    switch (c.Kind) {
    case TForeignMarkCase::CopiedWithItsMark:
        ASSERT_TRUE(WritePartialFile(InFolder("orig.bin"), theirs, url, 5000));
        // cp -a also copies extended attributes where the file system has them, so the copy
        // carries a mark that was made for the original.
        ASSERT_EQ(QProcess::execute("cp", {"-a", InFolder("orig.bin"), target}), 0);
        QFile::remove(InFolder("orig.bin"));
        break;
    case TForeignMarkCase::OfAnotherUser:
        ASSERT_TRUE(WritePartialFile(target, theirs, url, 5000));
        // The file is made writable for everyone before it changes hands, so permissions alone
        // would not stop a download from adding to it; the owner has to be compared.
        ASSERT_EQ(chmod(QFile::encodeName(target).constData(), 0666), 0);
        ASSERT_EQ(chown(QFile::encodeName(target).constData(), kOther, kOther), 0);
        break;
    case TForeignMarkCase::WithTwoLinks:
        ASSERT_TRUE(WritePartialFile(target, theirs, url, 5000));
        // The second name lies outside the download folder. Bytes added under one name would also
        // appear under the other.
        ASSERT_EQ(link(QFile::encodeName(target).constData(),
                       QFile::encodeName(FRoot.filePath("elsewhere")).constData()),
                  0);
        break;
    case TForeignMarkCase::PlantedBesideAFifo:
    case TForeignMarkCase::PlantedBesideALink: {
        if (c.Kind == TForeignMarkCase::PlantedBesideAFifo) {
            // Opening a FIFO for reading normally blocks until a writer comes, so a lookup that
            // simply opened whatever has this name would hang.
            ASSERT_EQ(mkfifo(QFile::encodeName(target).constData(), 0666), 0);
        } else {
            // Nothing exists at the link's destination in this case. Writing through the link
            // would create a file outside the download folder.
            ASSERT_TRUE(QFile::link(FRoot.filePath("elsewhere"), target));
        }
        // A hidden mark file that names no file at all.
        WriteFile(FileMarkBesidePath(target, "velodrop"), "url " + QUrl::toPercentEncoding(url));
        break;
    }
    case TForeignMarkCase::PlantedByAnotherUser:
        // A finished file of this user's, and beside it a mark that names it exactly.
        WriteFile(target, theirs);
        ASSERT_TRUE(WriteFileMarkBeside(target, "velodrop", {{"url", url.toUtf8()}}, &error));
        // Only the mark changes its owner here. The file is this user's own and the mark describes
        // it correctly, so the mark's owner is all that speaks against it.
        ASSERT_EQ(chown(QFile::encodeName(FileMarkBesidePath(target, "velodrop")).constData(),
                        kOther, kOther),
                  0);
        break;
    }
    ASSERT_EQ(Hex(Get(url)), Hex(S_OK));
    EXPECT_EQ(FSavedAs, "a (1).bin");
    EXPECT_EQ(ReadFile(InFolder("a (1).bin")), Pattern(5000));
    const QFileInfo left(target);
    // The FIFO and the link are judged by their type alone: reading the FIFO would block, and the
    // link leads to no file.
    if (c.Kind == TForeignMarkCase::PlantedBesideAFifo) {
        EXPECT_FALSE(left.isFile()) << "still the FIFO";
    } else if (c.Kind == TForeignMarkCase::PlantedBesideALink) {
        EXPECT_TRUE(left.isSymLink());
    } else {
        EXPECT_EQ(ReadFile(target), theirs) << "not a byte added";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignMark,
    testing::Values(
        TForeignMarkCase{"CopiedWithItsMark", TForeignMarkCase::CopiedWithItsMark, false},
        TForeignMarkCase{"OfAnotherUser", TForeignMarkCase::OfAnotherUser, true},
        TForeignMarkCase{"WithTwoLinks", TForeignMarkCase::WithTwoLinks, false},
        TForeignMarkCase{"PlantedBesideAFifo", TForeignMarkCase::PlantedBesideAFifo, false},
        TForeignMarkCase{"PlantedBesideALink", TForeignMarkCase::PlantedBesideALink, false},
        TForeignMarkCase{"PlantedByAnotherUser", TForeignMarkCase::PlantedByAnotherUser, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// 251 letters and ".bin" make 255 characters, the usual limit for one file name. The mark can then
// only be kept with the file itself, and removing it must return 0 although the longer name of a
// hidden file cannot even be looked up.
TEST_F(TargetFiles, MarkOfANameAsLongAsTheFileSystemTakesGoesCleanly) {
    // No hidden file can stand beside such a name: there is none to remove either.
    const QString path = InFolder(QString(251, 'n') + ".bin");
    ASSERT_TRUE(WritePartialFile(path, Pattern(10), "http://h/x.bin", 10));
    ASSERT_TRUE(ReadPartialMark(path).has_value());
    EXPECT_EQ(RemovePartialMark(path), 0);
    EXPECT_FALSE(ReadPartialMark(path).has_value());
}

// The first Get is cut off after 10 bytes, so its result is not checked. The second address again
// contains the password while the mark does not, so the two must be compared without it; otherwise
// a second file would appear.
TEST_F(TargetFiles, MarkRecordsNoPassword) {
    const QString url = FServer->Url("/data/p.bin?size=5000&cut=10");
    const QString withPassword = QString(url).replace("http://", "http://ann:secret@");
    Get(withPassword);
    const std::optional<TPartialMark> mark = ReadPartialMark(InFolder("p.bin"));
    ASSERT_TRUE(mark.has_value());
    EXPECT_FALSE(mark->URL.contains("secret"));
    EXPECT_EQ(Get(withPassword), S_OK) << "and still finds its own file";
    EXPECT_EQ(Joined(Files()), "p.bin");
}

// No download folder is set on this object. The current folder is moved to an empty temporary one,
// so a file saved there by mistake would be noticed.
TEST_F(TargetFiles, LocalFileWithoutAFolderGoesToTheDefaultFolder) {
    QTemporaryDir source, current;
    WriteFile(source.filePath("local.bin"), Pattern(777));
    const QString before = QDir::currentPath();
    QDir::setCurrent(current.path());
    TUrlDownload d;
    d.SetOptions({});
    d.SetDownloadMethod(dlFile);
    TEventRecorder r(d, false);
    // The limits belong to the process. They are copied, widened for this one download and put
    // back before the first check, so a failure here cannot change what later tests are allowed to
    // do.
    const TTransferLimits limits = CurrentTransferLimits();
    TTransferLimits local = limits;
    local.LocalFiles = true; // as velodrop-get allows them
    SetTransferLimits(local);
    d.Download("file://" + source.filePath("local.bin"));
    SetTransferLimits(limits);
    // Must happen before the temporary folder is deleted at the end of the test, or the process
    // would be left in a folder that no longer exists.
    QDir::setCurrent(before);
    EXPECT_EQ(r.LastResult, S_OK);
    EXPECT_TRUE(QDir(current.path()).isEmpty()) << "nothing in the current folder";
    const QString saved = QCoreApplication::applicationDirPath() + "/Downloads/local.bin";
    EXPECT_EQ(ReadFile(saved), Pattern(777));
    // This file lies beside the test program and not in a temporary folder. Left there, it would
    // make the next run save under a numbered name.
    QFile::remove(saved);
}

// The same kind of address as in the test before, but with the process limits left as they are.
// The download must fail and must not leave even an empty file.
TEST_F(TargetFiles, ALocalFileIsReadOnlyWhereTheProcessAllowsIt) {
    QTemporaryDir source;
    WriteFile(source.filePath("key"), "a secret of the user's");
    TUrlDownload d;
    d.SetOptions({});
    d.SetDownloadMethod(dlFile);
    d.SetDownloadDir(FFolder);
    TEventRecorder r(d, false);
    d.Download("file://" + source.filePath("key"));
    EXPECT_TRUE(FAILED(r.LastResult));
    EXPECT_EQ(Joined(Files()), "") << "nothing copied";
}

QString Sha(const QByteArray& data, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}

struct TDigestCase {
    const char* Name;
    const char* Query;
    QString Checksum; // the user's; empty for none
    // The bytes put there are the right ones, so a digest can only match when they are hashed
    // together with those received.
    int Partial;      // bytes of this download left unfinished before
    HRESULT Result;
};

class Digest : public TargetFiles, public testing::WithParamInterface<TDigestCase> {};

// Checks the saved file, its mark and the report together. A mismatch deletes nothing: the 300000
// bytes stay, and so does the mark, now with Restart set so that the next run begins at 0 instead
// of resuming wrong data.
TEST_P(Digest, SavedFileIsCheckedAgainstIt) {
    const TDigestCase& c = GetParam();
    const QString url = FServer->Url(QStringLiteral("/data/h.bin?size=300000%1").arg(c.Query));
    if (c.Partial > 0) {
        ASSERT_TRUE(WritePartialFile(InFolder("h.bin"), Pattern(c.Partial), url, 300000));
    }
    // An empty text sets no digest of the user's, which leaves only the one the server may send.
    FDownload.SetChecksum(c.Checksum);
    EXPECT_EQ(Hex(Get(url)), Hex(c.Result));
    EXPECT_EQ(ReadFile(InFolder("h.bin")), Pattern(300000)) << "kept either way";
    const std::optional<TPartialMark> mark = ReadPartialMark(InFolder("h.bin"));
    EXPECT_EQ(mark.has_value(), FAILED(c.Result)) << "a mismatch stays unfinished";
    if (mark) {
        EXPECT_TRUE(mark->Restart);
    }
    if (c.Result == CRYPT_E_HASH_VALUE) {
        EXPECT_TRUE(FRecorder.Lines.contains("error:Error: -2146889721 The hash value is not "
                                             "correct"));
    }
}

// The full body behind h.bin, kept once for the digests in the case list and for the comparison in
// the last test.
const QByteArray kWhole = Pattern(300000);

// Neither the algorithm's name nor the hex digits depend on case, as the SHA-512 row shows. With
// 120000 bytes already there, the digest must cover them as well as the 180000 that arrive. One
// matching digest does not outweigh a wrong one, and an algorithm that is not known fails the
// download instead of being passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, Digest,
    testing::Values(
        TDigestCase{"ServerDigestMatches", "&digest=good", "", 0, S_OK},
        TDigestCase{"ServerDigestDiffers", "&digest=bad", "", 0, CRYPT_E_HASH_VALUE},
        TDigestCase{"ContentDigestOfAWholeAnswer", "&digest=content", "", 0, S_OK},
        TDigestCase{"ResumedFileIsHashedWhole", "&digest=good", "", 120000, S_OK},
        TDigestCase{"UserSha256Matches", "", "sha-256=" + Sha(kWhole, QCryptographicHash::Sha256),
                    0, S_OK},
        TDigestCase{"UserSha512Matches", "",
                    "SHA-512=" + Sha(kWhole, QCryptographicHash::Sha512).toUpper(), 0, S_OK},
        TDigestCase{"UserDigestDiffers", "",
                    "sha-256=" + Sha(kWhole.left(10), QCryptographicHash::Sha256), 0,
                    CRYPT_E_HASH_VALUE},
        TDigestCase{"UserAndServerMustBothMatch", "&digest=good",
                    "sha-256=" + Sha(kWhole.left(10), QCryptographicHash::Sha256), 0,
                    CRYPT_E_HASH_VALUE},
        TDigestCase{"UnknownAlgorithmNeverMatches", "", "md5=00112233", 0, CRYPT_E_HASH_VALUE}),
    [](const auto& info) { return std::string(info.param.Name); });

// Blanks around both parts are dropped and the name is put in lower case: " SHA-512 = Ab " gives
// "sha-512" and the single byte 0xab. A missing name, a missing value, an odd number of digits or
// a character that is no hex digit makes the whole text unreadable.
TEST(UserDigest, IsAnAlgorithmAndHexOfAsciiDigits) {
    struct TRow {
        QString Text;
        bool Read;
        QString Algorithm;
        QByteArray Value;
    };
    const TRow rows[] = {
        {"sha-256=00ff", true, "sha-256", QByteArray("\x00\xff", 2)},
        {" SHA-512 = Ab ", true, "sha-512", "\xab"},
        {"=00", false, {}, {}},
        {"sha-256=0", false, {}, {}},
        {"sha-256=zz", false, {}, {}},
        {"sha-256=", false, {}, {}},
        // Digits of other scripts are digits to Qt, but no hex.
        {QString::fromUtf8("sha-256=\xd9\xa3\xd9\xa3"), false, {}, {}},
        {QString::fromUtf8("2=\xdf\x83\xdf\x83"), false, {}, {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Text.toStdString());
        QString algorithm;
        QByteArray value;
        ASSERT_EQ(ParseUserDigest(row.Text, &algorithm, &value), row.Read);
        // The outputs are compared only after a successful parse; what they hold after a refused
        // text is left open.
        if (row.Read) {
            EXPECT_EQ(algorithm, row.Algorithm);
            EXPECT_EQ(value, row.Value);
        }
    }
}

// All rows share one download object, so setting an empty checksum must clear the one from the row
// before. In the last row the user's digest is right and the server's is wrong, which still fails.
// The folder stays empty because a stream saves no file.
TEST_F(TargetFiles, DigestOfAStreamIsOfTheBytesHandedOn) {
    FDownload.SetDownloadMethod(dlStream);
    const QString right = "sha-256=" + Sha(Pattern(1000), QCryptographicHash::Sha256);
    const QString wrong = "sha-256=" + Sha(Pattern(999), QCryptographicHash::Sha256);
    struct {
        QString Checksum;
        const char* Query;
        HRESULT Result;
    } const rows[] = {{right, "", S_OK},
                      {wrong, "", CRYPT_E_HASH_VALUE},
                      {"", "&digest=good", S_OK},
                      {"", "&digest=bad", CRYPT_E_HASH_VALUE},
                      {right, "&digest=bad", CRYPT_E_HASH_VALUE}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Checksum.toStdString() + row.Query);
        FDownload.SetChecksum(row.Checksum);
        EXPECT_EQ(Hex(Get(FServer->Url(QStringLiteral("/data/page?size=1000") + row.Query))),
                  Hex(row.Result));
        EXPECT_TRUE(Files().isEmpty());
    }
}

TEST_F(TargetFiles, ShortFileStillReceivingIsMarkedMeanwhile) {
    // Half of the body, then a pause: the file is not whole by the service's next turn, so it
    // must carry its mark while it waits, as a long one does from the start.
    FDownload.SetOptions({TBindInfoOption::Asynchronous});
    int completions = 0;
    FDownload.OnComplete = [&](TBSCB*, TStream*, HRESULT) { ++completions; };
    const QString url = FServer->Url("/stall?size=20000&ms=3000");
    FDownload.Download(url);
    QElapsedTimer clock;
    clock.start();
    std::optional<TPartialMark> mark;
    // Stops after 2000 ms, inside the server's pause of 3000 ms, so the mark has to be seen while
    // the file is still waiting for its second half. A job that ends early also stops the loop.
    while (!mark && completions == 0 && clock.elapsed() < 2000) {
        QTest::qWait(10);
        const QStringList names = Files();
        // The mark is not looked for until the file has bytes, since the rule tested is about a
        // file that already holds data.
        if (!names.isEmpty() && QFileInfo(InFolder(names.first())).size() > 0)
            mark = ReadPartialMark(InFolder(names.first()));
    }
    ASSERT_TRUE(mark.has_value()) << "unmarked while unfinished";
    EXPECT_EQ(mark->URL, url);
    EXPECT_EQ(mark->Length, 20000);
    FDownload.CancelNow();
    while (completions == 0 && clock.elapsed() < 10000)
        QTest::qWait(10);
    // value(0) gives an empty name when there is no file, so the check fails in the normal way;
    // first() must not be called on an empty list.
    EXPECT_TRUE(ReadPartialMark(InFolder(Files().value(0))).has_value()) << "kept at the end";
}

// The retry belongs to the job: OnComplete stays silent after the failed try and runs once, with
// the pointer that Download returned. The file then has all 200000 bytes, and the failure was
// reported only as a progress line with its error code.
TEST_F(TargetFiles, TransientFailureIsRetriedByTheSameJobResumingItsFile) {
    FDownload.SetOptions({TBindInfoOption::Asynchronous});
    FDownload.SetRetries(3);
    FDownload.SetRetryDelay(10);
    int completions = 0;
    TBSCB* completed = nullptr;
    FDownload.OnComplete = [&](TBSCB* job, TStream*, HRESULT result) {
        ++completions;
        completed = job;
        FResult = result;
    };
    // A body cut short, then the rest.
    TBSCB* job = FDownload.Download(FServer->Url("/data/t.bin?size=200000&cut=50000&fail=0"));
    QElapsedTimer clock;
    clock.start();
    while (completions == 0 && clock.elapsed() < 10000)
        QTest::qWait(10);
    EXPECT_EQ(completions, 1) << "one end for all the tries";
    // Only the pointers are compared; the job is not used after its completion.
    EXPECT_EQ(completed, job) << "the same job, tried again";
    EXPECT_EQ(FResult, S_OK);
    EXPECT_EQ(ReadFile(InFolder("t.bin")), Pattern(200000));
    EXPECT_TRUE(FRecorder.Lines.contains(
        QStringLiteral("progress:%1:Retrying (1 of 3)...").arg(INET_E_DOWNLOAD_FAILURE)));
}

// The first try breaks off at 50000 bytes and the next would start a minute later. Cancel has to
// complete the job during that wait, once and with E_ABORT.
TEST_F(TargetFiles, CancelEndsAJobThatWaitsToTryAgain) {
    FDownload.SetOptions({TBindInfoOption::Asynchronous});
    FDownload.SetRetries(3);
    FDownload.SetRetryDelay(60000); // far longer than the test waits
    int completions = 0;
    FDownload.OnComplete = [&](TBSCB*, TStream*, HRESULT result) {
        ++completions;
        FResult = result;
    };
    FDownload.Download(FServer->Url("/data/w.bin?size=200000&cut=50000"));
    QElapsedTimer clock;
    clock.start();
    // The recorded lines are joined because the text stands inside a longer line that begins with
    // the event's name and code.
    while (!FRecorder.Lines.join('\n').contains("Retrying (1 of 3)...") && clock.elapsed() < 10000)
        QTest::qWait(10);
    ASSERT_EQ(completions, 0) << "waiting for its next try";
    FDownload.Cancel();
    while (completions == 0 && clock.elapsed() < 10000)
        QTest::qWait(10);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(Hex(FResult), Hex(E_ABORT));
    // The clock has run since the start of the download, and the limit is far below the retry
    // delay of 60 seconds.
    EXPECT_LT(clock.elapsed(), 10000) << "the cancel ended it, not the pause";
    EXPECT_EQ(ReadFile(InFolder("w.bin")), Pattern(50000)) << "the first try's bytes stay";
}

// The first Get finds all 300000 bytes present, so there is nothing to add, and the digest fails.
// It keeps the wrong bytes but notes that the file must start over, so the second Get fetches it
// from 0. Without that note, each further run would find the same complete length and fail again.
TEST_F(TargetFiles, FileThatFailedItsDigestIsFetchedAgainWhole) {
    const QString url = FServer->Url("/data/h.bin?size=300000");
    WritePartialFile(InFolder("h.bin"), QByteArray(300000, 'x'), url, 300000);
    // The partial file looks complete, but its bytes are wrong.
    FDownload.SetChecksum("sha-256=" + Sha(kWhole, QCryptographicHash::Sha256));
    EXPECT_EQ(Hex(Get(url)), Hex(CRYPT_E_HASH_VALUE)) << "complete by length, wrong by digest";
    EXPECT_EQ(ReadFile(InFolder("h.bin")), QByteArray(300000, 'x'));
    ASSERT_EQ(Get(url), S_OK);
    EXPECT_EQ(ReadFile(InFolder("h.bin")), kWhole);
}

} // namespace
