// Where a job's data goes: the target file's name, resuming, opening it, and the reading of
// each data notification.
#include "BSCB.h"

#include "FileNames.h"
#include "StatusTexts.h"
#include "filedigest.h"
#include "systemmessages.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {
Q_LOGGING_CATEGORY(lcData, "velodrop.data", QtWarningMsg)

// Each read of a notification asks for at most this much: the block stays in the processor's
// cache between the read and the write into the file.
constexpr uint64_t kMaxReadBlock = 256u << 10;
static_assert(kMaxReadBlock < TPoolBlock::Size());

// A file announced at least this long has its blocks reserved at once.
constexpr int64_t kReserveFrom = 4 << 20;

// A new file announced no longer than this is marked only when it is not whole by the
// service's next turn.
constexpr int64_t kMarkWhenUnfinished = 256 << 10;

const QString kNoStatistics;
} // namespace

QString TBSCB::CrackURLFileName() {
    if (FInfo.URL.isEmpty())
        return QString();
    URLParts = URL_COMPONENTS(); // capacities written again before each use
    QString path;
    if (InternetCrackUrl(FInfo.URL, ICU_ESCAPE | ICU_DECODE, &URLParts)) {
        path = URLParts.UrlPath;
    } else if (URLParts = URL_COMPONENTS(); InternetCrackUrl(FInfo.URL, ICU_ESCAPE, &URLParts)) {
        // A path that the URL parser will not decode (it holds %00): decoded here, and the
        // control characters it gives are taken out of the name like any other.
        path = QString::fromUtf8(QByteArray::fromPercentEncoding(URLParts.UrlPath.toUtf8()));
    } else {
        qCDebug(lcData) << "the URL could not be split for a file name";
        return URLFileName;
    }
    if (path.contains(QLatin1Char('.')))
        URLFileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    else
        URLFileName.clear();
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

QString TBSCB::TargetFolder() {
    // Every target lies in the download folder, whatever the protocol (no current folder).
    if (!FTry.FolderEnsured) {
        FTry.FolderEnsured = true;
        Owner->EnsureDownloadDir(); // the component's, read live as its design says
    }
    return FInfo.DownloadDir.isEmpty() ? Owner->DownloadDir() : FInfo.DownloadDir;
}

QString TBSCB::TargetPath() {
    return JoinPath(TargetFolder(), FInfo.FileName);
}

bool TBSCB::TakePartialFile() {
    FTry.Partial.reset();
    const QString folder = TargetFolder();
    TPartialMark mark;
    QString name =
        FindPartialFile(folder, FInfo.FileName, FInfo.URL, &mark,
                        FInfo.NameGiven ? TPartialSearch::ThisNameOnly : TPartialSearch::AnyName);
    FTry.UnmarkedPartial = false;
    if (name.isEmpty() && FInfo.ContinueUnmarked && !FInfo.FileName.isEmpty()) {
        // Asked for: the file of this name is taken for this download's unfinished one.
        const QFileInfo plain(JoinPath(folder, FInfo.FileName));
        if (plain.isFile() && !plain.isSymLink()) {
            name = FInfo.FileName;
            mark.URL = FInfo.URL;
            FTry.UnmarkedPartial = true;
        }
    }
    if (name.isEmpty())
        return true;
    int error = 0;
    std::unique_ptr<TFileStream> file =
        TFileStream::Open(JoinPath(folder, name), TFileStream::fmOpenReadWrite, &error);
    if (!file) {
        FailWithFile("open", JoinPath(folder, name), error);
        return false;
    }
    // Swapped for another file since its mark was read: not this download's.
    if (!FTry.UnmarkedPartial && !IsMarkedFile(*file, mark))
        return true;
    // Another job or process resumes it already: the two would write into each other.
    if (!file->TryLock()) {
        FailWith(HResultFromErrno(EBUSY));
        return false;
    }
    // A download named by its server resumes under that name, not the address's.
    SetFileName(name);
    FTry.PartialMark = mark;
    FTry.Partial = std::move(file);
    return true;
}

bool TBSCB::ResumeStep() {
    if (FInfo.FileName.isEmpty())
        return true; // the component's range stands
    if (!TakePartialFile())
        return false;
    FInfo.RangeEnd = 0;
    if (!FTry.Partial) {
        FInfo.ResumeOffset = 0;
        return true;
    }
    const int64_t size = FTry.Partial->Size();
    uint32_t action = 0;
    if (Owner->OnResume && !Owner->Destroying())
        Owner->OnResume(this, FInfo.FileName, action);
    if (action == 2) {
        FTry.Partial.reset(); // untouched
        return false;
    }
    // Data that failed their digest are fetched again whole.
    FInfo.ResumeOffset = action == 1 || FTry.PartialMark.Restart ? 0 : size;
    return true;
}

TPartialMark TBSCB::MarkOfResponse(uint32_t responseCode) {
    TPartialMark mark;
    mark.URL = FInfo.URL;
    mark.ServerName = FInfo.FileName;
    // If-Range takes a strong validator only: an ETag that is not weak, else the date.
    QString etag;
    if (QueryHeaderText(HTTP_QUERY_ETAG, &etag) && etag.startsWith(QLatin1Char('"')))
        mark.Validator = etag.trimmed();
    else
        QueryHeaderText(HTTP_QUERY_LAST_MODIFIED, &mark.Validator);
    uint64_t length = 0;
    if (responseCode == 206) {
        const std::optional<TContentRange> range = ContentRange();
        mark.Length = range ? range->Total : -1;
    } else if (responseCode >= 200 && responseCode < 300 &&
               QueryHeaderNumber(HTTP_QUERY_CONTENT_LENGTH, &length)) {
        mark.Length = static_cast<int64_t>(length);
    }
    return mark;
}

std::optional<TBSCB::TContentRange> TBSCB::ContentRange() {
    // "bytes FIRST-LAST/TOTAL" (TOTAL "*" when unknown), or "bytes */TOTAL" for a range that
    // cannot be given.
    static const QRegularExpression kRange(
        QStringLiteral("^\\s*bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)\\s*$"));
    QString text;
    if (!QueryHeaderText(HTTP_QUERY_CONTENT_RANGE, &text))
        return std::nullopt;
    const QRegularExpressionMatch m = kRange.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&](int i) {
        return m.captured(i).isEmpty() || m.captured(i) == QLatin1String("*")
                   ? int64_t(-1)
                   : int64_t(m.captured(i).toLongLong());
    };
    return TContentRange{number(1), number(2), number(3)};
}

