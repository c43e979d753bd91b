#include "TargetFile.h"

#include "FileNames.h"
#include "JobInfo.h"
#include "filedigest.h"
#include "systemmessages.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcFile, "velodrop.data", QtWarningMsg)

// A file announced at least this long has its blocks reserved at once.
constexpr int64_t kReserveFrom = 4 << 20;

// A new file announced no longer than this is marked only when it is not whole by the
// service's next turn.
constexpr int64_t kMarkWhenUnfinished = 256 << 10;
} // namespace

TTargetFile::TTargetFile(TInfo& info, THost& host)
    : FInfo(info), FHost(host), FContext(std::make_unique<QObject>()) {}

TTargetFile::~TTargetFile() {
    Close();
}

QString TTargetFile::AnswerHeader(const char* name) {
    QString text;
    FHost.AnswerHeader(name, &text);
    return text;
}

QString TTargetFile::Folder() {
    // Every target lies in the download folder, whatever the protocol (no current folder).
    if (!FFolderEnsured) {
        FFolderEnsured = true;
        FHost.EnsureComponentFolder();
    }
    return FInfo.DownloadDir.isEmpty() ? FHost.ComponentFolder() : FInfo.DownloadDir;
}

bool TTargetFile::TakePartial() {
    FPartial.reset();
    const QString folder = Folder();
    TPartialMark mark;
    QString name =
        FindPartialFile(folder, FInfo.FileName, FInfo.URL, &mark,
                        FInfo.NameGiven ? TPartialSearch::ThisNameOnly : TPartialSearch::AnyName);
    FUnmarkedPartial = false;
    FFreshLink = false;
    if (name.isEmpty() && !FInfo.NameGiven) {
        // A renewed link (another query) to what a marked file began: resumed when the answer
        // proves it the same resource, else left alone.
        name = FindFreshLinkPartial(folder, FInfo.URL, &mark);
        FFreshLink = !name.isEmpty();
    }
    if (name.isEmpty() && FInfo.ContinueUnmarked && !FInfo.FileName.isEmpty()) {
        // Asked for: the file of this name is taken for this download's unfinished one.
        const QFileInfo plain(JoinPath(folder, FInfo.FileName));
        if (plain.isFile() && !plain.isSymLink()) {
            name = FInfo.FileName;
            mark.URL = FInfo.URL;
            FUnmarkedPartial = true;
        }
    }
    if (name.isEmpty())
        return true;
    int error = 0;
    std::unique_ptr<TFileStream> file =
        TFileStream::Open(JoinPath(folder, name), TFileStream::fmOpenReadWrite, &error);
    if (!file) {
        FHost.FileFailed("open", JoinPath(folder, name), error);
        return false;
    }
    // Swapped for another file since its mark was read: not this download's.
    if (!FUnmarkedPartial && !IsMarkedFile(*file, mark))
        return true;
    // Another job or process resumes it already: the two would write into each other.
    if (!file->TryLock()) {
        FHost.Failed(HResultFromErrno(EBUSY));
        return false;
    }
    // A download named by its server resumes under that name, not the address's.
    FHost.NameFile(name);
    FPartialMark = mark;
    FPartial = std::move(file);
    return true;
}

int64_t TTargetFile::PartialSize() const {
    return FPartial ? FPartial->Size() : 0;
}

bool TTargetFile::Encoded() {
    const QString coding = AnswerHeader("Content-Encoding").trimmed();
    return !coding.isEmpty() && coding.compare(QLatin1String("identity"), Qt::CaseInsensitive) != 0;
}

TPartialMark TTargetFile::MarkOfResponse(uint32_t responseCode) {
    TPartialMark mark;
    mark.URL = FInfo.URL;
    mark.ServerName = FInfo.FileName;
    // The file holds the decoded bytes, the server's ranges count the coded ones: a part of
    // such an answer is fetched again whole.
    mark.Restart = Encoded();
    // If-Range takes a strong validator only: an ETag that is not weak, else the date.
    const QString etag = AnswerHeader("ETag");
    mark.Validator =
        etag.startsWith(QLatin1Char('"')) ? etag.trimmed() : AnswerHeader("Last-Modified");
    if (responseCode == 206) {
        const std::optional<TContentRange> range = ContentRange();
        mark.Length = range ? range->Total : -1;
    } else if (responseCode >= 200 && responseCode < 300) {
        bool ok = false;
        const qulonglong length = AnswerHeader("Content-Length").trimmed().toULongLong(&ok);
        if (ok)
            mark.Length = static_cast<int64_t>(length);
    }
    return mark;
}

