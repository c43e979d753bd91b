// TAddDownloadF: the "Add download" window (Ctrl+N in both windows, and the tray): one address
// or several (a line each), the folder (with the folders chosen before), a name and the
// expected checksum for a single address, the connections, whether it starts paused, and a
// time it waits for.
#pragma once

#include <QCoreApplication>
#include <QDialog>

#include "DownloadEntry.h"

#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class TDownloadList;

class TAddDownloadF final : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(TAddDownloadF)

public:
    // folders: the download folder first, then those chosen before; addresses: what the
    // clipboard holds, shown to begin with.
    TAddDownloadF(const QStringList& folders, const QStringList& addresses,
                  QWidget* parent = nullptr);

    // Adds what is shown to the list; false and why when nothing was added (no address, a
    // folder that is no full path or cannot be made, an address or a name refused). The
    // folder used is Chosen().
    bool AddTo(TDownloadList& list, QString* error);
    QString Chosen() const;

    QPlainTextEdit* Addresses = nullptr;
    QComboBox* Folder = nullptr;     // editable
    QLineEdit* Name = nullptr;       // for a single address only
    QLineEdit* Checksum = nullptr;   // the same: "sha-256=HEX", or the hex of one alone
    QSpinBox* Connections = nullptr; // 0: the list's
    QCheckBox* Paused = nullptr;
    QCheckBox* Later = nullptr;       // it waits until StartAt
    QDateTimeEdit* StartAt = nullptr; // local time
    // What the downloads ask beyond the window's fields (a browser's referrer and cookies).
    TEntryOptions Base;
    std::vector<uint64_t> Added;

private:
    QStringList Lines() const;
};