bool TBSCB::PartialIsComplete() {
    if (!FTry.Partial || FInfo.ResumeOffset == 0)
        return false;
    const std::optional<TContentRange> range = ContentRange();
    const int64_t size = FTry.Partial->Size();
    return range && range->First < 0 && range->Total == size &&
           (FTry.PartialMark.Length == size || FTry.UnmarkedPartial);
}

bool TBSCB::RangeContinuesPartial() {
    const std::optional<TContentRange> range = ContentRange();
    if (!range || range->First != FInfo.ResumeOffset || range->Last < FInfo.ResumeOffset)
        return false;
    // The rest up to the end of the same resource, nothing less; an unknown total ("*") only
    // when the recorded length tells where that end is.
    const int64_t total = range->Total >= 0 ? range->Total : FTry.PartialMark.Length;
    if (total < 0 || range->Last != total - 1 ||
        (FTry.PartialMark.Length >= 0 && total != FTry.PartialMark.Length))
        return false;
    QString etag;
    if (FTry.PartialMark.Validator.startsWith(QLatin1Char('"')) &&
        QueryHeaderText(HTTP_QUERY_ETAG, &etag) && etag.trimmed() != FTry.PartialMark.Validator)
        return false;
    return true;
}

HRESULT TBSCB::NotTheResource(uint32_t responseCode) {
    if (responseCode == 200 || responseCode == 203)
        return S_OK;
    if (responseCode == 206) {
        // A part is data only where a range was asked for, and only the part asked for.
        if (FInfo.ResumeOffset == 0 && FInfo.RangeEnd == 0)
            return INET_E_DATA_NOT_AVAILABLE;
        if (FTry.Partial && FInfo.ResumeOffset != 0)
            return RangeContinuesPartial() ? S_OK : INET_E_DATA_NOT_AVAILABLE;
        const std::optional<TContentRange> range = ContentRange();
        return range && range->First == FInfo.ResumeOffset && range->Last >= range->First
                   ? S_OK
                   : INET_E_DATA_NOT_AVAILABLE;
    }
    // A redirect the service did not follow (no Location, 300) is a protocol failure; no
    // content, not modified and the rest are the server's answer.
    if (responseCode >= 300 && responseCode != 304)
        return INET_E_REDIRECT_FAILED;
    return HResultFromHttpStatus(responseCode);
}

