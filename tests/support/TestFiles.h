// The byte pattern the scripted servers send, and reading a file whole.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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
