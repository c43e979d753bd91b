// TIniFile: a settings file of sections and keys, read and written through at each value.
// Section and key names match without regard to case; a written key replaces its own line in
// place, a new one goes to the end of its section, a new section to the end of the file, and
// every other line stays as it was.
#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class TIniFile {
public:
    explicit TIniFile(QString fileName) : FFileName(std::move(fileName)) {}
    const QString& FileName() const { return FFileName; }

    // The value without surrounding blanks or one pair of matching quotes, cut to 2047
    // characters; the default when the file, the section or the key is missing.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // A decimal integer with an optional sign, or a hexadecimal one after "0x", "0X" or "$";
    // anything that is not a whole 32-bit integer gives the default.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    // The names of the file's sections, in their order, each once.
    QStringList ReadSections() const;

    // False when the file cannot be written; the file is then unchanged, and LastError says
    // why ("cannot write PATH: No space left on device").
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int32_t value);
    // The section and its keys go; true when there was none.
    bool EraseSection(const QString& section);
    // The sections `replaced` names go, and these take their place at the file's end, in one
    // write: a failure leaves the file as it was. Nothing is written when nothing changes.
    struct TSection {
        QString Name;
        std::vector<std::pair<QString, QString>> Keys;
    };
    bool ReplaceSections(const std::function<bool(const QString& name)>& replaced,
                         const std::vector<TSection>& sections);
    const QString& LastError() const { return FLastError; }

private:
    bool WriteLines(const QByteArrayList& lines, bool exists);

    QString FFileName;
    QString FLastError;
};