bool TBSCB::OpenTargetFile(uint32_t responseCode) {
    if (FInfo.FileName.isEmpty())
        return true;
    int error = 0;
    // A partial file carries its old mark: only a file made now may go without one.
    const bool created = !FTry.Partial;
    if (FTry.Partial) {
        std::unique_ptr<TFileStream> file = std::move(FTry.Partial);
        if (FInfo.ResumeOffset != 0 && responseCode == 206) {
            // The answer is exactly the rest of that file (NotTheResource): appended.
            FTry.Mark = FTry.PartialMark;
            if (FTry.Mark.Length < 0)
                FTry.Mark = MarkOfResponse(responseCode);
            if (file->Seek(FInfo.ResumeOffset, TSeekOrigin::soBeginning) < 0) {
                FailWithFile("seek in", file->FileName(), file->LastError());
                return false;
            }
        } else if (FTry.UnmarkedPartial) {
            // Not this download's own file: it is continued or left alone, never emptied.
            ReportFailure(INET_E_DATA_NOT_AVAILABLE, QStringLiteral("Range Error."));
            FailWith(INET_E_DATA_NOT_AVAILABLE);
            return false;
        } else {
            // The whole resource: this download's own file is written anew from its start.
            FInfo.ResumeOffset = 0;
            if (!file->Truncate(0) || file->Seek(0, TSeekOrigin::soBeginning) < 0) {
                FailWithFile("empty", file->FileName(), file->LastError());
                return false;
            }
            FTry.Mark = MarkOfResponse(responseCode);
            FTry.Mark.ServerName = FTry.PartialMark.ServerName;
        }
        FileStream = std::move(file);
    } else {
        // A new file: any other file of that name stays as it is, the data take a free name.
        FInfo.ResumeOffset = 0;
        QString created;
        FileStream = CreateTargetFile(TargetFolder(), FInfo.FileName, &created, &error);
        if (!FileStream) {
            FailWithFile("create", TargetPath(), error);
            return false;
        }
        FTry.Mark = MarkOfResponse(responseCode);
        SetFileName(created);
        FTry.CreatedFile = FileStream->FileName();
    }
    FTry.Marked = false;
    FTry.MarkDue = true;
    if (created && FTry.Mark.Length >= 0 && FTry.Mark.Length <= kMarkWhenUnfinished) {
        // A short answer is most often whole before the service's next turn: its file then
        // never needs a mark, and setting and removing one is most of its cost on a disk.
        // Whatever is not whole by then, or fails, is marked at once.
        QTimer::singleShot(0, FRetryTimer.get(), [this] { MarkOrFail(); });
    } else if (!MarkOrFail()) {
        return false;
    }
    if (FTry.Mark.Length >= kReserveFrom)
        FileStream->Reserve(FTry.Mark.Length);
    StartDigest(responseCode, FInfo.ResumeOffset);
    // The reports name the file, which may not be the name first asked for.
    ReportStatus(BINDSTATUS_CACHEFILENAMEAVAILABLE, true, 0, 0, FileStream->FileName(),
                 kNoStatistics, kNoStatistics, kNoStatistics, kNoStatistics,
                 BindStatusToText(BINDSTATUS_CACHEFILENAMEAVAILABLE));
    return true;
}

