// The header block of one HTTP response, parsed once and asked for single headers.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// Whether one line of a response's header block, as it came (with its CR LF or LF), is one
// HTTP allows: a status line ("HTTP/1.1 200 OK", "HTTP/2 200"), a field line whose name is a
// token and whose value holds no control character but a tab, a folded continuation, or the
// empty line that ends the block. A server's other lines are a broken answer: the HTTP
// library reads some of them one way or another depending on how the network cut the bytes.
bool IsWellFormedHeaderLine(QByteArrayView line);

// A Content-Range of a part, "bytes FIRST-LAST/LENGTH" (the length may not be "*" here).
bool ParseContentRange(const QByteArray& value, uint64_t* first, uint64_t* last, uint64_t* length);

// Whether a request's header line ("Name: value") is of that name, in any case.
bool IsHeaderLineNamed(const QString& line, QLatin1String name);

// Parsed once an answer, asked a few times: the fields are places in the block, so a parse
// costs no copy of a name or value.
class THttpHeaders {
public:
    // The status line, then "Name: value" lines; other lines are skipped.
    void Parse(const QString& rawBlock);
    // The value of the first header of that name (any case), trimmed.
    bool Find(QByteArrayView name, QByteArray* value) const;
    // The same, as a view into the block this object keeps.
    bool Find(QByteArrayView name, QByteArrayView* value) const;
    // The values of every header of that name, in order.
    std::vector<QByteArray> FindAll(QByteArrayView name) const;
    // The status line's code as it stands ("200"), empty when the line has none.
    QByteArrayView StatusCode() const { return Slice(FStatus); }
    const QString& Raw() const { return FRaw; }
    // The block as UTF-8.
    const QByteArray& Block() const { return FBlock; }

private:
    struct TSpan {
        qsizetype Start = 0;
        qsizetype Size = 0;
    };
    QByteArrayView Slice(TSpan s) const { return QByteArrayView(FBlock).sliced(s.Start, s.Size); }

    QString FRaw;
    QByteArray FBlock;
    TSpan FStatus;
    std::vector<std::pair<TSpan, TSpan>> FFields;
};
