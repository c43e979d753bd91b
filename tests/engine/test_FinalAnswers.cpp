// Which final answers of a server may touch a download's file: the resource whole, the part
// of it that was asked for, and the answer that shows a partial file complete. Every other
// answer fails and leaves a new download without a file and a partial file as it was.
#include "CaseNames.h"
#include "TestFiles.h"
#include "TestServer.h"
#include "UrlDownload.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

constexpr int kWhole = 3000; // the resource's length, as a partial file records it

struct TAnswerCase {
    const char* Name;
    const char* Answer; // the query of /answer/f.bin
    int Partial;        // bytes of the resource on disk before, marked; 0 for a new download
    HRESULT Result;     // E_FAIL: any failure
    int OnDisk;         // bytes of the resource on disk after; -1 for no file
    bool Marked;        // the file still carries the mark of an unfinished download
};

class FinalAnswer : public TServedSuite<FinalAnswer, testing::TestWithParam<TAnswerCase>> {};

TEST_P(FinalAnswer, TouchesTheFileOnlyWhenItIsTheResource) {
    const TAnswerCase& c = GetParam();
    ASSERT_TRUE(FServer->Started());
    QTemporaryDir dir;
    const QString target = dir.filePath("f.bin");
    const QString url = FServer->Url(QStringLiteral("/answer/f.bin?") + QLatin1String(c.Answer));
    if (c.Partial > 0) {
        ASSERT_TRUE(WritePartialFile(target, Pattern(c.Partial), url, kWhole));
    }
    TUrlDownload d;
    d.SetOptions({TBindInfoOption::GetNewestVersion});
    d.SetDownloadMethod(dlFile);
    d.SetDownloadDir(dir.path());
    HRESULT result = E_FAIL;
    d.OnComplete = [&](TBSCB*, TStream*, HRESULT r) { result = r; };
    d.Download(url);

    if (c.Result == E_FAIL) {
        EXPECT_TRUE(FAILED(result)) << std::hex << result;
    } else {
        EXPECT_EQ(result, c.Result) << std::hex << result;
    }
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (c.OnDisk < 0) {
        EXPECT_TRUE(files.isEmpty()) << files.join(',').toStdString();
        return;
    }
    EXPECT_EQ(files, QStringList{"f.bin"});
    EXPECT_EQ(ReadFile(target), Pattern(c.OnDisk));
    EXPECT_EQ(ReadPartialMark(target).has_value(), c.Marked);
}

const HRESULT kMisfit = INET_E_DATA_NOT_AVAILABLE;

INSTANTIATE_TEST_SUITE_P(
    Cases, FinalAnswer,
    testing::Values(
        TAnswerCase{"WholeResource", "code=200&size=3000", 1000, S_OK, 3000, false},
        TAnswerCase{"NonAuthoritative", "code=203&size=3000", 1000, S_OK, 3000, false},
        TAnswerCase{"TheRest", "code=206&size=2000&range=bytes%201000-2999/3000", 1000, S_OK, 3000,
                    false},
        TAnswerCase{"PartFromElsewhere", "code=206&size=2500&range=bytes%20500-2999/3000", 1000,
                    kMisfit, 1000, true},
        TAnswerCase{"UnknownTotalEndingShort", "code=206&size=500&range=bytes%201000-1499/*", 1000,
                    kMisfit, 1000, true},
        TAnswerCase{"UnknownTotalToTheRecordedEnd", "code=206&size=2000&range=bytes%201000-2999/*",
                    1000, S_OK, 3000, false},
        TAnswerCase{"PartNobodyAskedFor", "code=206&size=500&range=bytes%20500-999/100000", 0,
                    kMisfit, -1, false},
        TAnswerCase{"CompletingRangeRefusal", "code=416&size=0&range=bytes%20*/3000", 3000, S_OK,
                    3000, false},
        TAnswerCase{"NoContentWithALength", "code=204&length=12", 1000, HResultFromHttpStatus(204),
                    1000, true},
        TAnswerCase{"NoContentNew", "code=204&length=12", 0, HResultFromHttpStatus(204), -1, false},
        TAnswerCase{"ResetContent", "code=205", 1000, HResultFromHttpStatus(205), 1000, true},
        TAnswerCase{"NotModifiedWithALength", "code=304&length=12", 1000,
                    HResultFromHttpStatus(304), 1000, true},
        TAnswerCase{"OtherSuccess", "code=202", 0, HResultFromHttpStatus(202), -1, false},
        TAnswerCase{"MultipleChoices", "code=300", 1000, INET_E_REDIRECT_FAILED, 1000, true},
        TAnswerCase{"FoundWithoutLocation", "code=302", 1000, INET_E_REDIRECT_FAILED, 1000, true},
        TAnswerCase{"FoundWithoutLocationNew", "code=302", 0, INET_E_REDIRECT_FAILED, -1, false},
        TAnswerCase{"InterimAnswerOnly", "code=102", 1000, E_FAIL, 1000, true},
        TAnswerCase{"SwitchingProtocolsUnasked", "code=101", 1000, E_FAIL, 1000, true}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
