// Paints the progress column of the list with the project's cylinder bar in a small size:
// one bar is kept and painted into each row's cell in turn.
#pragma once

#include "ProgressCyl.h"

#include <QStyledItemDelegate>

class TProgressDelegate final : public QStyledItemDelegate {
public:
    explicit TProgressDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    mutable TProgressCyl FBar;
};
