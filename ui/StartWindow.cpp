#include "StartWindow.h"

#include "UrlDownload.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

StartWindow::StartWindow()
    : FDownload(new TUrlDownload), FAddress(new QLineEdit), FStart(new QPushButton("Start")),
      FStop(new QPushButton("Stop")), FStatus(new QLabel), FError(new QLabel) {
    setWindowTitle(QStringLiteral("Velodrop"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(FAddress, 1);
    row->addWidget(FStart);
    row->addWidget(FStop);
    layout->addLayout(row);
    layout->addWidget(FStatus);
    layout->addWidget(FError);
    resize(540, 120);

    FDownload->SetDownloadMethod(dlFile);
    FDownload->SetOptions(TBindInfoOptions{TBindInfoOption::GetNewestVersion,
                                           TBindInfoOption::NoWriteCache,
                                           TBindInfoOption::PullData});
    FDownload->SetDownloadDir(QDir::homePath() + QStringLiteral("/Velodrop/Files/"));
    FDownload->OnStatusText = [this](TBSCB*, const QString& t) { FStatus->setText(t); };
    FDownload->OnErrorText = [this](TBSCB*, const QString& t) { FError->setText(t); };
    FDownload->OnBusyStateChange = [this](TComponent*) { FStart->setEnabled(!FDownload->Busy()); };
    connect(FStart, &QPushButton::clicked, this, [this] { Start(); });
    connect(FAddress, &QLineEdit::returnPressed, this, [this] { Start(); });
    connect(FStop, &QPushButton::clicked, this, [this] { FDownload->Cancel(); });
}

StartWindow::~StartWindow() {
    delete FDownload;
}

void StartWindow::Start() {
    if (FRunning)
        return;
    FRunning = true;
    FError->clear();
    FDownload->Download(FAddress->text()); // synchronous: runs its own event loop
    FRunning = false;
    if (FCloseWanted)
        close();
}

void StartWindow::closeEvent(QCloseEvent* event) {
    if (FRunning) {
        // The download's loop is on the stack: cancel it and close once it has returned.
        FCloseWanted = true;
        FDownload->Cancel();
        event->ignore();
        return;
    }
    event->accept();
}