std::optional<TTargetFile::TContentRange> TTargetFile::ContentRange() {
    // "bytes FIRST-LAST/TOTAL" (TOTAL "*" when unknown), or "bytes */TOTAL" for a range that
    // cannot be given.
    static const QRegularExpression kRange(
        QStringLiteral("^\\s*bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)\\s*$"));
    QString text;
    if (!FHost.AnswerHeader("Content-Range", &text))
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

bool TTargetFile::CompletePartial(uint32_t responseCode) {
    if (!FPartial || FInfo.ResumeOffset == 0)
        return false;
    const std::optional<TContentRange> range = ContentRange();
    const int64_t size = FPartial->Size();
    if (!range || range->First >= 0 || range->Total != size ||
        (FPartialMark.Length != size && !FUnmarkedPartial))
        return false;
    FStream = std::move(FPartial);
    FMark = FPartialMark;
    if (FFreshLink)
        FMark.URL = FInfo.URL;
    FMarked = true;
    FCompleteAlready = true;
    StartDigest(responseCode, FStream->Size());
    return true;
}

bool TTargetFile::RangeContinuesPartial() {
    const std::optional<TContentRange> range = ContentRange();
    if (!range || range->First != FInfo.ResumeOffset || range->Last < FInfo.ResumeOffset)
        return false;
    // The rest up to the end of the same resource, nothing less; an unknown total ("*") only
    // when the recorded length tells where that end is.
    const int64_t total = range->Total >= 0 ? range->Total : FPartialMark.Length;
    if (total < 0 || range->Last != total - 1 ||
        (FPartialMark.Length >= 0 && total != FPartialMark.Length))
        return false;
    QString etag;
    return !FPartialMark.Validator.startsWith(QLatin1Char('"')) ||
           !FHost.AnswerHeader("ETag", &etag) || etag.trimmed() == FPartialMark.Validator;
}

HRESULT TTargetFile::NotTheResource(uint32_t responseCode) {
    if (responseCode == 200 || responseCode == 203)
        return S_OK;
    if (responseCode == 206) {
        // A part is data only where a range was asked for, and only the part asked for.
        if (FInfo.ResumeOffset == 0 && FInfo.RangeEnd == 0)
            return INET_E_DATA_NOT_AVAILABLE;
        if (FPartial && FInfo.ResumeOffset != 0)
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

bool TTargetFile::Open(uint32_t responseCode) {
    if (FInfo.FileName.isEmpty())
        return true;
    int error = 0;
    // Another link's file is continued by exactly its rest, or left as it is: the whole
    // resource goes into a file of its own.
    if (FPartial && FFreshLink && !(FInfo.ResumeOffset != 0 && responseCode == 206)) {
        FPartial.reset();
        FFreshLink = false;
    }
    // A partial file carries its old mark: only a file made now may go without one.
    const bool created = !FPartial;
    if (FPartial) {
        std::unique_ptr<TFileStream> file = std::move(FPartial);
        if (FInfo.ResumeOffset != 0 && responseCode == 206) {
            // The answer is exactly the rest of that file (NotTheResource): appended.
            FMark = FPartialMark;
            if (FMark.Length < 0)
                FMark = MarkOfResponse(responseCode);
            if (FFreshLink) // the file is this link's now, for its next try
                FMark.URL = FInfo.URL;
            if (file->Seek(FInfo.ResumeOffset, TSeekOrigin::soBeginning) < 0) {
                FHost.FileFailed("seek in", file->FileName(), file->LastError());
                return false;
            }
        } else if (FUnmarkedPartial) {
            // Not this download's own file: it is continued or left alone, never emptied.
            FHost.RangeFailed();
            return false;
        } else {
            // The whole resource: this download's own file is written anew from its start.
            FInfo.ResumeOffset = 0;
            if (!file->Truncate(0) || file->Seek(0, TSeekOrigin::soBeginning) < 0) {
                FHost.FileFailed("empty", file->FileName(), file->LastError());
                return false;
            }
            FMark = MarkOfResponse(responseCode);
            FMark.ServerName = FPartialMark.ServerName;
        }
        FStream = std::move(file);
    } else {
        // A new file: any other file of that name stays as it is, the data take a free name.
        FInfo.ResumeOffset = 0;
        QString name;
        FStream = CreateTargetFile(Folder(), FInfo.FileName, &name, &error);
        if (!FStream) {
            FHost.FileFailed("create", JoinPath(Folder(), FInfo.FileName), error);
            return false;
        }
        FMark = MarkOfResponse(responseCode);
        FHost.NameFile(name);
        FCreatedFile = FStream->FileName();
    }
    FMarked = false;
    FMarkDue = true;
    if (created && FMark.Length >= 0 && FMark.Length <= kMarkWhenUnfinished) {
        // A short answer is most often whole before the service's next turn: its file then
        // never needs a mark, and setting and removing one is most of its cost on a disk.
        // Whatever is not whole by then, or fails, is marked at once.
        QTimer::singleShot(0, FContext.get(), [this] { MarkOrFail(); });
    } else if (!MarkOrFail()) {
        return false;
    }
    if (FMark.Length >= kReserveFrom)
        FStream->Reserve(FMark.Length);
    StartDigest(responseCode, FInfo.ResumeOffset);
    // The reports name the file, which may not be the name first asked for.
    FHost.FileOpened(FStream->FileName());
    return true;
}

int TTargetFile::MarkIfDue() {
    if (!FMarkDue || !FStream)
        return 0;
    FMarkDue = false;
    int error = 0;
    FMarked = WritePartialMark(*FStream, FMark, &error);
    if (FMarked)
        return 0;
    // A file system without a place for marks still saves; the file only cannot be resumed.
    return error == ENOTSUP || error == EOPNOTSUPP ? 0 : error;
}

bool TTargetFile::MarkOrFail() {
    const int error = MarkIfDue();
    if (error == 0)
        return true;
    // A partial file without its mark is a file nobody may resume: the one made for this try
    // goes again, a resumed one keeps the mark it had.
    const QString path = FStream->FileName();
    FStream.reset();
    if (path == FCreatedFile)
        QFile::remove(path);
    FHost.FileFailed("mark", path, error);
    return false;
}

void TTargetFile::Close() {
    if (FSync.joinable())
        FSync.join(); // its answer is dropped with the context
    // The binding has ended already: a mark that fails is only warned about.
    if (const int error = MarkIfDue())
        qCWarning(lcFile) << "the partial file cannot be marked:" << std::strerror(error);
    FMarkDue = false;
    FStream.reset();
    FPartial.reset();
    FDigest.reset();
    FDataDigest.reset();
}

void TTargetFile::StartDigest(uint32_t responseCode, int64_t resumedFrom) {
    FExpectedDigests = FInfo.ExpectedDigests;
    // The checksum file's line for the name the download has now (the server's, the
    // address's or the user's).
    FUnlisted = false;
    if (FInfo.Checksums) {
        TDigestList listed = FInfo.Checksums->Of(FInfo.FileName);
        FUnlisted = listed.empty() && FInfo.ChecksumsRequired;
        for (auto& digest : listed)
            FExpectedDigests.push_back(std::move(digest));
    }
    // Repr-Digest covers the whole resource, Content-Digest this answer's bytes: the whole
    // file only when the answer is the whole resource. Bytes that pass by without a file are
    // the whole resource only in a 200.
    const bool whole = FStream ? responseCode >= 200 && responseCode < 300 : responseCode == 200;
    // The server's digests of a coded answer are of the coded bytes, not of what is saved.
    if (whole && !Encoded()) {
        TDigestList server = ParseDigestField(AnswerHeader("Repr-Digest"));
        if (server.empty() && responseCode == 200)
            server = ParseDigestField(AnswerHeader("Content-Digest"));
        for (auto& digest : server)
            if (TFileDigest::Knows(digest.first))
                FExpectedDigests.push_back(std::move(digest));
    }
    if (FExpectedDigests.empty())
        return;
    QStringList algorithms;
    for (const auto& [algorithm, value] : FExpectedDigests)
        if (!algorithms.contains(algorithm))
            algorithms << algorithm;
    if (!FStream) {
        FDataDigest = TDataDigest::Start(algorithms);
        return;
    }
    FDigest = TFileDigest::Start(FStream->FileName(), algorithms);
    if (FDigest)
        FDigest->Advance(resumedFrom); // a resumed file's first part is hashed too
}

void TTargetFile::HandedOn(const void* data, size_t size) {
    if (FDataDigest)
        FDataDigest->Add(data, size);
}

bool TTargetFile::Write(TPoolBlock& block, const uint8_t* data, uint32_t length) {
    // The block's own bytes are handed to the writer, a handler's are copied.
    const bool own = data == reinterpret_cast<const uint8_t*>(block.Data());
    const int64_t written = length == 0 ? 0
                            : own       ? FStream->WriteBlock(block, length)
                                        : FStream->Write(data, length);
    if (written < 0) {
        // A full disk: the partial file stays, the binding ends with the reason.
        const int error = FStream->LastError();
        const QString path = FStream->FileName();
        Close();
        FHost.FileFailed("write", path, error);
        return false;
    }
    if (FDigest)
        FDigest->Advance(FStream->WrittenEnd());
    return true;
}

bool TTargetFile::DigestsMatch(const std::map<QString, QByteArray>& got) const {
    bool match = true;
    for (const auto& [algorithm, value] : FExpectedDigests) {
        const auto it = got.find(algorithm);
        match = match && it != got.end() && it->second == value;
    }
    return match;
}

HRESULT TTargetFile::Finish() {
    const HRESULT written = FinishWriting();
    if (written != S_OK || !FStream)
        return written;
    if (FInfo.SyncSaved) {
        // A synchronous download's caller waits for its end anyway.
        const int error = ::fdatasync(FStream->Handle()) == 0 || errno == EINVAL ? 0 : errno;
        if (error != 0)
            return FailedAtTheEnd("sync", error);
    }
    return FinishClosing();
}

HRESULT TTargetFile::FinishWriting() {
    if (FUnlisted) {
        // Never taken for whole: a file no line vouches for is no file the user asked for.
        FDigest.reset();
        FDataDigest.reset();
        if (FStream) {
            FMark.Restart = true;
            FMarkDue = true;
            if (const int error = MarkIfDue())
                qCWarning(lcFile) << "the partial file cannot be marked:" << std::strerror(error);
        }
        return CRYPT_E_NOT_FOUND;
    }
    if (!FStream) {
        // Bytes handed on without a file hold when their digest does; a digest asked for a
        // download that handed on nothing cannot be shown to hold.
        const bool match =
            FDataDigest ? DigestsMatch(FDataDigest->Finish()) : FInfo.ExpectedDigests.empty();
        FDataDigest.reset();
        return match ? S_OK : CRYPT_E_HASH_VALUE;
    }
    // The last blocks may still be on their way to the file; a write that failed there fails
    // the download.
    const QString path = FStream->FileName();
    if (!FStream->Flush()) {
        const int error = FStream->LastError();
        FHost.FileFailed("write", path, error);
        return HResultFromErrno(error);
    }
    if (FDigest)
        FDigest->Advance(FStream->WrittenEnd());
    if (!FExpectedDigests.empty()) {
        const bool match =
            DigestsMatch(FDigest ? FDigest->Finish() : std::map<QString, QByteArray>());
        FDigest.reset();
        if (!match) {
            // Kept for a look, but never taken for whole: the next download starts over.
            FMark.Restart = true;
            FMarkDue = true;
            if (const int error = MarkIfDue())
                qCWarning(lcFile) << "the partial file cannot be marked:" << std::strerror(error);
            return CRYPT_E_HASH_VALUE;
        }
    }
    return S_OK;
}

void TTargetFile::SyncInBackground(std::function<void(HRESULT result)> done) {
    if (!FStream) {
        done(S_OK);
        return;
    }
    // The event loop goes on meanwhile; the answer comes back to it.
    const int fd = FStream->Handle();
    QObject* context = FContext.get();
    FSync = std::thread([fd, context, this, done = std::move(done)] {
        const int error = ::fdatasync(fd) == 0 || errno == EINVAL ? 0 : errno;
        QMetaObject::invokeMethod(
            context,
            [this, error, done] {
                if (FSync.joinable())
                    FSync.join();
                done(error == 0 ? S_OK : FailedAtTheEnd("sync", error));
            },
            Qt::QueuedConnection);
    });
}

HRESULT TTargetFile::FailedAtTheEnd(const char* operation, int error) {
    // The data are not known to be on the disk: never called saved. A file made now that
    // never got its mark goes; one that has its mark keeps it for the next try.
    const QString path = FStream->FileName();
    FStream.reset();
    if (!FMarked && path == FCreatedFile)
        QFile::remove(path);
    FMarkDue = false;
    FHost.FileFailed(operation, path, error);
    return HResultFromErrno(error);
}

HRESULT TTargetFile::FinishClosing() {
    if (!FStream)
        return S_OK;
    const QString path = FStream->FileName();
    // A close that reports a failure leaves the data undefined.
    if (!FStream->Close())
        return FailedAtTheEnd("close", FStream->LastError());
    // Whole and checked: a mark that cannot go is only a warning, since the next download of
    // the address finds the file complete (the server's 416).
    if (FMarked)
        if (const int error = RemovePartialMark(path))
            qCWarning(lcFile) << "the download is whole, but its mark stays on" << path << ":"
                              << std::strerror(error);
    FMarked = FMarkDue = false;
    return S_OK;
}
