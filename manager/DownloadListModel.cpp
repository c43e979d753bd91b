#include "DownloadListModel.h"

#include "DownloadList.h"
#include "requestsecrets.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <vector>

namespace {

constexpr int kRefreshMs = 250;

} // namespace

QString ShortDuration(int64_t seconds) {
    if (seconds < 0)
        return QString();
    const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    return h > 0 ? QStringLiteral("%1:%2:%3")
                       .arg(h)
                       .arg(m, 2, 10, QLatin1Char('0'))
                       .arg(s, 2, 10, QLatin1Char('0'))
                 : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

TDownloadListModel::TDownloadListModel(TDownloadList& list, QObject* parent)
    : QAbstractTableModel(parent), FList(list) {
    FRefresh.setSingleShot(true);
    FRefresh.setInterval(kRefreshMs);
    connect(&FRefresh, &QTimer::timeout, this, [this] { FlushChanged(); });
    // Changes wait by the download's id: its row may move or go before they are shown.
    const auto changed = [this](uint64_t id) {
        FChanged.insert(id);
        if (!FRefresh.isActive())
            FRefresh.start();
    };
    connect(&FList, &TDownloadList::Changed, this, changed);
    connect(&FList, &TDownloadList::StateMoved, this, [changed](uint64_t id) { changed(id); });
    // A change of the rows themselves shows the changed ones first.
    connect(&FList, &TDownloadList::RowsAboutToInsert, this, [this](int first, int last) {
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
        FChanged.clear();
        beginResetModel();
    });
    connect(&FList, &TDownloadList::RowsReset, this, [this] { endResetModel(); });
    connect(&FList, &TDownloadList::RowAboutToMove, this, [this](int from, int to) {
        FlushChanged();
        // Qt counts the destination before the move: one down is two below.
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    });
    connect(&FList, &TDownloadList::RowMoved, this, [this] { endMoveRows(); });
}

TDownloadListModel::~TDownloadListModel() = default;

void TDownloadListModel::FlushChanged() {
    FRefresh.stop();
    std::vector<int> rows;
    for (uint64_t id : FChanged)
        if (const int row = FList.IndexOf(id); row >= 0)
            rows.push_back(row);
    FChanged.clear();
    std::sort(rows.begin(), rows.end());
    // Runs of neighbouring rows go out as one change each.
    int first = -1, last = -1;
    for (int row : rows) {
        if (first >= 0 && row == last + 1) {
            last = row;
            continue;
        }
        if (first >= 0)
            emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
        first = last = row;
    }
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

int TDownloadListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(FList.Entries().size());
}

int TDownloadListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString PlainToolTip(const QString& text) {
    if (text.isEmpty())
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QVariant TDownloadListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const TDownloadEntry& e = FList.Entries()[size_t(index.row())];
    if (role == IdRole)
        return QVariant::fromValue<qulonglong>(e.Id);
    if (role == FractionRole)
        return e.Fraction();
    if (role == Qt::TextAlignmentRole && index.column() != Name && index.column() != State)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == Name)
        return PlainToolTip(e.FilePath().isEmpty() ? UrlWithoutPassword(e.Url) : e.FilePath());
    if (role != Qt::DisplayRole)
        return QVariant();
    const bool running = e.State == TEntryState::Downloading;
    switch (index.column()) {
    case Name:
        return DisplayName(e);
    case Size:
        return e.Size >= 0      ? ShortSize(e.Size)
               : e.Received > 0 ? ShortSize(e.Received)
                                : QString(); // not known before the answer
    case Progress:
        return e.Fraction() < 0 ? QString() : QStringLiteral("%1 %").arg(int(e.Fraction() * 100));
    case Speed:
        return running && e.Speed > 0 ? ShortSize(int64_t(e.Speed)) + QStringLiteral("/s")
                                      : QString();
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
