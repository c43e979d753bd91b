/*
 * Runs one download at a time from an address field and shows its texts and progress through
 * callbacks set in the constructor. Download() blocks in its own event loop, so clicks, callbacks
 * and a close request arrive while Start() is still on the stack. FRunning and FCloseWanted carry
 * that state between Start() and closeEvent(), which puts off closing until the download has
 * returned.
 */
#include "StartWindow.h"

#include "ProgressCylWidget.h"
#include "UrlDownload.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

StartWindow::StartWindow()
    : FDownload(new TUrlDownload), FAddress(new QLineEdit), FStart(new QPushButton("Start")),
      FStop(new QPushButton("Stop")), FStatus(new QLabel), FError(new QLabel),
      FBar(new ProgressCylWidget) {
    setWindowTitle(QStringLiteral("Velodrop"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(FAddress, 1);
    row->addWidget(FStart);
    row->addWidget(FStop);
    layout->addLayout(row);
    FBar->setFixedHeight(22);
    FBar->Bar().SetBevelWidth(1);
    FBar->Bar().SetBorderWidth(1);
    FBar->Bar().SetProEffect(peGlassBlue);
    layout->addWidget(FBar);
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
    FDownload->OnProgress = [this](TBSCB*, uint64_t done, uint64_t total, uint32_t code,
                                   const QString&, const QString&, const QString&, const QString&,
                                   const QString&, const QString&) {
        if (code != BINDSTATUS_DOWNLOADINGDATA && code != BINDSTATUS_ENDDOWNLOADDATA)
            return;
        // The bar counts in 32 bits: large sizes are scaled down together.
        while (total > 0x7FFFFFFF) {
            // 6 GiB is halved twice, to 1610612736, and done with it, so the ratio holds.
            total >>= 1;
            done >>= 1;
        }
        // A total of 0 gives maximum 1 and position 0, an empty bar. The maximum goes first
        // because SetPosition clamps to it.
        FBar->Bar().SetMax(int32_t(std::max<uint64_t>(total, 1)));
        FBar->Bar().SetPosition(int32_t(std::min(done, total)));
    };
    FDownload->OnBusyStateChange = [this](TComponent*) { FStart->setEnabled(!FDownload->Busy()); };
    connect(FStart, &QPushButton::clicked, this, [this] { Start(); });
    connect(FAddress, &QLineEdit::returnPressed, this, [this] { Start(); });
    connect(FStop, &QPushButton::clicked, this, [this] { FDownload->Cancel(); });
}

StartWindow::~StartWindow() {
    // Deleted while the labels and the bar its callbacks write to still exist: the QWidget base
    // destroys them after this body.
    delete FDownload;
}

void StartWindow::Start() {
    // Return in the address field gets here even with the Start button disabled, so this flag is
    // what stops a nested download.
    if (FRunning)
        return;
    FRunning = true;
    FError->clear();
    FDownload->Download(FAddress->text()); // synchronous: runs its own event loop
    // Cleared before close(), or closeEvent would put the closing off again.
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
