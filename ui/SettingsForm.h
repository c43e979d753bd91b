// TSettingsF: Velodrop's settings in a window (Ctrl+, in both windows): the download folder,
// downloads at once and connections of each, the limit for all, the proxy, the tray, resuming
// at the start, the language and the notifications. Options.ini stays their store.
#pragma once

#include <QCoreApplication>
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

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
    QSpinBox* SpeedLimit = nullptr; // KiB a second; 0: none
    QLineEdit* ProxyServer = nullptr;
    QSpinBox* ProxyPort = nullptr;
    QComboBox* KeepInTray = nullptr; // ask, yes, no
    QCheckBox* ResumeOnStart = nullptr;
    QComboBox* Language = nullptr; // its item data: "ru", "en"
    QCheckBox* Notifications = nullptr;

private:
    QString FSettingsFile;
};
