// TSettingsF: Velodrop's settings in a window (Ctrl+, in both windows): the download folder,
// downloads at once and connections of each, connections to one server, the limit for all,
// the proxy, the tray, resuming at the start, the language, the notifications, and rules for
// single servers. Options.ini stays their store.
#pragma once

#include <QCoreApplication>
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;

class TSettingsF final : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(TSettingsF)

public:
    // folder: the download folder the main window uses now (it keeps it in the file only
    // when it closes).
    TSettingsF(const QString& settingsFile, const QString& folder, QWidget* parent = nullptr);

    // Writes what is shown into the settings file; false and why when it cannot.
    bool Save(QString* error);

    QLineEdit* Folder = nullptr;
    QSpinBox* Jobs = nullptr;
    QSpinBox* Connections = nullptr;
    QSpinBox* MaxPerHost = nullptr; // 0: no cap
    QSpinBox* SpeedLimit = nullptr; // KiB a second; 0: none
    QLineEdit* ProxyServer = nullptr;
    QSpinBox* ProxyPort = nullptr;
    QComboBox* KeepInTray = nullptr; // ask, yes, no
    QCheckBox* ResumeOnStart = nullptr;
    QComboBox* Language = nullptr; // its item data: "ru", "en"
    QCheckBox* Notifications = nullptr;
    // A row a server: its name, connections (0: the common cap), KiB a second (0: none),
    // user agent and referer.
    QTableWidget* HostRules = nullptr;
    // The schedule: a window a line ("Mon-Fri 09:00-18:00 limit 200"), and what is done once
    // the list has nothing left (its item data: TWhenDone), with the command to run.
    QPlainTextEdit* Schedule = nullptr;
    QComboBox* WhenDone = nullptr;
    QLineEdit* WhenDoneCommand = nullptr;
    void AddHostRule();

private:
    QString FSettingsFile;
};
