/*
 * Presents the download list to Qt views as a table, and filters and sorts it for a window. The
 * list's signals drive the model: changes of an entry gather as ids in a set and go out as
 * dataChanged when a timer fires, while inserts, removals, moves and resets are passed on at once
 * between Qt's begin and end calls. Cells are read straight from the list's entries, so those
 * signals have to surround the real change of the rows. The filter is a proxy on top: it sorts by
 * the values given under SortRole, but reads the entries themselves to decide which rows stay.
 */
#include "DownloadListModel.h"

#include "DownloadList.h"
#include "requestsecrets.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

// Later changes do not restart a running timer, so a steady stream of them is still shown about
// four times a second.
constexpr int kRefreshMs = 250;

} // namespace

QString ShortDuration(int64_t seconds) {
    if (seconds < 0)
        return QString();
    // 3903 seconds give h = 1, m = 65 % 60 = 5 and s = 3, so "1:05:03"; 250 seconds give "4:10",
    // the minutes unpadded because no hours stand before them.
    const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    return h > 0 ? QStringLiteral("%1:%2:%3")
                       .arg(h)
                       .arg(m, 2, 10, QLatin1Char('0'))
                       .arg(s, 2, 10, QLatin1Char('0'))
                 : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

TDownloadListModel::TDownloadListModel(TDownloadList& list, QObject* parent)
    : QAbstractTableModel(parent), FList(list) {
    // The first change arms the timer and it fires once, so an idle list causes no wakeups.
    FRefresh.setSingleShot(true);
    FRefresh.setInterval(kRefreshMs);
    connect(&FRefresh, &QTimer::timeout, this, [this] { FlushChanged(); });
    // Changes wait by the download's id: its row may move or go before they are shown.
    const auto changed = [this](uint64_t id) {
        // A set, so an entry that reports many times within one interval is repainted once.
        FChanged.insert(id);
        if (!FRefresh.isActive())
            FRefresh.start();
    };
    connect(&FList, &TDownloadList::Changed, this, changed);
    connect(&FList, &TDownloadList::StateMoved, this, [changed](uint64_t id) { changed(id); });
    // A change of the rows themselves shows the changed ones first.
    connect(&FList, &TDownloadList::RowsAboutToInsert, this, [this](int first, int last) {
        // This has to come before beginInsertRows: the rows named in dataChanged must be the ones
        // the views still know, and no such signal may fall between begin and end.
        FlushChanged();
        beginInsertRows(QModelIndex(), first, last);
    });
    connect(&FList, &TDownloadList::RowsInserted, this, [this] { endInsertRows(); });
    connect(&FList, &TDownloadList::RowAboutToRemove, this, [this](int row) {
        FlushChanged();
        beginRemoveRows(QModelIndex(), row, row);
    });
    connect(&FList, &TDownloadList::RowRemoved, this, [this] { endRemoveRows(); });
    connect(&FList, &TDownloadList::RowsAboutToReset, this, [this] {
        // After a reset the views read every row anew, so waiting ids have nothing left to tell. A
        // timer still running then finds an empty set and emits nothing.
        FChanged.clear();
        beginResetModel();
    });
    connect(&FList, &TDownloadList::RowsReset, this, [this] { endResetModel(); });
    // Moving row 2 to 3 passes 4 as the destination, while moving row 3 to 2 passes 2 unchanged.
    // The two must differ, for Qt refuses to move a row onto itself.
    connect(&FList, &TDownloadList::RowAboutToMove, this, [this](int from, int to) {
        FlushChanged();
        // Qt counts the destination before the move: one down is two below.
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    });
    connect(&FList, &TDownloadList::RowMoved, this, [this] { endMoveRows(); });
}

TDownloadListModel::~TDownloadListModel() = default;

// Turns the waiting ids into the rows they have now and announces them in as few signals as it
// can. It also runs ahead of row changes, not just on the timer, which is why it stops the timer
// itself.
void TDownloadListModel::FlushChanged() {
    FRefresh.stop();
    std::vector<int> rows;
    // An id whose entry has left the list gets a negative index and is dropped.
    for (uint64_t id : FChanged)
        if (const int row = FList.IndexOf(id); row >= 0)
            rows.push_back(row);
    FChanged.clear();
    // The set is ordered by id, not by row, and the merging below works only on ascending rows.
    std::sort(rows.begin(), rows.end());
    // Runs of neighbouring rows go out as one change each.
    int first = -1, last = -1;
    // Rows 2, 3, 4 and 7 give two signals: 2 to 4 once 7 breaks the run, then 7 alone after the
    // loop.
    for (int row : rows) {
        if (first >= 0 && row == last + 1) {
            last = row;
            continue;
        }
        if (first >= 0)
            emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
        first = last = row;
    }
    // The last run has no later row to close it. With no rows at all, first is still -1 and
    // nothing is sent.
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

// A table's cells have no children, so a valid parent must give 0; columnCount keeps to the same
// rule.
int TDownloadListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(FList.Entries().size());
}

int TDownloadListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Empty text stays empty, since the wrapping would turn it into a tooltip with nothing in it. The
// pre style keeps line breaks, which the mirrors' line in data() depends on.
QString PlainToolTip(const QString& text) {
    if (text.isEmpty())
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

// The special roles are answered first, each with its own return; only DisplayRole gets as far as
// the switch over columns.
QVariant TDownloadListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const TDownloadEntry& e = FList.Entries()[size_t(index.row())];
    if (role == IdRole)
        return QVariant::fromValue<qulonglong>(e.Id);
    if (role == FractionRole)
        return e.Fraction();
    // Name and State fall through to an empty value, which leaves them the view's default
    // alignment.
    if (role == Qt::TextAlignmentRole && index.column() != Name && index.column() != State)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == Name) {
        QString tip = e.FilePath().isEmpty() ? UrlWithoutPassword(e.Url) : e.FilePath();
        // A Metalink's file: where else it comes from.
        if (e.Options.Metalink.Given && !e.Options.Metalink.Urls.isEmpty()) {
            // The entry's own address leads the mirrors, because the first line may show the
            // file's path instead of it.
            tip +=
                QLatin1Char('\n') + QCoreApplication::translate("TDownloadListModel", "зеркала: %1")
                                        .arg(UrlWithoutPassword(e.Url));
            for (const QString& mirror : e.Options.Metalink.Urls)
                tip += QStringLiteral(", ") + UrlWithoutPassword(mirror);
        }
        return PlainToolTip(tip);
    }
    // A reason is often longer than its column: the whole of it on the row's state.
    if (role == Qt::ToolTipRole && index.column() == State)
        return PlainToolTip(StateText(e));
    if (role == Qt::ToolTipRole && index.column() == Speed && e.SpeedLimit > 0)
        return PlainToolTip(
            QCoreApplication::translate("TDownloadListModel", "своё ограничение: %1 КиБ/с")
                .arg(e.SpeedLimit));
    if (role == SortRole)
        return SortValue(index.row(), index.column());
    if (role != Qt::DisplayRole)
        return QVariant();
    const bool running = e.State == TEntryState::Downloading;
    switch (index.column()) {
    case Queue:
        return index.row() + 1;
    case Name:
        return DisplayName(e);
    case Size:
        // A negative size means unknown; the bytes received so far then stand in for it. SortValue
        // makes the same choice, so order and text agree.
        return e.Size >= 0      ? ShortSize(e.Size)
               : e.Received > 0 ? ShortSize(e.Received)
                                : QString(); // not known before the answer
    case Progress:
        // The cast cuts off rather than rounds: 0.999 shows as 99 %, not as 100 %.
        return e.Fraction() < 0 ? QString() : QStringLiteral("%1 %").arg(int(e.Fraction() * 100));
    case Speed: {
        // A download with a limit of its own is marked, running or not.
        const QString limit =
            e.SpeedLimit > 0 ? QStringLiteral("≤ %1 KiB/s").arg(e.SpeedLimit) : QString();
        // With a limit of 500, an idle row shows "≤ 500 KiB/s" and a running one its speed
        // followed by "(≤ 500)".
        if (!running || e.Speed <= 0)
            return limit;
        const QString now = ShortSize(int64_t(e.Speed)) + QStringLiteral("/s");
        return limit.isEmpty() ? now : now + QStringLiteral(" (≤ %1)").arg(e.SpeedLimit);
    }
    case TimeLeft:
        return running ? ShortDuration(e.SecondsLeft) : QString();
    case State:
        return StateText(e);
    case Added:
        return QLocale().toString(e.Added.toLocalTime(), QLocale::ShortFormat);
    }
    return QVariant();
}

