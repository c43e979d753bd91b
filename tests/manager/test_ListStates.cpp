// The list's states against a scripted engine, without a network: for each row a state, an
// action and what the transfer reports, the state it comes to, the file on the disk and what
// the list file keeps.
#include "DownloadList.h"
#include "ListFile.h"
#include "PartialFile.h"
#include "TestFiles.h"
#include "UrlDownload.h"
#include "scriptedprotocol.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using S = TScriptStep;

// The scheme decides that the scripted engine answers, as it is put in place for "http", and the
// last segment, f.bin, is the name under which the test later looks for the file.
const QString kUrl = QStringLiteral("http://scripted.test/f.bin");

// An answer of six bytes, the second half `pause` ms after the first; or a refusal; or a
// connection cut after the first half.
enum class TAnswer { Whole, Refused, Cut };

// Builds the steps in the order the engine plays them. The pause counts for a whole answer only: a
// refusal and a cut return before the step that uses it.
std::vector<TScriptStep> Script(TAnswer answer, int pause) {
    std::vector<TScriptStep> s{S::BeginTransaction(kUrl),
                               S::Progress(BINDSTATUS_SENDINGREQUEST, 0, 0, kUrl)};
    if (answer == TAnswer::Refused) {
        // The transfer itself ends well here, with S_OK and an empty last piece. Nothing but the
        // 404 says that the download failed, so the row holds only if the status is heeded.
        s.push_back(S::Response(404, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
        s.push_back(S::Data({}, true));
        s.push_back(S::Stop(S_OK));
        return s;
    }
    s.push_back(S::Response(200, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nETag: \"v1\"\r\n\r\n"));
    s.push_back(S::Progress(BINDSTATUS_BEGINDOWNLOADDATA, 0, 6, kUrl));
    s.push_back(S::Data("abc"));
    s.push_back(S::Progress(BINDSTATUS_DOWNLOADINGDATA, 3, 6, kUrl));
    if (answer == TAnswer::Cut) {
        // Six bytes were promised and three came. The stop carries an error and no last piece goes
        // before it, so the list must end in Failed and leave "abc" on the disk.
        s.push_back(S::Stop(INET_E_DOWNLOAD_FAILURE).After(50));
        return s;
    }
    // The wait stands between the halves, so that a test with a long pause can see three bytes
    // received and act before the rest arrives.
    s.push_back(S::Data("def").After(pause));
    s.push_back(S::Progress(BINDSTATUS_DOWNLOADINGDATA, 6, 6, kUrl));
    s.push_back(S::Progress(BINDSTATUS_ENDDOWNLOADDATA, 6, 6, kUrl));
    s.push_back(S::Data({}, true));
    s.push_back(S::Stop(S_OK));
    return s;
}

enum class TAction { None, PauseMidway, PauseAndResume, RetryAfterFailing };

struct TStateCase {
    // Becomes the end of the test's name, so it must be unique among the rows and made of letters,
    // digits or underscores.
    const char* Name;
    TAnswer Answer;
    TAction Action;
    TEntryState State; // where the download comes to
    const char* File;  // what its file holds; "-" for no file
};

class ListStates : public testing::TestWithParam<TStateCase> {};

// The list lives in the inner block and is destroyed before the disk is looked at. What is checked
// after the block is therefore what a finished list leaves behind, not what it still holds in
// memory.
TEST_P(ListStates, ComeFromWhatTheEngineReports) {
    const TStateCase& row = GetParam();
    // Only the rows that pause need the 3000 ms gap. The others run with no gap and end sooner.
    const bool slow = row.Action == TAction::PauseMidway || row.Action == TAction::PauseAndResume;
    auto protocol = std::make_shared<TScriptedProtocol>(Script(row.Answer, slow ? 3000 : 0));
    // Declared outside the list's block, so the scripted engine is still in place while the list
    // is being destroyed.
    TScopedProtocol scope("http", protocol);
    QTemporaryDir dir;
    const QString folder = dir.filePath("files");
    const QString listFile = dir.filePath("downloads.db");
    // A fixed time in whole seconds: the comparison with the list file at the end depends neither
    // on the real clock nor on how fractions are kept.
    const QDateTime added(QDate(2026, 12, 25), QTime(12, 0), Qt::UTC);
    uint64_t id = 0;
    {
        TDownloadList list(listFile);
        list.SetFolder(folder);
        list.SetClock([added] { return added; });
        list.SetDownloadMaker(
            [](TDownloadRequest r) { return std::make_unique<TDownload>(std::move(r)); });
        list.Configure = [](TDownloadRequest& r) { r.Retries = 0; }; // each try is one row
        id = list.Add({kUrl}).at(0);
        // Looks the entry up anew at each call instead of keeping a pointer across list changes.
        // The id must stay in the list, as the result is used unchecked.
        const auto state = [&] { return list.Find(id)->State; };
        switch (row.Action) {
        case TAction::None:
            break;
        case TAction::PauseMidway:
        case TAction::PauseAndResume:
            // Three bytes are the first half, so the pause falls inside the gap. The wait also
            // runs the event loop while the transfer goes on.
            ASSERT_TRUE(QTest::qWaitFor([&] { return list.Find(id)->Received >= 3; }, 5000));
            list.Pause(id);
            // The test runs no events between Pause and Resume, so the list has to cope with a
            // resume that comes right on the heels of a pause and still end with all six bytes.
            if (row.Action == TAction::PauseAndResume)
                list.Resume(id);
            break;
        case TAction::RetryAfterFailing:
            ASSERT_TRUE(QTest::qWaitFor([&] { return state() == TEntryState::Failed; }, 5000));
            list.Retry(id);
            // Looked at before the event loop runs again: a retry only queues the entry, and its
            // start comes later.
            EXPECT_EQ(state(), TEntryState::Waiting);
            break;
        }
        // Both halves are needed. Right after a retry nothing runs yet but the entry is Waiting,
        // and during a transfer it is no longer Waiting but still runs. Eight seconds leave room
        // even for two gaps of three.
        const bool settled = QTest::qWaitFor(
            [&] { return list.RunningIds().empty() && state() != TEntryState::Waiting; }, 8000);
        ASSERT_TRUE(settled);
        EXPECT_EQ(state(), row.State);
        if (row.State == TEntryState::Failed) {
            EXPECT_FALSE(list.Find(id)->Reason.isEmpty());
        }
    } // the list is written whole as it goes
    const QString file = QDir(folder).filePath("f.bin");
    // The dash keeps a missing file apart from an empty one, which would read as no bytes.
    EXPECT_EQ(QFileInfo::exists(file) ? ReadFile(file) : QByteArray("-"), QByteArray(row.File));
    if (row.State == TEntryState::Paused) {
        EXPECT_TRUE(ReadPartialMark(file).has_value()) << "a paused file keeps its mark";
    }
    const auto kept = ReadDownloadList(listFile, nullptr);
    // A resume or a retry must go on with the same entry; a second one in the file would fail
    // here.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].State, row.State) << "the list file keeps what the list shows";
    EXPECT_EQ(kept[0].Added, added);
}

// "Cut" and "PausedMidway" leave the same three bytes and differ in state alone. The retried row
// is refused again, so it ends like "Refused", having passed through Waiting on the way.
INSTANTIATE_TEST_SUITE_P(
    Rows, ListStates,
    testing::Values(TStateCase{"Saved", TAnswer::Whole, TAction::None, TEntryState::Done, "abcdef"},
                    TStateCase{"Refused", TAnswer::Refused, TAction::None, TEntryState::Failed,
                               "-"},
                    TStateCase{"Cut", TAnswer::Cut, TAction::None, TEntryState::Failed, "abc"},
                    TStateCase{"PausedMidway", TAnswer::Whole, TAction::PauseMidway,
                               TEntryState::Paused, "abc"},
                    TStateCase{"PausedAndResumedAtOnce", TAnswer::Whole, TAction::PauseAndResume,
                               TEntryState::Done, "abcdef"},
                    TStateCase{"RetriedAfterFailing", TAnswer::Refused, TAction::RetryAfterFailing,
                               TEntryState::Failed, "-"}),
    [](const testing::TestParamInfo<TStateCase>& info) { return info.param.Name; });

} // namespace
