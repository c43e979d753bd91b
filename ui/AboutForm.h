// TAboutF: the About window with the product's name, version and the contact link.
#pragma once

#include <QCoreApplication>

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutF final : public QDialog {
    // The texts are Russian; a translation (English) replaces them when one is loaded.
    Q_DECLARE_TR_FUNCTIONS(TAboutF)

public:
    explicit TAboutF(QWidget* parent = nullptr);

    QPushButton* Button1;
    QLabel* Label6; // the mail link

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Button1Click() { accept(); }
    void Label6Click();
    bool FShown = false;
};

// The address the mail link opens; the link's caption shows the same.
extern const char* const kAboutMail;
