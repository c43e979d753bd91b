#include "ProgressDelegate.h"

#include "DownloadListModel.h"

#include <QCoreApplication>
#include <QPainter>

TProgressDelegate::TProgressDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    FBar.SetBevelWidth(1);
    FBar.SetBorderWidth(1);
    FBar.SetProEffect(peGlassBlue);
    FBar.SetMax(1000);
}

void TProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const double fraction = index.data(TDownloadListModel::FractionRole).toDouble();
    // The selection and the focus first, as for every other cell.
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    plain.text.clear();
    QStyledItemDelegate::paint(painter, plain, QModelIndex());
    if (fraction < 0) // the size is not known yet
        return;
    const QRect r = option.rect.adjusted(2, 2, -2, -2);
    if (r.width() < 4 || r.height() < 4)
        return;
    FBar.SetTextDone(QCoreApplication::translate("TDownloadList", "готово"));
    FBar.SetPosition(int32_t(fraction * 1000));
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawImage(r.topLeft(), PaintAtPixelRatio(FBar, r.width(), r.height(), ratio));
}

QSize TProgressDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    return QStyledItemDelegate::sizeHint(option, index).expandedTo(QSize(120, 18));
}
