// The byte pattern the scripted servers send, reading a file whole, and making an unfinished
// download's file.
#pragma once

#include "PartialFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUrl>
#include <gtest/gtest.h>

// Byte i is i mod 251, counted from `from`: what the servers' bodies hold.
inline QByteArray Pattern(qsizetype size, qsizetype from = 0) {
    QByteArray b(size, 0);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = static_cast<char>((from + i) % 251);
    return b;
}

// The file's bytes, or "(missing)" when it cannot be read.
inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// A file holding these bytes (the test fails when it cannot be written).
inline void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A value as it stands in a URL's query.
inline QString Escaped(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A file holding `data` that carries the mark of an unfinished download of `url`.
inline bool WritePartialFile(const QString& path, const QByteArray& data, const QString& url,
                             int64_t length = -1, const QString& validator = QString()) {
    int error = 0;
    auto file = TFileStream::Open(path, TFileStream::fmCreate, &error);
    if (!file || file->Write(data.constData(), data.size()) != data.size())
        return false;
    TPartialMark mark;
    mark.URL = url;
    mark.Length = length;
    mark.Validator = validator;
    mark.ServerName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return WritePartialMark(*file, mark, &error);
}
