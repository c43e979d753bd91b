// The header block of one HTTP response, parsed once and asked for single headers.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <utility>
#include <vector>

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
