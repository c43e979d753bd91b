/*
 * Turns the parsed command line into TOptions, checking each value as it is read and stopping at
 * the first wrong one with a text that says why. The order matters: the URLs are gathered and
 * counted first, since -o and --checksum depend on the count, and the later range check looks at
 * what -o left behind. Reading has effects outside the options, as it may read a list from
 * standard input or ask for a password on the terminal. MakeFolder reports in the same way, with
 * an empty string for success.
 */
#include "Options.h"

#include "ExitCodes.h"
#include "OutputFile.h"

#include "Digests.h"
#include "filedigest.h"
#include "urlmon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads a password from the terminal without echoing it.
QString AskPassword(const QString& user) {
    // The prompt goes to standard error, because standard output may carry the download itself.
    std::fprintf(stderr, "Password for %s: ", user.toLocal8Bit().constData());
    termios old{};
    // Fails when standard input is no terminal; the settings are then neither changed nor put
    // back.
    const bool terminal = tcgetattr(STDIN_FILENO, &old) == 0;
    if (terminal) {
        termios quiet = old;
        // Only the echo is turned off; line editing still works while the password is typed.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    char buffer[1024] = {};
    const bool read = std::fgets(buffer, sizeof(buffer), stdin) != nullptr;
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // The user's Enter was not echoed, so the line is ended here.
    std::fprintf(stderr, "\n");
    QString password = read ? QString::fromLocal8Bit(buffer) : QString();
    // Takes off the line end that fgets keeps, and a carriage return before it. Spaces stay, as
    // they may belong to the password.
    while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    return password;
}

// "100-199" gives 100 and 199; "100" and "100-" both give 100 and an end of 0, which stands for no
// end given. "-500" is refused, because the part before the dash is empty and is no number.
bool ParseRange(const QString& text, int64_t* begin, int64_t* end) {
    const QStringList parts = text.split(QLatin1Char('-'));
    // Two dashes make three parts, which is no range.
    bool ok = parts.size() <= 2;
    *begin = ok ? parts[0].toLongLong(&ok) : 0;
    *end = 0;
    if (ok && parts.size() == 2 && !parts[1].isEmpty())
        *end = parts[1].toLongLong(&ok);
    return ok && *begin >= 0 && *end >= 0;
}

// The URLs of a list: one a line; blank lines and lines starting with "#" say nothing.
bool ReadUrlList(const QString& name, QStringList* urls) {
    // A name of "-" reads standard input. The URLs are added to those already there, so several
    // lists and the arguments join in order.
    QFile file;
    const bool ok = name == QLatin1String("-")
                        ? file.open(stdin, QIODevice::ReadOnly)
                        : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!ok)
        return false;
    QTextStream in(&file);
    for (QString line; in.readLineInto(&line);) {
        // Trimmed before the test, so an indented "#" line is skipped too.
        line = line.trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            *urls << line;
    }
    return true;
}

} // namespace

