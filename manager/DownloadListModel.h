// The list as a Qt table model: one row a download, columns name, size, progress, speed,
// time left, state and added. A view asks only for the rows it shows, so a long list costs
// nothing until it is scrolled to.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <set>

class TDownloadList;

// A tooltip that shows the text as it is: a tooltip that looks like markup is rendered as
// markup, so a name such as "<img width=300>" is escaped and set as text of its own.
QString PlainToolTip(const QString& text);

class TDownloadListModel final : public QAbstractTableModel {
public:
    // Queue: the place in the list's queue ("#"), which sorts as the list runs them.
    enum TColumn { Queue, Name, Size, Progress, Speed, TimeLeft, State, Added, ColumnCount };
    // The progress column's fraction done (a double from 0 to 1; -1 while unknown) under
    // this role, for a delegate that draws it.
    static constexpr int FractionRole = Qt::UserRole + 1;
    // The entry's id under this role, in every column.
    static constexpr int IdRole = Qt::UserRole + 2;
    // What a column sorts by: numbers as numbers, times as times.
    static constexpr int SortRole = Qt::UserRole + 3;

    // The model follows the list's signals; a list may have several.
    explicit TDownloadListModel(TDownloadList& list, QObject* parent = nullptr);
    ~TDownloadListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // A saved file's row drags out as the file (text/uri-list), into a file manager or a
    // mail.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    TDownloadList& List() const { return FList; }

private:
    // Rows whose progress changed are repainted a few times a second, not at every report.
    void FlushChanged();
    QVariant SortValue(int row, int column) const;

    TDownloadList& FList;
    std::set<uint64_t> FChanged; // ids

    QTimer FRefresh;
};

// The rows a list window shows, in the order it asks for: those whose name or address holds
// the searched text (in any case), of one kind of state or of all.
class TDownloadFilter final : public QSortFilterProxyModel {
public:
    enum TShown { All, Active, Waiting, Paused, Finished, Failed };
    explicit TDownloadFilter(TDownloadListModel& model, QObject* parent = nullptr);
    void SetText(const QString& text);
    void SetShown(TShown shown);
    TShown Shown() const { return FShown; }
    // The rows of one category only; empty: of every one.
    void SetCategory(const QString& category);
    // Whether an entry is of a kind.
    static bool IsOf(const struct TDownloadEntry& entry, TShown shown);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    TDownloadListModel& FModel;
    QString FText;
    TShown FShown = All;
    QString FCategory;
};

// "1:05:03", "4:10": a time left in hours, minutes and seconds; empty when unknown.
QString ShortDuration(int64_t seconds);
