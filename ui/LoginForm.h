// TLoginF: the question a server asks (401, or 407 for a proxy): the user and the password
// for that host, and whether to keep them for this session (in memory; never written down).
#pragma once

#include <QCoreApplication>
#include <QDialog>

class QCheckBox;
class QLineEdit;

struct TLogin {
    QString User, Password;
    bool Remember = false; // for the other downloads of this origin, until Velodrop ends
};

class TLoginF final : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(TLoginF)

public:
    // url: the address whose server asks (shown without any password it holds).
    explicit TLoginF(const QString& url, QWidget* parent = nullptr);
    TLogin Login() const;

    QLineEdit* User = nullptr;
    QLineEdit* Password = nullptr;
    QCheckBox* Remember = nullptr;
};
