// The list as a Qt table model: one row a download, columns name, size, progress, speed,
// time left, state and added. A view asks only for the rows it shows, so a long list costs
// nothing until it is scrolled to.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>

#include <set>

class TDownloadList;

// A tooltip that shows the text as it is: a tooltip that looks like markup is rendered as
// markup, so a name such as "<img width=300>" is escaped and set as text of its own.
QString PlainToolTip(const QString& text);

class TDownloadListModel final : public QAbstractTableModel {
public:
    enum TColumn { Name, Size, Progress, Speed, TimeLeft, State, Added, ColumnCount };
    // The progress column's fraction done (a double from 0 to 1; -1 while unknown) under
    // this role, for a delegate that draws it.
    static constexpr int FractionRole = Qt::UserRole + 1;
    // The entry's id under this role, in every column.
    static constexpr int IdRole = Qt::UserRole + 2;

    // The model follows the list's signals; a list may have several.
    explicit TDownloadListModel(TDownloadList& list, QObject* parent = nullptr);
    ~TDownloadListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    TDownloadList& List() const { return FList; }

private:
    // Rows whose progress changed are repainted a few times a second, not at every report.
    void FlushChanged();

    TDownloadList& FList;
    std::set<uint64_t> FChanged; // ids

    QTimer FRefresh;
};

// "1:05:03", "4:10": a time left in hours, minutes and seconds; empty when unknown.
QString ShortDuration(int64_t seconds);