int TBSCB::MarkIfDue() {
    if (!FTry.MarkDue || !FileStream)
        return 0;
    FTry.MarkDue = false;
    int error = 0;
    FTry.Marked = WritePartialMark(*FileStream, FTry.Mark, &error);
    if (FTry.Marked)
        return 0;
    // A file system without a place for marks still saves; the file only cannot be resumed.
    return error == ENOTSUP || error == EOPNOTSUPP ? 0 : error;
}

bool TBSCB::MarkOrFail() {
    const int error = MarkIfDue();
    if (error == 0)
        return true;
    // A partial file without its mark is a file nobody may resume: the one made for this try
    // goes again, a resumed one keeps the mark it had.
    const QString path = FileStream->FileName();
    FileStream.reset();
    if (path == FTry.CreatedFile)
        QFile::remove(path);
    FailWithFile("mark", path, error);
    return false;
}

void TBSCB::FailWithFile(const char* operation, const QString& path, int error) {
    if (FTry.Failure == S_OK)
        FTry.FailureDetail =
            QStringLiteral("cannot %1 %2: %3")
                .arg(QLatin1String(operation), path, QString::fromLocal8Bit(std::strerror(error)));
    FailWith(HResultFromErrno(error));
}

void TBSCB::CloseTargetFile() {
    // The binding has ended already: a mark that fails is only warned about.
    if (const int error = MarkIfDue())
        qCWarning(lcData) << "the partial file cannot be marked:" << std::strerror(error);
    FTry.MarkDue = false;
    FileStream.reset();
}

void TBSCB::StartDigest(uint32_t responseCode, int64_t resumedFrom) {
    FTry.ExpectedDigests = FInfo.ExpectedDigests;
    const auto header = [this](const char* name) {
        QString text;
        QueryCustomHeader(name, &text);
        return text;
    };
    // Repr-Digest covers the whole resource, Content-Digest this answer's bytes: the whole
    // file only when the answer is the whole resource. Bytes that pass by without a file are
    // the whole resource only in a 200.
    const bool whole = FileStream ? responseCode >= 200 && responseCode < 300 : responseCode == 200;
    if (whole) {
        TDigestList server = ParseDigestField(header("Repr-Digest"));
        if (server.empty() && responseCode == 200)
            server = ParseDigestField(header("Content-Digest"));
        for (auto& digest : server)
            if (TFileDigest::Knows(digest.first))
                FTry.ExpectedDigests.push_back(std::move(digest));
    }
    if (FTry.ExpectedDigests.empty())
        return;
    QStringList algorithms;
    for (const auto& [algorithm, value] : FTry.ExpectedDigests)
        if (!algorithms.contains(algorithm))
            algorithms << algorithm;
    if (!FileStream) {
        FTry.DataDigest = TDataDigest::Start(algorithms);
        return;
    }
    FTry.Digest = TFileDigest::Start(FileStream->FileName(), algorithms);
    if (FTry.Digest)
        FTry.Digest->Advance(resumedFrom); // a resumed file's first part is hashed too
}

bool TBSCB::DigestsMatch(const std::map<QString, QByteArray>& got) const {
    bool match = true;
    for (const auto& [algorithm, value] : FTry.ExpectedDigests) {
        const auto it = got.find(algorithm);
        match = match && it != got.end() && it->second == value;
    }
    return match;
}