// Reads the options into o; empty when they are right, else what is wrong with them.
QString ReadOptions(const QCommandLineParser& parser, const TOptionSet& set, TOptions* o) {
    // The arguments come first, then the lists in the order they were given.
    o->Urls = parser.positionalArguments();
    for (const QString& list : parser.values(set.Input))
        if (!ReadUrlList(list, &o->Urls))
            return QStringLiteral("no list ") + list;
    // Tested after the lists, since one that holds only comments adds nothing.
    if (o->Urls.isEmpty())
        return QStringLiteral("no URL to download (see --help)");
    // An empty argument, such as an unset shell variable in quotes, arrives as a URL; blank lines
    // of a list were already skipped.
    if (std::any_of(o->Urls.begin(), o->Urls.end(),
                    [](const QString& url) { return url.trimmed().isEmpty(); }))
        return QStringLiteral("an empty URL names nothing to download");
    // Counts the URLs of the lists as well, for the options below that take exactly one.
    const int urlCount = int(o->Urls.size());
    // Made absolute, so the folder no longer depends on the current one.
    o->Folder = QDir(parser.value(set.Dir)).absolutePath();
    o->Method = parser.value(set.Method);
    o->Data = parser.value(set.Data);
    o->UploadFile = parser.value(set.Upload);
    o->Headers = parser.values(set.Header);
    // A line break would end the header early and send the rest as a header of its own.
    for (const QString& line : o->Headers)
        if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')))
            return QStringLiteral("a header line may not hold a line break");
    o->Quiet = parser.isSet(set.Quiet) || parser.isSet(set.Silent);
    o->Verbose = parser.isSet(set.Verbose);
    o->Timestamping = parser.isSet(set.Timestamping);
    o->Compressed = parser.isSet(set.Compressed);
    o->Fsync = parser.isSet(set.Fsync);
    if (parser.isSet(set.LoadCookies)) {
        o->LoadCookies = QFileInfo(parser.value(set.LoadCookies)).absoluteFilePath();
        if (!QFileInfo(o->LoadCookies).isFile())
            return QStringLiteral("no file ") + parser.value(set.LoadCookies);
    }
    if (parser.isSet(set.SaveCookies))
        o->SaveCookies = QFileInfo(parser.value(set.SaveCookies)).absoluteFilePath();
    // Naming a netrc file is enough to turn its use on.
    o->UseNetrc = parser.isSet(set.Netrc) || parser.isSet(set.NetrcFile);
    if (parser.isSet(set.NetrcFile)) {
        o->NetrcFile = QFileInfo(parser.value(set.NetrcFile)).absoluteFilePath();
        if (!QFileInfo(o->NetrcFile).isFile())
            return QStringLiteral("no file ") + parser.value(set.NetrcFile);
    }
    if (parser.isSet(set.Jobs)) {
        bool ok = false;
        // Text that is no number gives 0 and clears ok, and the test below refuses both.
        o->Jobs = parser.value(set.Jobs).toInt(&ok);
        if (!ok || o->Jobs < 1 || o->Jobs > 64)
            return QStringLiteral("-j takes a count of downloads from 1 to 64");
    }
    if (parser.isSet(set.Connections)) {
        bool ok = false;
        o->Connections = parser.value(set.Connections).toInt(&ok);
        if (!ok || o->Connections < 1 || o->Connections > kMostConnections)
            return QStringLiteral("-x takes a count of connections from 1 to %1")
                .arg(kMostConnections);
    }
    o->Categories = parser.isSet(set.Categories);
    // The option may be repeated; each value adds one window.
    for (const QString& text : parser.values(set.Schedule)) {
        TScheduleWindow window;
        QString why;
        if (!ParseScheduleWindow(text, &window, &why))
            return QStringLiteral("--schedule: %1").arg(why);
        o->Schedule.push_back(window);
    }
    if (parser.isSet(set.StartAt)) {
        // A time of day is the next such time; a date and time is that one.
        const QString text = parser.value(set.StartAt).trimmed();
        // The form with seconds is tried first, then the one without. The text is read both as a
        // time and as a date with a time, and at most one of the two fits.
        QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
        if (!time.isValid())
            time = QTime::fromString(text, QStringLiteral("HH:mm"));
        QDateTime at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        if (!at.isValid())
            at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm"));
        if (time.isValid()) {
            at = QDateTime(QDate::currentDate(), time);
            // At 15:00, "15:30" means today and "14:30" tomorrow. The present moment itself counts
            // as past.
            if (at <= QDateTime::currentDateTime())
                at = at.addDays(1);
        }
        // Catches text that fitted none of the four forms, "25:00" for one.
        if (!at.isValid())
            return QStringLiteral("--start-at takes HH:MM[:SS] or YYYY-MM-DDTHH:MM[:SS]");
        // Kept in UTC, so a change of the local offset does not move the moment.
        o->StartAt = at.toUTC();
    }
    if (parser.isSet(set.MaxPerHost)) {
        bool ok = false;
        o->MaxPerHost = parser.value(set.MaxPerHost).toInt(&ok);
        if (!ok || o->MaxPerHost < 0 || o->MaxPerHost > 1000)
            return QStringLiteral("--parallel-max-host takes a count of connections from 0 to "
                                  "1000");
    }
    if (parser.isSet(set.MaxBuffer)) {
        bool ok = false;
        const int mib = parser.value(set.MaxBuffer).toInt(&ok);
        if (!ok || mib < 0 || mib > 65536)
            return QStringLiteral("--max-buffer takes MiB from 0 to 65536");
        // Widened before the shift, because the upper limit of 65536 MiB is 68719476736 bytes,
        // more than 32 bits hold. A value of 64 gives 67108864.
        o->MaxPiecesAhead = int64_t(mib) << 20;
    }
    o->Insecure = parser.isSet(set.Insecure);
    o->Continue = parser.isSet(set.Continue);
    if (parser.isSet(set.Output)) {
        const QString output = parser.value(set.Output);
        if (output == QLatin1String("-")) {
            o->ToStdout = true;
        } else {
            // Several downloads written to one named file would replace each other.
            if (urlCount != 1)
                return QStringLiteral("-o FILE takes one URL");
            o->OutputFile = QFileInfo(output).absoluteFilePath();
            if (QFileInfo(o->OutputFile).isDir())
                return QStringLiteral("-o names a folder; -d is for folders");
            if (o->Continue) {
                // Resumed in place, under the same checks as any partial file: the file is
                // the download's own, and a failure leaves it as it was. A link resumes the
                // file it names; a device or a FIFO has nothing to resume.
                if (IsWrittenInPlace(o->OutputFile))
                    return QStringLiteral("-c resumes a regular file, and -o names none");
                // The link is followed to its target only if that exists, so the download works
                // beside the real file and the link stays a link.
                QFileInfo target(o->OutputFile);
                if (target.isSymLink() && target.exists())
                    target.setFile(target.canonicalFilePath());
                // "-c -o /data/a.iso" becomes the folder /data and the name a.iso, in place of
                // what -d said. OutputFile is emptied so that RequestFor chooses the folder way,
                // where partial files are resumed.
                o->Folder = target.absolutePath();
                o->TargetName = target.fileName();
                o->OutputFile.clear();
            }
        }
        // Comes after -j was read and so overrides it.
        o->Jobs = 1; // one after the other, or their bytes would mix
    }
    o->ChecksumFile = parser.value(set.ChecksumFile);
    o->ChecksumRequired = parser.isSet(set.ChecksumRequired);
    o->ChecksumSignature = parser.value(set.ChecksumSignature);
    o->Keyring = parser.value(set.Keyring);
    // Both options only qualify a checksum file and mean nothing without one.
    if ((o->ChecksumRequired || !o->Keyring.isEmpty()) && o->ChecksumFile.isEmpty())
        return QStringLiteral("--checksum-required and --keyring go with --checksum-file");
    // A keyring already demands a checksum file above, so a signature that passes here has both.
    if (!o->ChecksumSignature.isEmpty() && o->Keyring.isEmpty())
        return QStringLiteral("--checksum-signature needs --keyring: the keys it must be of");
    if (parser.isSet(set.Checksum)) {
        o->Checksum = parser.value(set.Checksum);
        QString algorithm;
        QByteArray value;
        // The text must parse, and its algorithm must also be one that TFileDigest can compute.
        if (!ParseUserDigest(o->Checksum, &algorithm, &value) || !TFileDigest::Knows(algorithm))
            return QStringLiteral("a checksum is sha-256=HEX or sha-512=HEX");
        // One digest can describe only one file.
        if (urlCount != 1)
            return QStringLiteral("--checksum takes one URL");
    }
    if (parser.isSet(set.User)) {
        const QString u = parser.value(set.User);
        // The first colon parts them, so a password may hold colons: "ann:a:b" is user ann with
        // password a:b. "ann:" is an empty password and asks nothing. Without a colon the password
        // is asked for, but only at a terminal; otherwise it stays empty, so a script does not
        // hang on a prompt.
        const qsizetype colon = u.indexOf(QLatin1Char(':'));
        o->User = colon < 0 ? u : u.left(colon);
        o->Password = colon < 0 ? (isatty(STDIN_FILENO) ? AskPassword(o->User) : QString())
                                : u.mid(colon + 1);
    }
    if (parser.isSet(set.Range)) {
        // An end of 0 in RangeEnd means that none was given. OutputFile is also empty after -c
        // with -o FILE, so a range is refused there too.
        if (!ParseRange(parser.value(set.Range), &o->RangeBegin, &o->RangeEnd))
            return QStringLiteral("a range is begin or begin-end in bytes");
        // Saved under the file's name, a part would pass for the whole file.
        if (!o->ToStdout && o->OutputFile.isEmpty())
            return QStringLiteral("-r writes a part, and takes -o FILE or -o -");
    }
    // Seconds (a day at most) into milliseconds; the value stays when the option is not set.
    const auto seconds = [&](const QCommandLineOption& option, int32_t* ms) {
        // Starts as true, so an option that is not set counts as right and its default is left
        // alone.
        bool ok = true;
        if (parser.isSet(option)) {
            const double value = parser.value(option).toDouble(&ok);
            // The limit of 86400 s gives 86400000 ms, well inside an int32_t. Fractions are
            // allowed: 1.5 becomes 1500.
            ok = ok && value >= 0 && value <= 86400;
            *ms = ok ? int32_t(value * 1000) : 0;
        }
        return ok;
    };
    if (!seconds(set.StallTimeOut, &o->TimeOut))
        return QStringLiteral("--stall-timeout takes seconds");
    if (parser.isSet(set.SpeedLimit)) {
        bool ok = false;
        o->SpeedLimit = parser.value(set.SpeedLimit).toInt(&ok);
        if (!ok || o->SpeedLimit < 0)
            return QStringLiteral("--speed-limit takes bytes a second");
    }
    // One message serves both options, since the first wrong value ends the test.
    if (!seconds(set.ConnectTimeout, &o->ConnectTimeoutMs) || !seconds(set.MaxTime, &o->MaxTimeMs))
        return QStringLiteral("a time-out is a count of seconds");
    if (parser.isSet(set.LimitRate)) {
        QString rate = parser.value(set.LimitRate).trimmed();
        int64_t unit = 1;
        if (rate.endsWith(QLatin1Char('k'), Qt::CaseInsensitive))
            unit = 1024;
        else if (rate.endsWith(QLatin1Char('m'), Qt::CaseInsensitive))
            unit = 1024 * 1024;
        // The letter must go before the number is read: "1.5M" leaves 1.5, which times 1048576
        // gives 1572864 bytes a second.
        if (unit > 1)
            rate.chop(1);
        bool ok = false;
        const double value = rate.toDouble(&ok);
        // The upper bound keeps the product far within an int64_t, so the cast below cannot
        // overflow.
        if (!ok || value < 1 || value * double(unit) > 1e15)
            return QStringLiteral("a rate is bytes a second, with k or M");
        o->LimitRate = int64_t(value * double(unit));
    }
    if (parser.isSet(set.Retry)) {
        bool ok = false;
        o->Retries = parser.value(set.Retry).toInt(&ok);
        if (!ok || o->Retries < 0 || o->Retries > 100)
            return QStringLiteral("--retry takes a count from 0 to 100");
    }
    // Counts the first try as well, where --retry counts only those after it: "-t 5" means 4
    // retries, and the limit of 101 matches the 100 of --retry. Read later, it wins when both are
    // given.
    if (parser.isSet(set.Tries)) {
        bool ok = false;
        const int tries = parser.value(set.Tries).toInt(&ok);
        if (!ok || tries < 1 || tries > 101)
            return QStringLiteral("-t takes a count of tries from 1 to 101");
        o->Retries = tries - 1;
    }
    if (!seconds(set.RetryDelay, &o->RetryDelayMs))
        return QStringLiteral("--retry-delay takes seconds");
    if (!seconds(set.RetryMaxWait, &o->RetryMaxWaitMs) ||
        !seconds(set.RetryMaxTime, &o->RetryMaxTimeMs))
        return QStringLiteral("--retry-max-wait and --retry-max-time take seconds");
    o->RetryConnRefused = parser.isSet(set.RetryConnRefused);
    o->UserAgent = parser.value(set.UserAgent);
    o->Referer = parser.value(set.Referer);
    // Both values end up in header lines, so the rule for -H holds for them too.
    for (const QString& text : {o->UserAgent, o->Referer})
        if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
            return QStringLiteral("-A and -e may not hold a line break");
    if (parser.isSet(set.Ipv4) && parser.isSet(set.Ipv6))
        return QStringLiteral("-4 and -6 exclude each other");
    // 0 leaves the choice of address family open.
    o->IpVersion = parser.isSet(set.Ipv4) ? 4 : parser.isSet(set.Ipv6) ? 6 : 0;
    if (parser.isSet(set.MaxRedirs)) {
        bool ok = false;
        o->MaxRedirects = parser.value(set.MaxRedirs).toInt(&ok);
        if (!ok || o->MaxRedirects < 0)
            return QStringLiteral("--max-redirs takes a count");
    }
    if (parser.isSet(set.Proxy)) {
        const QString p = parser.value(set.Proxy);
        // The last colon parts host and port, so colons inside the host stay with it. A missing
        // colon, or one at the very start, leaves no host and is refused.
        const qsizetype colon = p.lastIndexOf(QLatin1Char(':'));
        bool ok = colon > 0;
        o->ProxyHost = p.left(colon);
        o->ProxyPort = ok ? p.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || o->ProxyPort <= 0 || o->ProxyPort > 65535)
            return QStringLiteral("a proxy is host:port");
    }
    if (parser.isSet(set.CaCert)) {
        // A missing file is reported here, before any download starts; the message names it as the
        // user typed it.
        o->CaFile = QFileInfo(parser.value(set.CaCert)).absoluteFilePath();
        if (!QFileInfo(o->CaFile).isFile())
            return QStringLiteral("no file ") + parser.value(set.CaCert);
    }
    if (parser.isSet(set.CaPath)) {
        o->CaPath = QFileInfo(parser.value(set.CaPath)).absoluteFilePath();
        if (!QFileInfo(o->CaPath).isDir())
            return QStringLiteral("no folder ") + parser.value(set.CaPath);
    }
    return QString();
}

// Makes the missing parents too, and a folder that is already there is no error. The error code
// argument makes a failure come back as text instead of an exception.
QString MakeFolder(const QString& folder) {
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (!error)
        return QString();
    // Both values are put in by one call, so a "%2" in the folder's name is not taken for a place
    // to fill.
    return QStringLiteral("cannot make the folder %1: %2")
        .arg(folder, QString::fromLocal8Bit(error.message()));
}
