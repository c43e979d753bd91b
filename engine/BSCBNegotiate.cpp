// The job's answers to the service's questions about the request: bind information, request
// headers, the response, credentials, window and security.
#include "BSCB.h"

#include "StatusTexts.h"
#include "systemmessages.h"

namespace {
const QString kCrLf = QStringLiteral("\r\n");
}

HRESULT TBSCB::GetBindInfo(DWORD* grfBINDF, BINDINFO* pbindinfo) {
    *grfBINDF = FInfo.BindFlags;
    BINDINFO& b = *pbindinfo;
    // The sizes of the platform's 32-bit structures, which its callers may check: BINDINFO
    // is 84 bytes and SECURITY_ATTRIBUTES 12 there, whatever this build's structures hold.
    b.cbSize = 84;
    b.dwBindVerb = FTry.Redirected ? BINDVERB_GET : FInfo.BindVerb;
    b.grfBindInfoF = FInfo.BindInfoFlags;
    b.dwCodePage = FInfo.CodePage;
    b.cConnections = ULONG(FInfo.Connections);
    b.llMaxReceiveSpeed = FInfo.MaxSpeed;
    if (FInfo.MinSpeed > 0 && FInfo.TimeOut > 0) {
        b.dwLowSpeedLimit = DWORD(FInfo.MinSpeed);
        b.dwLowSpeedTime = DWORD((FInfo.TimeOut + 999) / 1000);
    }
    b.szPinnedPublicKey = FInfo.PinnedPublicKey;
    b.pMirrors = FInfo.Mirrors;
    b.securityAttributes.nLength = 12;
    b.securityAttributes.lpSecurityDescriptor =
        FInfo.SecurityDescriptor.isEmpty() ? QString() : FInfo.SecurityDescriptor;
    b.securityAttributes.bInheritHandle = FInfo.InheritHandle ? -1 : 0;
    b.szExtraInfo = FInfo.ExtraInfo.isEmpty() ? QString() : FInfo.ExtraInfo;
    b.szCustomVerb = !FInfo.CustomVerb.isEmpty() && b.dwBindVerb == BINDVERB_CUSTOM
                         ? FInfo.CustomVerb
                         : QString();

    if (!FInfo.PutFileName.isEmpty()) {
        // The whole file becomes the body; a file that cannot be read fails the binding.
        int error = 0;
        auto file = TFileStream::Open(FInfo.PutFileName, TFileStream::fmOpenRead, &error);
        if (!file)
            return HResultFromErrno(error);
        const int64_t size = file->Size();
        QByteArray block(static_cast<qsizetype>(std::max<int64_t>(size, 0)), '\0');
        if (size < 0 || file->Read(block.data(), size) != size)
            return HResultFromErrno(file->LastError() ? file->LastError() : EIO);
        PostDataHandle = block;
        PostDataSize = static_cast<uint64_t>(size);
    } else if (!FInfo.PostData.isEmpty()) {
        const QByteArray text = FInfo.PostData.toUtf8();
        QByteArray block(text.size() + 1, '\0'); // one zero byte after the text
        std::copy(text.begin(), text.end(), block.begin());
        PostDataHandle = block;
        PostDataSize = static_cast<uint64_t>(text.size());
    }

    b.stgmedData = STGMEDIUM();
    b.cbstgmedData = PostDataSize;
    b.stgmedData.tymed = b.dwBindVerb == BINDVERB_GET ? TYMED_NULL : TYMED_HGLOBAL;
    b.stgmedData.hGlobal = PostDataHandle;
    return S_OK;
}

HRESULT TBSCB::BeginningTransaction(const QString& szURL, const QString& szHeaders,
                                    DWORD dwReserved, QString* pszAdditionalHeaders) {
    if (AbortCheck() == E_ABORT)
        return E_ABORT;
    // The agent text goes out as the User-Agent header, so the server sees it.
    QString block = QStringLiteral("User-Agent: ") + Owner->UserAgentText() + kCrLf;
    if (!ResumeStep())
        return E_ABORT;
    if (FInfo.ResumeOffset != 0 || FInfo.RangeEnd != 0) {
        block += QStringLiteral("Range: bytes=") + QString::number(FInfo.ResumeOffset) +
                 QLatin1Char('-');
        if (FInfo.RangeEnd != 0)
            block += QString::number(FInfo.RangeEnd);
        block += kCrLf;
        // A resource that changed since the partial file began comes back whole.
        if (FTarget->HasPartial() && FInfo.ResumeOffset != 0 &&
            !FTarget->PartialMark().Validator.isEmpty())
            block += QStringLiteral("If-Range: ") + FTarget->PartialMark().Validator + kCrLf;
    }
    for (const QString& line : FInfo.AdditionalHeaders.Lines()) {
        // A line holding a line break would be two lines on the wire: a header of its own
        // that no rule for secrets has seen. Nothing is sent.
        if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n'))) {
            FailWith(INET_E_INVALID_REQUEST);
            return E_ABORT;
        }
        block += line + kCrLf;
    }
    *pszAdditionalHeaders = block;

    HRESULT answer = S_OK;
    if (Owner->OnBeginningTransaction && !Owner->Destroying())
        answer = Owner->OnBeginningTransaction(this, szURL, szHeaders, dwReserved,
                                               *pszAdditionalHeaders);
    RestartTimer();
    FTry.TimedOut = false;
    return answer;
}

