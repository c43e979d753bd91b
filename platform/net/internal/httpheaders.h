// The header block of one HTTP response, parsed once and asked for single headers.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <utility>
#include <vector>

// Whether one line of a response's header block, as it came (with its CR LF or LF), is one
// HTTP allows: a status line ("HTTP/1.1 200 OK", "HTTP/2 200"), a field line whose name is a
// token and whose value holds no control character but a tab, a folded continuation, or the
// empty line that ends the block. A server's other lines are a broken answer: the HTTP
// library reads some of them one way or another depending on how the network cut the bytes.
bool IsWellFormedHeaderLine(const QByteArray& line);

class THttpHeaders {
public:
    // The status line, then "Name: value" lines; other lines are skipped.
    void Parse(const QString& rawBlock);
    // The value of the first header of that name (any case), trimmed.
    bool Find(const QByteArray& name, QByteArray* value) const;
    const QString& Raw() const { return FRaw; }

private:
    QString FRaw;
    std::vector<std::pair<QByteArray, QByteArray>> FFields;
};
