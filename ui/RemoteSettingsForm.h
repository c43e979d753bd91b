// TRemoteSettingsF: the settings of the remote endpoint ([Rpc] of Options.ini) in a window:
// whether it serves, its port, its secret (shown, copied, made anew), the web pages and the
// folders it allows. Serving every address needs TLS and stays a setting of the file.
#pragma once

#include <QCoreApplication>
#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class TRemoteSettingsF final : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(TRemoteSettingsF)

public:
    // newSecret makes a secret (random, as the endpoint makes its own).
    TRemoteSettingsF(const QString& settingsFile, std::function<QString()> newSecret,
                     QWidget* parent = nullptr);

    // Writes what is shown into the settings file; false and why when it cannot.
    bool Save(QString* error);

    QCheckBox* Enabled = nullptr;
    QSpinBox* Port = nullptr;
    QLineEdit* Secret = nullptr;
    QLineEdit* Origins = nullptr;
    QLineEdit* Folders = nullptr;

private:
    void ShowAddress();

    QString FSettingsFile;
    std::function<QString()> FNewSecret;
    QLabel* FAddress = nullptr;
};