HRESULT TBSCB::OnResponse(DWORD dwResponseCode, const QString& szResponseHeaders,
                          const QString& szRequestHeaders, QString* pszAdditionalRequestHeaders) {
    if (AbortCheck() == E_ABORT)
        return E_ABORT;
    FTry.Responded = true;
    FTarget->Folder(); // made before any target opens, once a try
    FTry.ResponseCode = dwResponseCode;
    if (dwResponseCode == 416 && FTarget->CompletePartial(dwResponseCode)) {
        // The partial file is the whole resource already: done, without a byte written.
        if (Binding)
            Binding->Abort();
        return E_ABORT;
    }
    if (dwResponseCode != 200 && dwResponseCode != 203 && dwResponseCode != 206)
        ReportFailure(static_cast<int32_t>(dwResponseCode), QStringLiteral("Error."));
    if (dwResponseCode >= 400) {
        // A refusal is never saved as the file, and a partial file stays exactly as it was;
        // a stream still gets the body. Either way the job fails with the status.
        FTry.HttpFailure = HResultFromHttpStatus(dwResponseCode);
        if (!FInfo.FileName.isEmpty() && Owner->DownloadMethod() != dlStream) {
            FTarget->DropPartial();
            FailWith(FTry.HttpFailure);
            return E_ABORT;
        }
    } else if (const HRESULT notIt = FTarget->NotTheResource(dwResponseCode); notIt != S_OK) {
        // An answer that is not the resource (no content, a redirect not followed, a range
        // that does not fit) touches no file and gives no stream a byte.
        if (notIt == INET_E_DATA_NOT_AVAILABLE)
            ReportFailure(notIt, QStringLiteral("Range Error."));
        FTarget->DropPartial();
        FailWith(notIt);
        return E_ABORT;
    }
    HRESULT answer = S_OK;
    if (Owner->OnResponse && !Owner->Destroying())
        answer = Owner->OnResponse(this, dwResponseCode, szResponseHeaders, szRequestHeaders,
                                   *pszAdditionalRequestHeaders);
    // The service answers no headers at the start of the binding, so the server's name for
    // the file is read here, before the file opens; a resumed file keeps its own name.
    if (Owner->DownloadMethod() != dlStream && !FTarget->HasPartial())
        NameFromContentDisposition();
    if (!FTarget->Open(dwResponseCode))
        return E_FAIL;
    if (FInfo.FileName.isEmpty())
        FTarget->StartDigest(dwResponseCode, 0); // no file: the bytes handed on, as they come
    return answer;
}

HRESULT TBSCB::Authenticate(HWND* phwnd, QString* pszUsername, QString* pszPassword) {
    if (AbortCheck() == E_ABORT) {
        *pszUsername = QString();
        *pszPassword = QString();
        return S_OK;
    }
    if (Owner->OnAuthenticate && !Owner->Destroying())
        return Owner->OnAuthenticate(this, *phwnd, *pszUsername, *pszPassword);
    *pszUsername = FInfo.UserName.isEmpty() ? QString() : FInfo.UserName;
    *pszPassword = FInfo.Password.isEmpty() ? QString() : FInfo.Password;
    return S_OK;
}

HRESULT TBSCB::GetWindow(REFGUID rguidReason, HWND* phwnd) {
    if (Owner->OnGetWindow && !Owner->Destroying()) {
        uint32_t window = 0;
        const HRESULT hr = Owner->OnGetWindow(this, rguidReason, window);
        *phwnd = window;
        return hr;
    }
    *phwnd = 0;
    return S_OK;
}

HRESULT TBSCB::OnSecurityProblem(DWORD dwProblem) {
    ReportFailure(static_cast<int32_t>(dwProblem), QStringLiteral("Security Problem."));
    if (Owner->OnSecurityProblem && !Owner->Destroying())
        return Owner->OnSecurityProblem(this, dwProblem);
    return E_ABORT;
}
