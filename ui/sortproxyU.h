#pragma once
// The sort styles of the message lists: one per column, each honouring the
// direction, with rows added later put in their sorted place.

#include <QCollator>
#include <QSortFilterProxyModel>
#include <vector>

namespace bm {

enum class TSortStyle {
    Text,     // case-insensitive, by the user's locale
    Date,     // the texts read as date-times; unreadable ones first (ascending)
    Bytes,    // the cell's kSortKeyRole as an integer
    SizeText, // "900.00kb", "2.00Mb" read back into bytes
};

struct TInitialSort {
    int Column;
    Qt::SortOrder Order;
};
inline constexpr TInitialSort kInboxInitialSort {0, Qt::DescendingOrder};
inline constexpr TInitialSort kQuarantineInitialSort {0, Qt::AscendingOrder};

std::vector<TSortStyle> InboxSortStyles();
std::vector<TSortStyle> QuarantineSortStyles();

// A size text read back: the last character ("b") and the unit before it
// dropped, the rest read as a number by the user's locale (or with a full
// stop), times 1048576 for "M", else 1024; an empty text is 0.
double SizeTextBytes(const QString& text);

class TListSortProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit TListSortProxy(std::vector<TSortStyle> styles, QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    std::vector<TSortStyle> styles_;
    QCollator collator_;
};

} // namespace bm
