#include "LoginForm.h"

#include "requestsecrets.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

TLoginF::TLoginF(const QString& url, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Вход — Velodrop"));
    auto* asks = new QLabel(tr("Сервер %1 просит войти, чтобы отдать\n%2")
                                .arg(QUrl(url).host(), UrlWithoutPassword(url)),
                            this);
    asks->setTextFormat(Qt::PlainText); // a server's name is no markup
    asks->setWordWrap(true);
    User = new QLineEdit(QUrl(url).userName(), this);
    User->setAccessibleName(tr("Пользователь"));
    Password = new QLineEdit(this);
    Password->setEchoMode(QLineEdit::Password);
    Password->setAccessibleName(tr("Пароль"));
    Remember = new QCheckBox(tr("Помнить до конца сеанса (только в памяти)"), this);
    auto* form = new QFormLayout;
    auto* userLabel = new QLabel(tr("&Пользователь:"), this);
    userLabel->setBuddy(User);
    form->addRow(userLabel, User);
    auto* passwordLabel = new QLabel(tr("П&ароль:"), this);
    passwordLabel->setBuddy(Password);
    form->addRow(passwordLabel, Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(asks);
    layout->addLayout(form);
    layout->addWidget(Remember);
    layout->addWidget(buttons);
    (User->text().isEmpty() ? User : Password)->setFocus();
}

TLogin TLoginF::Login() const {
    return {User->text(), Password->text(), Remember->isChecked()};
}
