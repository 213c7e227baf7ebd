#pragma once
// The errors window: the errors of Mail checks, dial-up and relaying that
// waited in the error list, one row per line of each message, long lines
// wrapped to the Message column. Not modal, stay-on-top; closing it frees it.
// At most one exists: the main window holds it in a QPointer and goes
// through ShowErrors.
//
// Threads: main thread.

#include "core/errorsU.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QTreeView;

namespace bm {

// The width of a text in the unit of the width limit (pixels in the window).
using TTextWidth = std::function<int(std::string_view)>;

// The pieces of one line no wider than maxWidth. A line that does not fit is
// cut after the last space, comma, full stop or colon at which the first
// piece fits (the space itself is dropped); without such a place, after the
// last character that fits (at least one character, never inside a UTF-8
// sequence). Each piece and the rest are trimmed of blanks; an empty rest
// adds no piece. A line that fits (an empty one too) is the only piece.
std::vector<std::string> WrapToWidth(const std::string& line, int maxWidth, const TTextWidth& width);

// One row of the errors list.
struct TErrorRow {
    std::string Time;
    std::string Account;
    std::string Message;
    bool operator==(const TErrorRow&) const = default;
};

// The rows of the errors in order: the first row of an error carries its time
// (short date and long time) and account; every further line of its message
// (split at CR LF) and every wrapped piece starts a row with empty Time and
// Account.
std::vector<TErrorRow> ErrorRowsOf(const std::vector<TError>& errors, int maxWidth, const TTextWidth& width);

// The list's rows: columns "Time", "Account", "Message"; rows are only
// appended.
class TErrorRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { TimeCol, AccountCol, MessageCol, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Append(const std::vector<TErrorRow>& rows);
    const std::vector<TErrorRow>& Rows() const { return rows_; }

private:
    std::vector<TErrorRow> rows_;
};

class TShowErrorsForm : public QDialog {
    Q_OBJECT
public:
    explicit TShowErrorsForm(QWidget* parent = nullptr);

    // Takes every error of the list (which is empty afterwards) and appends
    // its rows, wrapped to MessageWrapWidth(), then shows the newest row.
    void AddWaitingErrors(TErrorList& list);

    const TErrorRowsModel& Model() const { return model_; }
    // The Message column's width less the margin kept free of text.
    int MessageWrapWidth() const;
    // The width of a text in the list's font.
    int TextWidth(std::string_view text) const;

private:
    void BuildColumns();

    TErrorRowsModel model_;
    QTreeView* list_ = nullptr;
    int plannedMessageWidth_ = 0;
};

// Creates the window into holder when it holds none (parented to parent),
// adds the waiting errors of list, shows it and brings it to the front.
// Returns the window.
TShowErrorsForm* ShowErrors(QPointer<TShowErrorsForm>& holder, QWidget* parent, TErrorList& list);

} // namespace bm
