// Where a job's data goes: the target file's name, the resume step, the target file's host
// and the reading of each data notification. The file work itself is the target file's.
#include "BSCB.h"

#include "FileNames.h"
#include "StatusTexts.h"
#include "systemmessages.h"

#include <cerrno>
#include <cstring>

namespace {

// Each read of a notification asks for at most this much: the block stays in the processor's
// cache between the read and the write into the file.
constexpr uint64_t kMaxReadBlock = 256u << 10;
static_assert(kMaxReadBlock < TPoolBlock::Size());

const QString kNoStatistics;
} // namespace

QString TBSCB::CrackURLFileName() {
    if (FInfo.URL.isEmpty())
        return QString();
    URLParts = URL_COMPONENTS(); // capacities written again before each use
    // The path as the one rule reads it (UrlPath), split once.
    const QString path = InternetCrackUrl(FInfo.URL, ICU_ESCAPE | ICU_DECODE, &URLParts)
                             ? URLParts.UrlPath
                             : UrlPath(FInfo.URL);
    // A path that names a file by a dot anywhere in it has a name from the start; one without
    // gets it when the binding starts (FileNameFromURL), and the job keeps a memory stream.
    // Either way the name is the one rule's: the last segment.
    URLFileName = path.contains(QLatin1Char('.')) ? path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)
                                                  : QString();
    return URLFileName;
}

void TBSCB::NameFromContentDisposition() {
    QString header;
    if (FInfo.NameGiven || !QueryHeaderText(HTTP_QUERY_CONTENT_DISPOSITION, &header))
        return;
    const QString name = FileNameFromContentDisposition(header);
    // An empty or unsafe name is no name: the job keeps the one it has.
    if (!SafeFileName(name).isEmpty())
        SetFileName(name);
}

void TBSCB::SetFileName(const QString& name) {
    // Every name is cut to a safe base name, so no write can leave the download folder.
    const QString safe = SafeFileName(name);
    if (safe == FInfo.FileName)
        return;
    FInfo.FileName = safe;
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    FInfo.FileExt = dot >= 0 ? safe.mid(dot + 1) : QString();
}

bool TBSCB::ResumeStep() {
    if (FInfo.FileName.isEmpty())
        return true; // the component's range stands
    if (!FTarget->TakePartial())
        return false;
    FInfo.RangeEnd = 0;
    if (!FTarget->HasPartial()) {
        FInfo.ResumeOffset = 0;
        return true;
    }
    const int64_t size = FTarget->PartialSize();
    uint32_t action = 0;
    if (Owner->OnResume && !Owner->Destroying())
        Owner->OnResume(this, FInfo.FileName, action);
    if (action == 2) {
        FTarget->DropPartial(); // untouched
        return false;
    }
    // Data that failed their digest are fetched again whole.
    FInfo.ResumeOffset = action == 1 || FTarget->PartialMark().Restart ? 0 : size;
    return true;
}

// ---- what the target file asks of the job ---------------------------------------------------

bool TBSCB::AnswerHeader(const char* name, QString* text) {
    return QueryCustomHeader(name, text);
}

void TBSCB::EnsureComponentFolder() {
    Owner->EnsureDownloadDir();
}

QString TBSCB::ComponentFolder() {
    return Owner->DownloadDir();
}

void TBSCB::NameFile(const QString& name) {
    SetFileName(name);
}

void TBSCB::RangeFailed() {
    ReportFailure(INET_E_DATA_NOT_AVAILABLE, QStringLiteral("Range Error."));
    FailWith(INET_E_DATA_NOT_AVAILABLE);
}

void TBSCB::Failed(HRESULT failure) {
    FailWith(failure);
}

void TBSCB::FileOpened(const QString& path) {
    ReportStatus(BINDSTATUS_CACHEFILENAMEAVAILABLE, true, 0, 0, path, kNoStatistics, kNoStatistics,
                 kNoStatistics, kNoStatistics, BindStatusToText(BINDSTATUS_CACHEFILENAMEAVAILABLE));
}