HRESULT TBSCB::FinishTargetFile() {
    if (!FileStream) {
        // Bytes handed on without a file hold when their digest does; a digest asked for a
        // download that handed on nothing cannot be shown to hold.
        const bool match = FTry.DataDigest ? DigestsMatch(FTry.DataDigest->Finish())
                                           : FInfo.ExpectedDigests.empty();
        FTry.DataDigest.reset();
        return match ? S_OK : CRYPT_E_HASH_VALUE;
    }
    // The last blocks may still be on their way to the file; a write that failed there fails
    // the download.
    const QString path = FileStream->FileName();
    if (!FileStream->Flush()) {
        FailWithFile("write", path, FileStream->LastError());
        return FTry.Failure;
    }
    if (FTry.Digest)
        FTry.Digest->Advance(FileStream->WrittenEnd());
    if (!FTry.ExpectedDigests.empty()) {
        const bool match =
            DigestsMatch(FTry.Digest ? FTry.Digest->Finish() : std::map<QString, QByteArray>());
        FTry.Digest.reset();
        if (!match) {
            // Kept for a look, but never taken for whole: the next download starts over.
            FTry.Mark.Restart = true;
            FTry.MarkDue = true;
            if (const int error = MarkIfDue())
                qCWarning(lcData) << "the partial file cannot be marked:" << std::strerror(error);
            return CRYPT_E_HASH_VALUE;
        }
    }
    // A close that reports a failure leaves the data undefined: not saved. A file made now
    // that never got its mark goes; one that has its mark keeps it for the next try.
    if (!FileStream->Close()) {
        const int error = FileStream->LastError();
        FileStream.reset();
        if (!FTry.Marked && path == FTry.CreatedFile)
            QFile::remove(path);
        FTry.MarkDue = false;
        FailWithFile("close", path, error);
        return FTry.Failure;
    }
    // Whole and checked: a mark that cannot go is only a warning, since the next download of
    // the address finds the file complete (the server's 416).
    if (FTry.Marked)
        if (const int error = RemovePartialMark(path))
            qCWarning(lcData) << "the download is whole, but its mark stays on" << path << ":"
                              << std::strerror(error);
    FTry.Marked = FTry.MarkDue = false;
    return S_OK;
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
            StartDigest(0, 0); // the user's digest of the bytes handed on
        } else if (!FileStream) {
            FInfo.ResumeOffset = 0;
            if (!TakePartialFile() || !OpenTargetFile(0))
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
        ULONG got = 0;
        DataStream->Read(FReadBlock.Data(), static_cast<ULONG>(n), &got);
        FReadBlock.Data()[got] = 0;
        if (FTry.DataDigest) // what the server sent, before a handler may change it
            FTry.DataDigest->Add(FReadBlock.Data(), got);
        auto* buffer = reinterpret_cast<uint8_t*>(FReadBlock.Data());
        uint32_t length = got;
        if (Owner->OnData && !Owner->Destroying())
            Owner->OnData(this, buffer, length);
        if (!FInfo.FileName.isEmpty() && FileStream) {
            // A handler may hand over bytes of its own instead; the block's own may be
            // shortened, never lengthened past what was received.
            const bool own = buffer == reinterpret_cast<uint8_t*>(FReadBlock.Data());
            if (own)
                length = std::min(length, got);
            const int64_t written = length == 0 ? 0
                                    : own       ? FileStream->WriteBlock(FReadBlock, length)
                                                : FileStream->Write(buffer, length);
            if (written < 0) {
                // A full disk: the partial file stays, the binding ends with the reason.
                const int error = FileStream->LastError();
                const QString path = FileStream->FileName();
                CloseTargetFile();
                FailWithFile("write", path, error);
                return E_ABORT;
            }
            if (FTry.Digest)
                FTry.Digest->Advance(FileStream->WrittenEnd());
        } else if (FMemoryStream) {
            FMemoryStream->Write(buffer, length);
        }
        BytesRead += got;
        if (got == 0)
            break;
    }
    return S_OK;
}
