#pragma once
// The models of the two message lists, fed by the main window from the
// core's signals. A row keeps what the core handed over; the models know
// nothing of the store.
//
// Threads: main thread.

#include "app/appcoreU.h"

#include <QAbstractTableModel>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bm {

enum TInboxColumn { InboxFrom, InboxSubject, InboxSize, InboxSent, InboxAccount, InboxColumnCount };
enum TQuarantineColumn {
    QuarantineFrom,
    QuarantineSubject,
    QuarantineSize,
    QuarantineSent,
    QuarantineDeleteAt,
    QuarantineAccount,
    QuarantineColumnCount
};

// The role that gives a cell's sort key where its text does not carry it
// (the inbox size: the byte count).
inline constexpr int kSortKeyRole = Qt::UserRole + 1;

// A date-time as both lists show it (the form the Mail check gives the inbox
// records' date texts), and such a text read back: nullopt when it cannot be.
std::string DateTimeText(TDateTime value);
std::optional<TDateTime> ReadDateTimeText(const std::string& text);

class TInboxModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TInboxModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void AddRow(const TInboxRow& row);
    // Removes the first row of that id and account; false when none.
    bool RemoveRow(const std::string& id, const std::string& account);
    int RowOf(const std::string& id, const std::string& account) const;
    const TInboxRow& Row(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    int Count() const { return static_cast<int>(rows_.size()); }

private:
    std::vector<TInboxRow> rows_;
};

class TQuarantineModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using TDeleteAt = std::function<TDateTime(const TTrashRow&)>;
    explicit TQuarantineModel(TDeleteAt deleteAt, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The rows of one batch go in at once: the view re-sorts once.
    void AddRows(const std::vector<TTrashRow>& rows);
    bool RemoveId(int id);
    int RowOfId(int id) const;
    // The "Delete at" of these rows is read again.
    void RefreshDeleteAt(const std::vector<int>& ids);
    const TTrashRow& Row(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    int Count() const { return static_cast<int>(rows_.size()); }

private:
    TDeleteAt deleteAt_;
    std::vector<TTrashRow> rows_;
};

} // namespace bm