void TBSCB::FileFailed(const char* operation, const QString& path, int error) {
    if (FTry.Failure == S_OK)
        FTry.FailureDetail =
            QStringLiteral("cannot %1 %2: %3")
                .arg(QLatin1String(operation), path, QString::fromLocal8Bit(std::strerror(error)));
    FailWith(HResultFromErrno(error));
}

void TBSCB::FailWith(HRESULT failure) {
    if (FTry.Failure == S_OK)
        FTry.Failure = failure;
    if (Binding)
        Binding->Abort();
}

HRESULT TBSCB::OnDataAvailable(DWORD grfBSCF, uint64_t dwSize, FORMATETC* pformatetc,
                               STGMEDIUM* pstgmed) {
    (void)pformatetc;
    if (FirstDataTime == 0)
        FirstDataTime = Now();
    if (AbortCheck() == E_ABORT)
        return E_ABORT;
    RestartTimer();
    if ((grfBSCF & BSCF_FIRSTDATANOTIFICATION) && !DataStream && pstgmed &&
        pstgmed->tymed == TYMED_ISTREAM)
        DataStream = pstgmed->pstm;
    // Protocols without a response (FTP, local files) open the target at their first data;
    // their own unfinished file, when there is one, is written anew.
    if (!FTry.Responded && FTry.Failure == S_OK) {
        FTry.Responded = true;
        if (FInfo.FileName.isEmpty()) {
            FTarget->StartDigest(0, 0); // the user's digest of the bytes handed on
        } else if (!FTarget->IsOpen()) {
            FInfo.ResumeOffset = 0;
            if (!FTarget->TakePartial() || !FTarget->Open(0))
                return E_ABORT;
        }
    }
    const uint64_t n = std::min(dwSize - std::min(dwSize, BytesRead), kMaxReadBlock);
    if (n == 0 || !DataStream)
        return S_OK;
    for (;;) {
        // A pooled block, with a zero byte after the data so that a handler may read it as
        // text; the file's writer may keep it.
        if (!FReadBlock)
            FReadBlock = TPoolBlock::Take();
        ULONG read = 0;
        DataStream->Read(FReadBlock.Data(), static_cast<ULONG>(n), &read);
        // A part that runs on past the range asked for is cut where the range ends.
        ULONG got = read;
        if (FInfo.RangeEnd != 0 && FTry.ResponseCode == 206 &&
            FInfo.RangeEnd >= FInfo.ResumeOffset) {
            const uint64_t asked = uint64_t(FInfo.RangeEnd - FInfo.ResumeOffset) + 1;
            got = ULONG(std::min<uint64_t>(read, asked - std::min(asked, BytesRead)));
        }
        if (got == 0 && read > 0) { // past the range: nothing of it is handed on
            BytesRead += read;
            continue;
        }
        FReadBlock.Data()[got] = 0;
        FTarget->HandedOn(FReadBlock.Data(), got); // what the server sent, before a handler
        auto* buffer = reinterpret_cast<uint8_t*>(FReadBlock.Data());
        uint32_t length = got;
        if (Owner->OnData && !Owner->Destroying())
            Owner->OnData(this, buffer, length);
        if (!FInfo.FileName.isEmpty() && FTarget->IsOpen()) {
            // A handler may hand over bytes of its own instead; the block's own may be
            // shortened, never lengthened past what was received.
            if (buffer == reinterpret_cast<uint8_t*>(FReadBlock.Data()))
                length = std::min(length, got);
            if (!FTarget->Write(FReadBlock, buffer, length))
                return E_ABORT; // a full disk: the partial file stays, the binding ends
        } else if (FMemoryStream) {
            FMemoryStream->Write(buffer, length);
        }
        BytesRead += read;
        if (read == 0)
            break;
    }
    return S_OK;
}
