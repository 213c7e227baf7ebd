/*
 * Table models for the inbox and the quarantine list, each a flat vector of the rows the core
 * hands over, with columns given by the column enums. Rows change only through the methods here,
 * which bracket each vector change with the matching begin/end notifications so attached views
 * stay in step. Rows are found by linear search on their key: id and account in the inbox, numeric
 * ID in the quarantine. The inbox shows texts already held in the row; the quarantine formats its
 * size and dates on each request, taking "Delete at" from the function given at construction.
 */
#include "ui/msglistmodelU.h"

#include "core/commonsU.h"
#include "ui/widgetsU.h"

#include <QDateTime>
#include <algorithm>

namespace bm {

namespace {

QVariant Header(int section, Qt::Orientation orientation, int role, std::initializer_list<const char*> captions)
{
    // Only horizontal sections inside the caption list get a caption, and only for the display
    // role; everything else is empty.
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(captions.size()))
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(captions.begin()[section]);
    return {};
}

QVariant SizeAlignment()
{
    // Sizes are right-aligned so their digits line up in the column.
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
}

} // namespace

std::string DateTimeText(TDateTime value)
{
    return FormatDateTimeText(kDisplayDateTimeFormat, value);
}

std::optional<TDateTime> ReadDateTimeText(const std::string& text)
{
    const QString t = Q(text).trimmed();
    // Tries the full form first, then the date alone; a date-only text reads as midnight of that
    // day.
    for (const char* format : {"dd/MM/yyyy HH:mm:ss", "dd/MM/yyyy"}) {
        const QDateTime read = QDateTime::fromString(t, QString::fromUtf8(format));
        if (!read.isValid())
            continue;
        const QDate d = read.date();
        const QTime tm = read.time();
        // Any text matching neither form gives nullopt.
        return EncodeDate(d.year(), d.month(), d.day()) + EncodeTime(tm.hour(), tm.minute(), tm.second());
    }
    return std::nullopt;
}

// --- Inbox -------------------------------------------------------------------

TInboxModel::TInboxModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int TInboxModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : Count();
}

int TInboxModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : InboxColumnCount;
}

QVariant TInboxModel::data(const QModelIndex& index, int role) const
{
    // A row index past the end gives an empty answer instead of reaching Row, whose at() would
    // throw.
    if (!index.isValid() || index.row() >= Count())
        return {};
    const TInboxRow& row = Row(index.row());
    if (role == Qt::TextAlignmentRole && index.column() == InboxSize)
        return SizeAlignment();
    // Sorts by the byte count, since a size text compared as text would put "10 KB" before "9 KB".
    if (role == kSortKeyRole && index.column() == InboxSize)
        return row.Size;
    // The tooltip repeats the cell text so a cut-off cell can still be read whole.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case InboxFrom: return Q(row.From);
    case InboxSubject: return Q(row.Subject);
    case InboxSize: return Q(row.SizeText);
    case InboxSent: return Q(row.DateText);
    case InboxAccount: return Q(row.Account);
    default: return {};
    }
}

QVariant TInboxModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole && section == InboxSize)
        return SizeAlignment();
    return Header(section, orientation, role, {"From", "Subject", "Size", "Sent", "Account"});
}

void TInboxModel::AddRow(const TInboxRow& row)
{
    // Appends one row: first and last are both the old Count().
    beginInsertRows({}, Count(), Count());
    rows_.push_back(row);
    endInsertRows();
}

int TInboxModel::RowOf(const std::string& id, const std::string& account) const
{
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [&](const TInboxRow& r) { return r.Id == id && r.Account == account; });
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

bool TInboxModel::RemoveRow(const std::string& id, const std::string& account)
{
    const int row = RowOf(id, account);
    if (row < 0)
        return false;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    return true;
}

// --- Quarantine ----------------------------------------------------------------

TQuarantineModel::TQuarantineModel(TDeleteAt deleteAt, QObject* parent)
    : QAbstractTableModel(parent)
    , deleteAt_(std::move(deleteAt))
{
}

int TQuarantineModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int TQuarantineModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : QuarantineColumnCount;
}

QVariant TQuarantineModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    const TTrashRow& row = Row(index.row());
    if (role == Qt::TextAlignmentRole && index.column() == QuarantineSize)
        return SizeAlignment();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case QuarantineFrom: return Q(row.From);
    case QuarantineSubject: return Q(row.Subject);
    // Formatted on each request from the stored values, unlike the inbox's texts.
    case QuarantineSize: return Q(FormatSize(row.Size));
    case QuarantineSent: return Q(DateTimeText(row.Sent));
    // Without a deleteAt function the received time is shown in this column.
    case QuarantineDeleteAt: return Q(DateTimeText(deleteAt_ ? deleteAt_(row) : row.Received));
    case QuarantineAccount: return Q(row.Account);
    default: return {};
    }
}

QVariant TQuarantineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole && section == QuarantineSize)
        return SizeAlignment();
    return Header(section, orientation, role, {"From", "Subject", "Size", "Sent", "Delete at", "Account"});
}

void TQuarantineModel::AddRows(const std::vector<TTrashRow>& rows)
{
    if (rows.empty())
        return;
    // With 4 rows and a batch of 3, rows 4 to 6 are announced before the vector grows.
    beginInsertRows({}, Count(), Count() + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    endInsertRows();
}

int TQuarantineModel::RowOfId(int id) const
{
    const auto it = std::find_if(rows_.begin(), rows_.end(), [id](const TTrashRow& r) { return r.ID == id; });
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

bool TQuarantineModel::RemoveId(int id)
{
    const int row = RowOfId(id);
    if (row < 0)
        return false;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    return true;
}

void TQuarantineModel::RefreshDeleteAt(const std::vector<int>& ids)
{
    for (int id : ids) {
        const int row = RowOfId(id);
        // Ids no longer in the list are skipped; only that row's "Delete at" cell is signalled,
        // and the view reads it again through deleteAt_.
        if (row >= 0)
            emit dataChanged(index(row, QuarantineDeleteAt), index(row, QuarantineDeleteAt));
    }
}

} // namespace bm
