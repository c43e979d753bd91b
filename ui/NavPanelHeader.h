// A header strip with a vertical colour gradient in 32 bands and a one-line caption.
#pragma once

#include <QColor>
#include <QWidget>

class NavPanelHeader final : public QWidget {
public:
    NavPanelHeader(const QColor& from, const QColor& to, QWidget* parent = nullptr);
    void SetCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor FFrom, FTo;
    QString FCaption;
};
