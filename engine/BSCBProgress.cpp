// The job's progress callback: status texts and the statistics of the transfer.
#include "BSCB.h"

#include "Statistics.h"
#include "StatusTexts.h"

// Returns E_ABORT once AbortCheck does, before a handler is called; otherwise S_OK, also while the
// owner is being destroyed and its handlers must stay silent.
HRESULT TBSCB::OnProgress(uint64_t ulProgress, uint64_t ulProgressMax, ULONG ulStatusCode,
                          const QString& szStatusText) {
    // An unknown total becomes a hundred times what has come, so progress reads as 1 percent: 500
    // bytes give 50,000.
    if (ulProgressMax == 0)
        ulProgressMax = ulProgress * 100;
    if (AbortCheck() == E_ABORT)
        return E_ABORT;
    if (Owner->Destroying())
        return S_OK;
    TUrlDownload& o = *Owner;
    const QString statusText = BindStatusToText(ulStatusCode);
    if (o.OnStatusText && ulStatusCode <= BINDSTATUS_ACCEPTRANGES)
        o.OnStatusText(this, statusText);

    QString downloaded, speedText, remaining;
    QString status = statusText;
    const double now = Now();
    const QString elapsed =
        o.OnProgress ? FormatDuration(now - StartTime, FormatSettings) : QString();
    const auto offset = static_cast<uint64_t>(FInfo.ResumeOffset);
    switch (ulStatusCode) {
    case BINDSTATUS_REDIRECTING:
        // Once this is set, GetBindInfo answers BINDVERB_GET whatever verb was configured.
        FTry.Redirected = true;
        if (o.OnStatusText)
            o.OnStatusText(this, statusText);
        break;
    case BINDSTATUS_DOWNLOADINGDATA:
        if (o.OnProgress) {
            // The platform counts the bytes of this response, so a resumed transfer's speed
            // is that of the bytes actually moving.
            const double span = now - FirstDataTime;
            float speed = 0; // bytes per millisecond: thousands of bytes per second
            // Times are in days, hence the factor to milliseconds: 5,000,000 bytes in 10 seconds
            // give 500.
            if (span > 0 && ulProgress > 0)
                speed = static_cast<float>(double(ulProgress) / (span * 86400.0 * 1000.0));
            speedText = FormatFixed(speed, 1, FormatSettings) + QStringLiteral(" kb/sec");
            double left = 0;
            // The last test keeps the unsigned subtraction from wrapping, the speed test avoids
            // dividing by zero. The result is in days again, as FormatDuration is given above.
            if (ulProgressMax > 0 && speed > 0 && ulProgressMax > ulProgress)
                left = double(ulProgressMax - ulProgress) / (double(speed) * 1000.0 * 86400.0);
            remaining = FormatDuration(left, FormatSettings);
            downloaded = FormatSize(double(offset + ulProgress));
        }
        break;
    case BINDSTATUS_ENDDOWNLOADDATA:
        downloaded = QStringLiteral("Done.");
        ulProgress = ulProgressMax;
        speedText = QStringLiteral("0/00  kb/sec");
        remaining = QStringLiteral("00.00.00");
        status = QStringLiteral("Done.");
        break;
    default:
        break;
    }
    // Both counts cover this response only, so the resumed part is added to each: offset 1000 with
    // 200 of 800 reports 1200 of 1800.
    if (o.OnProgress)
        o.OnProgress(this, offset + ulProgress, offset + ulProgressMax, ulStatusCode, szStatusText,
                     downloaded, elapsed, speedText, remaining, status);
    return S_OK;
}