QVariant TDownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Queue:
        return QStringLiteral("#");
    case Name:
        return QCoreApplication::translate("TDownloadListModel", "Имя");
    case Size:
        return QCoreApplication::translate("TDownloadListModel", "Размер");
    case Progress:
        return QCoreApplication::translate("TDownloadListModel", "Прогресс");
    case Speed:
        return QCoreApplication::translate("TDownloadListModel", "Скорость");
    case TimeLeft:
        return QCoreApplication::translate("TDownloadListModel", "Осталось");
    case State:
        return QCoreApplication::translate("TDownloadListModel", "Состояние");
    case Added:
        return QCoreApplication::translate("TDownloadListModel", "Добавлено");
    }
    return QVariant();
}

Qt::ItemFlags TDownloadListModel::flags(const QModelIndex& index) const {
    // Only a finished download can be dragged; mimeData tests the state again, as a selection may
    // mix finished rows with others.
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.row() < rowCount() &&
        FList.Entries()[size_t(index.row())].State == TEntryState::Done)
        f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList TDownloadListModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

// The caller owns the returned object. Selected rows that are not finished or have no path are
// left out without a word.
QMimeData* TDownloadListModel::mimeData(const QModelIndexList& indexes) const {
    QList<QUrl> files;
    std::set<int> rows;
    // A view passes an index for each selected cell, so a row comes up once per column. The insert
    // is tested last, and succeeds only the first time a row is met.
    for (const QModelIndex& i : indexes)
        if (i.isValid() && i.row() < rowCount() && rows.insert(i.row()).second) {
            const TDownloadEntry& e = FList.Entries()[size_t(i.row())];
            if (e.State == TEntryState::Done && !e.FilePath().isEmpty())
                files << QUrl::fromLocalFile(e.FilePath());
        }
    // With null, a Qt view starts no drag.
    if (files.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(files);
    return data;
}

// Gives raw values because the shown texts would sort wrongly: as text, "10" comes before "9". The
// row must be in range; data() has checked it before calling.
QVariant TDownloadListModel::SortValue(int row, int column) const {
    const TDownloadEntry& e = FList.Entries()[size_t(row)];
    switch (column) {
    case Queue:
        return row;
    case Name:
        return DisplayName(e).toLower();
    case Size:
        // -1 puts unknown sizes below every known one, even a size of 0.
        return qlonglong(e.Size >= 0 ? e.Size : e.Received > 0 ? e.Received : -1);
    case Progress:
        return e.Fraction();
    case Speed:
        // Whatever Speed still holds, a download that is not running sorts as 0, in line with the
        // column, which shows a speed only while running.
        return e.State == TEntryState::Downloading ? e.Speed : 0.0;
    case TimeLeft:
        return qlonglong(e.State == TEntryState::Downloading ? e.SecondsLeft : -1);
    case State:
        return int(e.State);
    case Added:
        return e.Added;
    }
    return QVariant();
}

TDownloadFilter::TDownloadFilter(TDownloadListModel& model, QObject* parent)
    : QSortFilterProxyModel(parent), FModel(model) {
    setSourceModel(&model);
    setSortRole(TDownloadListModel::SortRole);
    // The rows follow their changes: a download that ends leaves "active" at once.
    setDynamicSortFilter(true);
}

void TDownloadFilter::SetText(const QString& text) {
    // Setting the same text again must not filter the whole list anew; the other two setters do
    // likewise.
    if (text == FText)
        return;
    FText = text;
    invalidateRowsFilter();
}

void TDownloadFilter::SetShown(TShown shown) {
    if (shown == FShown)
        return;
    FShown = shown;
    invalidateRowsFilter();
}

void TDownloadFilter::SetCategory(const QString& category) {
    if (category == FCategory)
        return;
    FCategory = category;
    invalidateRowsFilter();
}

bool TDownloadFilter::IsOf(const TDownloadEntry& e, TShown shown) {
    switch (shown) {
    case All:
        return true;
    case Active:
        return e.State == TEntryState::Downloading;
    case Waiting:
        return e.State == TEntryState::Waiting;
    case Paused:
        return e.State == TEntryState::Paused;
    case Finished:
        return e.State == TEntryState::Done;
    case Failed:
        // A finished download whose file is gone has a state of its own and is counted with the
        // failed ones.
        return e.State == TEntryState::Failed || e.State == TEntryState::FileMissing;
    }
    return true;
}

// The row is one of the source model, which is also its place in the list, so it indexes the
// entries directly.
bool TDownloadFilter::filterAcceptsRow(int row, const QModelIndex&) const {
    const auto& entries = FModel.List().Entries();
    if (row < 0 || size_t(row) >= entries.size())
        return false;
    const TDownloadEntry& e = entries[size_t(row)];
    // The category has to match exactly, case included, unlike the searched text.
    if (!IsOf(e, FShown) || (!FCategory.isEmpty() && e.Options.Category != FCategory))
        return false;
    // Trimmed here and not when set, so a text of spaces alone hides nothing. The address is
    // searched without its password, so typing one does not find its row.
    const QString text = FText.trimmed();
    return text.isEmpty() || DisplayName(e).contains(text, Qt::CaseInsensitive) ||
           UrlWithoutPassword(e.Url).contains(text, Qt::CaseInsensitive);
}
