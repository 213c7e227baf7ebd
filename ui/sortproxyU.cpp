/*
 * Sorts message-list columns by a per-column style: text by collation, date-time texts, integer
 * keys from kSortKeyRole, or size texts read back into bytes. Each style list gives one style per
 * column, and a column beyond the list sorts as text.
 */
#include "ui/sortproxyU.h"

#include "ui/msglistmodelU.h"

#include <QCollator>
#include <QLocale>

namespace bm {

std::vector<TSortStyle> InboxSortStyles()
{
    using S = TSortStyle;
    return {S::Text, S::Text, S::Bytes, S::Date, S::Text};
}

std::vector<TSortStyle> QuarantineSortStyles()
{
    using S = TSortStyle;
    return {S::Text, S::Text, S::SizeText, S::Date, S::Date, S::Text};
}

double SizeTextBytes(const QString& text)
{
    // Too short to hold a number followed by the unit and the last character.
    if (text.size() < 2)
        return 0;
    const QChar unit = text.at(text.size() - 2);
    const QString number = text.left(text.size() - 2);
    bool ok = false;
    double value = QLocale().toDouble(number, &ok);
    if (!ok)
        value = QLocale::c().toDouble(number, &ok);
    if (!ok)
        return 0;
    return value * (unit == u'M' ? 1048576.0 : 1024.0);
}

TListSortProxy::TListSortProxy(std::vector<TSortStyle> styles, QObject* parent)
    : QSortFilterProxyModel(parent)
    , styles_(std::move(styles))
{
    // With dynamic sorting on, rows that are added or changed in the source are re-sorted.
    setDynamicSortFilter(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

bool TListSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const int column = left.column();
    const TSortStyle style =
        column >= 0 && column < static_cast<int>(styles_.size()) ? styles_[static_cast<std::size_t>(column)]
                                                                  : TSortStyle::Text;
    const QString a = left.data(Qt::DisplayRole).toString();
    const QString b = right.data(Qt::DisplayRole).toString();
    switch (style) {
    case TSortStyle::Bytes: return left.data(kSortKeyRole).toLongLong() < right.data(kSortKeyRole).toLongLong();
    case TSortStyle::SizeText: return SizeTextBytes(a) < SizeTextBytes(b);
    case TSortStyle::Date: {
        const auto da = ReadDateTimeText(a.toStdString());
        const auto db = ReadDateTimeText(b.toStdString());
        // Example: an unreadable a and a readable b gives true. When both are unreadable the
        // result is false, so such rows compare equal.
        if (!da || !db)
            return !da && db; // an unreadable text comes first
        return *da < *db;
    }
    case TSortStyle::Text: break;
    }
    return collator_.compare(a, b) < 0;
}

} // namespace bm
