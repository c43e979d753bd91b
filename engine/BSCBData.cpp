// Where a job's data goes: the target file's name, resuming, opening it, and the reading of
// each data notification.
#include "BSCB.h"

#include "FileNames.h"
#include "systemmessages.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace {
Q_LOGGING_CATEGORY(lcData, "velodrop.data", QtWarningMsg)

// Each read of a notification asks for at most this much: the block stays in the processor's
// cache between the read and the write into the file.
constexpr uint64_t kMaxReadBlock = 256u << 10;
} // namespace

QString TBSCB::CrackURLFileName() {
    if (FInfo.URL.isEmpty())
        return QString();
    URLParts = URL_COMPONENTS(); // capacities written again before each use
    if (!InternetCrackUrl(FInfo.URL, ICU_ESCAPE | ICU_DECODE, &URLParts)) {
        qCDebug(lcData) << "the URL could not be split for a file name";
        return URLFileName;
    }
    const QString& path = URLParts.UrlPath;
    if (path.contains(QLatin1Char('.')))
        URLFileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    else
        URLFileName.clear();
    return URLFileName;
}

void TBSCB::NameFromContentDisposition() {
    QString header;
    if (!QueryHeaderText(HTTP_QUERY_CONTENT_DISPOSITION, &header))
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

QString TBSCB::TargetPath() const {
    const QString& folder = FInfo.DownloadDir.isEmpty() ? Owner->DownloadDir() : FInfo.DownloadDir;
    return JoinPath(folder, FInfo.FileName);
}

bool TBSCB::ResumeStep() {
    if (FInfo.FileName.isEmpty())
        return true; // the component's range stands
    if (FInfo.DownloadDir.isEmpty() && Owner->DownloadDir().isEmpty())
        Owner->EnsureDownloadDir(); // the folder the response step would choose
    const QFileInfo existing(TargetPath());
    if (!existing.exists()) {
        FInfo.ResumeOffset = 0;
        FInfo.RangeEnd = 0;
        return true;
    }
    const int64_t size = existing.size();
    FInfo.RangeEnd = 0;
    uint32_t action = 0;
    if (Owner->OnResume && !Owner->Destroying())
        Owner->OnResume(this, FInfo.FileName, action);
    if (action == 2)
        return false;
    FInfo.ResumeOffset = action == 1 ? 0 : size;
    return true;
}

bool TBSCB::OpenTargetFile(uint32_t responseCode) {
    if (FInfo.FileName.isEmpty())
        return true;
    const QString path = TargetPath();
    // A file another job of this component is writing is not opened a second time: the two
    // would write into each other (the platform's file streams refuse a shared file too).
    if (Owner->IsTargetOpen(path)) {
        FailWith(HResultFromErrno(EBUSY));
        return false;
    }
    int error = 0;
    bool append = false;
    if (FInfo.ResumeOffset != 0) {
        // Appending is right only when the server sends exactly the bytes asked for.
        QString range;
        static const QRegularExpression kStart(QStringLiteral("^\\s*bytes\\s+(\\d+)-"));
        const auto m = QueryHeaderText(HTTP_QUERY_CONTENT_RANGE, &range)
                           ? kStart.match(range)
                           : QRegularExpressionMatch();
        append =
            responseCode == 206 && m.hasMatch() && m.captured(1).toLongLong() == FInfo.ResumeOffset;
        if (!append)
            FInfo.ResumeOffset = 0; // the answer holds the whole resource: write it anew
    }
    if (append) {
        FileStream = TFileStream::Open(path, TFileStream::fmOpenReadWrite, &error);
        if (FileStream && FileStream->Seek(FInfo.ResumeOffset, TSeekOrigin::soBeginning) < 0) {
            error = FileStream->LastError();
            FileStream.reset();
        }
    } else {
        FileStream = TFileStream::Open(path, TFileStream::fmCreate, &error);
    }
    if (!FileStream) {
        FailWith(HResultFromErrno(error));
        return false;
    }
    return true;
}

void TBSCB::FailWith(HRESULT failure) {
    if (FFailure == S_OK)
        FFailure = failure;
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
    // Protocols without a response (FTP, local files) open the target at their first data.
    if (!FResponded && !FInfo.FileName.isEmpty() && !FileStream && FFailure == S_OK) {
        FResponded = true;
        if (!OpenTargetFile(0))
            return E_ABORT;
    }
    const uint64_t n = std::min(dwSize - std::min(dwSize, BytesRead), kMaxReadBlock);
    if (n == 0 || !DataStream)
        return S_OK;
    // One block for the whole notification, with a zero byte after the data so that a
    // handler may read it as text.
    FReadBlock.resize(n + 1);
    for (;;) {
        ULONG got = 0;
        DataStream->Read(FReadBlock.data(), static_cast<ULONG>(n), &got);
        FReadBlock[got] = 0;
        uint8_t* buffer = FReadBlock.data();
        uint32_t length = got;
        if (Owner->OnData && !Owner->Destroying())
            Owner->OnData(this, buffer, length);
        if (!FInfo.FileName.isEmpty() && FileStream) {
            if (length > 0 && FileStream->Write(buffer, length) < 0) {
                // A full disk: the partial file stays, the binding ends with the reason.
                const int error = FileStream->LastError();
                FileStream.reset();
                FailWith(HResultFromErrno(error));
                return E_ABORT;
            }
        } else if (FMemoryStream) {
            FMemoryStream->Write(buffer, length);
        }
        BytesRead += got;
        if (got == 0)
            break;
    }
    return S_OK;
}
