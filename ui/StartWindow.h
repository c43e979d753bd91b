// A plain window over the download component: an address field, Start and Stop, and the
// status and error texts of the running download.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class ProgressCylWidget;
class TUrlDownload;

class StartWindow : public QWidget {
public:
    StartWindow();
    ~StartWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Start();

    TUrlDownload* FDownload;
    QLineEdit* FAddress;
    QPushButton* FStart;
    QPushButton* FStop;
    QLabel* FStatus;
    QLabel* FError;
    ProgressCylWidget* FBar;
    bool FRunning = false;
    bool FCloseWanted = false;
};
