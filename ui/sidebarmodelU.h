#pragma once
// TSideBarModel: one of the side bar's check-box lists (the Friends list,
// the blacklist or the filters), kept sorted by text. The window changes it
// from the core's signals without telling anyone; only the user's own tick
// (setData with Qt::CheckStateRole) is announced, through CheckToggled.
//
// Threads: main thread.

#include "app/appcoreU.h"

#include <QAbstractListModel>
#include <string>
#include <vector>

namespace bm {

class TSideBarModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit TSideBarModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The rows of a list in list order (for the filters: index = position).
    void Fill(const std::vector<TSideBarRow>& rows);
    // The Friends list and the blacklist.
    void AddRow(const TSideBarRow& row);
    void RemoveText(const std::string& text);
    void RenameText(const std::string& oldText, const std::string& newText);
    // The filters, by their index in the filter list.
    void InsertFilter(int index, const TSideBarRow& row);
    void ChangeFilter(int index, const TSideBarRow& row);
    void RemoveFilter(int index);
    // The filter index of a shown row (-1 out of range).
    int FilterIndexAt(int row) const;
    // The shown row of a text (-1 when absent).
    int RowOfText(const std::string& text) const;

signals:
    // The user ticked or cleared a row's box; filterIndex is -1 for addresses.
    void CheckToggled(const std::string& text, int filterIndex, bool enabled);

private:
    struct TRow {
        TSideBarRow Row;
        int FilterIndex = -1;
    };
    int SortedPlace(const std::string& text) const;
    void Insert(TRow row);
    void RemoveAt(int row);

    std::vector<TRow> rows_;
};

} // namespace bm
