/*
 * A sorted check-box list model that remembers, for each row, its position in the source list (the
 * filter index, or -1 for addresses). Fill rebuilds all rows in a full reset and stable-sorts them
 * by a case-insensitive collation. Insert places later rows at SortedPlace, after any equal texts.
 * Renames and filter changes are a removal followed by an insert, so the sort order holds. Only
 * setData emits CheckToggled.
 */
#include "ui/sidebarmodelU.h"

#include <QCollator>
#include <algorithm>

namespace bm {

namespace {

int Compare(const std::string& a, const std::string& b)
{
    // The collator is built once, on first use, and is shared by every comparison.
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b));
}

} // namespace

TSideBarModel::TSideBarModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int TSideBarModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TSideBarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TSideBarRow& row = rows_[static_cast<std::size_t>(index.row())].Row;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return QString::fromStdString(row.Text);
    case Qt::CheckStateRole: return row.Enabled ? Qt::Checked : Qt::Unchecked;
    default: return {};
    }
}

bool TSideBarModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the check state can be edited; other roles are refused.
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount())
        return false;
    TRow& row = rows_[static_cast<std::size_t>(index.row())];
    const bool enabled = value.toInt() == Qt::Checked;
    // An unchanged state returns true without any signal, so setting the same value twice
    // announces nothing.
    if (row.Row.Enabled == enabled)
        return true;
    row.Row.Enabled = enabled;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit CheckToggled(row.Row.Text, row.FilterIndex, enabled);
    return true;
}

Qt::ItemFlags TSideBarModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void TSideBarModel::Fill(const std::vector<TSideBarRow>& rows)
{
    beginResetModel();
    rows_.clear();
    // Each row keeps its position in the given list as its filter index, recorded before sorting.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows_.push_back({rows[i], static_cast<int>(i)});
    // stable_sort keeps rows with equal texts in list order.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const TRow& a, const TRow& b) { return Compare(a.Row.Text, b.Row.Text) < 0; });
    endResetModel();
}

int TSideBarModel::SortedPlace(const std::string& text) const
{
    // upper_bound places a new row after rows whose text compares equal. Example: rows "a", "B",
    // "c" and text "b" give place 2.
    const auto it = std::upper_bound(rows_.begin(), rows_.end(), text,
                                     [](const std::string& t, const TRow& r) { return Compare(t, r.Row.Text) < 0; });
    return static_cast<int>(it - rows_.begin());
}

void TSideBarModel::Insert(TRow row)
{
    const int place = SortedPlace(row.Row.Text);
    beginInsertRows({}, place, place);
    rows_.insert(rows_.begin() + place, std::move(row));
    endInsertRows();
}

void TSideBarModel::RemoveAt(int row)
{
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void TSideBarModel::AddRow(const TSideBarRow& row)
{
    Insert({row, -1});
}

int TSideBarModel::RowOfText(const std::string& text) const
{
    // An exact byte match, unlike the case-insensitive sort, so "Bob" does not find "bob".
    const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const TRow& r) { return r.Row.Text == text; });
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

void TSideBarModel::RemoveText(const std::string& text)
{
    if (const int row = RowOfText(text); row >= 0)
        RemoveAt(row);
}

void TSideBarModel::RenameText(const std::string& oldText, const std::string& newText)
{
    const int row = RowOfText(oldText);
    if (row < 0)
        return;
    // The row is copied before removal, so it keeps its check state and filter index and moves to
    // its new sorted place.
    TRow renamed = rows_[static_cast<std::size_t>(row)];
    renamed.Row.Text = newText;
    RemoveAt(row);
    Insert(std::move(renamed));
}

void TSideBarModel::InsertFilter(int index, const TSideBarRow& row)
{
    // Rows at or after index move up by one to make room; address rows with -1 stay as they are
    // for any index of 0 or more.
    for (TRow& r : rows_)
        if (r.FilterIndex >= index)
            ++r.FilterIndex;
    Insert({row, index});
}

void TSideBarModel::ChangeFilter(int index, const TSideBarRow& row)
{
    const auto it = std::find_if(rows_.begin(), rows_.end(), [index](const TRow& r) { return r.FilterIndex == index; });
    if (it == rows_.end())
        return;
    RemoveAt(static_cast<int>(it - rows_.begin()));
    Insert({row, index});
}

void TSideBarModel::RemoveFilter(int index)
{
    const auto it = std::find_if(rows_.begin(), rows_.end(), [index](const TRow& r) { return r.FilterIndex == index; });
    if (it != rows_.end())
        RemoveAt(static_cast<int>(it - rows_.begin()));
    // Indices above the removed one move down to close the gap; this runs even when no row had
    // that index.
    for (TRow& r : rows_)
        if (r.FilterIndex > index)
            --r.FilterIndex;
}

int TSideBarModel::FilterIndexAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    return rows_[static_cast<std::size_t>(row)].FilterIndex;
}

} // namespace bm
