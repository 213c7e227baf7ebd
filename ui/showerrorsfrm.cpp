/*
 * Turns waiting errors into display rows and shows them in a non-modal list window. ErrorRowsOf
 * splits each message at CR LF and passes each line through WrapToWidth, which keeps cutting the
 * rest at CutPosition until what remains fits. Only the first row of an error carries its time and
 * account. TErrorRowsModel holds those rows and only grows through Append. TShowErrorsForm sizes
 * its columns from the list's font, measures text in that font, and appends rows in
 * AddWaitingErrors. ShowErrors creates the window into its QPointer only when that pointer is
 * null, so a window that was closed and deleted is built again on the next call.
 */
#include "ui/showerrorsfrm.h"

#include "core/commonsU.h"
#include "core/datetimeU.h"
#include "ui/iconsU.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace bm {

namespace {

bool IsBreak(char c)
{
    // The break characters after which a line may be cut.
    return c == ' ' || c == ',' || c == '.' || c == ':';
}

bool IsContinuation(char c)
{
    // True for a UTF-8 continuation byte (10xxxxxx), so a cut is never placed inside a multi-byte
    // character.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes of the first piece of text (which is wider than maxWidth): after the
// last break character at which it fits, else the longest run of whole
// characters that fits, at least one character.
std::string::size_type CutPosition(const std::string& text, int maxWidth, const TTextWidth& width)
{
    // Both hold a byte count just after a whole character; 0 means no such place has been found
    // yet.
    std::string::size_type lastBreak = 0;
    std::string::size_type lastChar = 0;
    for (std::string::size_type end = 1; end <= text.size(); ++end) {
        // Only ends at a character boundary are tried: a continuation byte at end means end sits
        // inside a sequence.
        if (end < text.size() && IsContinuation(text[end]))
            continue;
        // A space cut leaves the space out of the piece; punctuation stays.
        const char c = text[end - 1];
        const std::string::size_type piece = c == ' ' ? end - 1 : end;
        if (width(std::string_view(text).substr(0, piece)) > maxWidth)
            break; // every longer piece is wider still
        lastChar = end;
        // A break only counts when the text before it is not blank, so a leading space or a lone
        // comma never yields an empty piece.
        if (IsBreak(c) && !TrimText(std::string_view(text).substr(0, piece)).empty())
            lastBreak = end;
    }
    // Example with one unit per byte and maxWidth 10: for "abc def ghijk" the space at end 8 fits
    // (piece 7), end 11 is too wide, so 8 is returned and the pieces become "abc def" and "ghijk".
    if (lastBreak > 0)
        return lastBreak;
    if (lastChar > 0)
        return lastChar;
    // Not even the first character fits: it is taken anyway with its continuation bytes, so every
    // call advances and the wrapping loop ends.
    std::string::size_type one = 1;
    while (one < text.size() && IsContinuation(text[one]))
        ++one;
    return one;
}

} // namespace

std::vector<std::string> WrapToWidth(const std::string& line, int maxWidth, const TTextWidth& width)
{
    std::vector<std::string> pieces;
    std::string rest = line;
    // Each round takes at least one character off rest, so the loop ends; a rest left empty by
    // trimming adds no piece.
    while (!rest.empty() && width(rest) > maxWidth) {
        const std::string::size_type cut = CutPosition(rest, maxWidth, width);
        pieces.push_back(TrimText(std::string_view(rest).substr(0, cut)));
        rest = TrimText(std::string_view(rest).substr(cut));
        if (rest.empty())
            return pieces;
    }
    // Either the last part that fits, or the whole line when it fitted from the start; an empty
    // line still yields one empty piece and therefore one row.
    pieces.push_back(rest);
    return pieces;
}

std::vector<TErrorRow> ErrorRowsOf(const std::vector<TError>& errors, int maxWidth, const TTextWidth& width)
{
    std::vector<TErrorRow> rows;
    for (const TError& error : errors) {
        // Stays true until the error's first row is made, whichever line or piece that row comes
        // from.
        bool first = true;
        std::string::size_type start = 0;
        for (;;) {
            const std::string::size_type crlf = error.Message.find("\r\n", start);
            // With no CR LF left, the length is npos and substr takes the rest of the message.
            const std::string line = error.Message.substr(start, crlf == std::string::npos ? crlf : crlf - start);
            for (std::string& piece : WrapToWidth(line, maxWidth, width)) {
                TErrorRow row;
                if (first) {
                    row.Time = FormatDateTimeText(kDisplayDateTimeFormat, error.Time);
                    row.Account = error.Account;
                    first = false;
                }
                row.Message = std::move(piece);
                rows.push_back(std::move(row));
            }
            if (crlf == std::string::npos)
                break;
            // Skips both bytes of CR LF; a message ending in CR LF gives one more empty line and
            // so one more row.
            start = crlf + 2;
        }
    }
    return rows;
}

// --- Model -------------------------------------------------------------------

int TErrorRowsModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TErrorRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TErrorRowsModel::data(const QModelIndex& index, int role) const
{
    // Tooltips show the same text as the cell, so a piece that the column shows cut short can
    // still be read in full.
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const TErrorRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case TimeCol:
        return QString::fromStdString(row.Time);
    case AccountCol:
        return QString::fromStdString(row.Account);
    case MessageCol:
        return QString::fromStdString(row.Message);
    default:
        return {};
    }
}

QVariant TErrorRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[ColumnCount] = {"Time", "Account", "Message"};
    // Sections outside the three columns get an empty header.
    return section >= 0 && section < ColumnCount ? QString(titles[section]) : QVariant();
}

void TErrorRowsModel::Append(const std::vector<TErrorRow>& rows)
{
    // An empty batch sends views no insert notification at all.
    if (rows.empty())
        return;
    const int first = rowCount();
    // Views are told the new row range before the vector grows and are told again afterwards, so
    // they never read rows they have not been announced.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    endInsertRows();
}

// --- Window --------------------------------------------------------------------

TShowErrorsForm::TShowErrorsForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("ShowErrorsForm");
    // The window is freed on close, which also resets the QPointer that ShowErrors holds to null.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    const QString title = QString::fromStdString(GetProductName() + " - Errors");
    setWindowTitle(title);
    setAccessibleName(title);
    setWindowIcon(AppIcon());

    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel("The following error(s) has occured:", this);
    caption->setObjectName("CaptionLbl");
    caption->setAccessibleName(caption->text());
    layout->addWidget(caption);

    list_ = new QTreeView(this);
    list_->setObjectName("ErrorsLV");
    list_->setAccessibleName("Errors");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setModel(&model_);
    caption->setBuddy(list_);
    layout->addWidget(list_, 1);
    // Must run after list_ exists; it also sets plannedMessageWidth_, which MessageWrapWidth uses
    // until the window is visible.
    BuildColumns();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKBtn");
    ok->setAccessibleName("OK");
    ok->setDefault(true);
    // close() rather than accept(), so the close goes through WA_DeleteOnClose and deletes the
    // window.
    connect(ok, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

// Column widths follow the font, so nothing is cut at large sizes: the time
// column fits a full date-time, the message column about 64 characters.
void TShowErrorsForm::BuildColumns()
{
    const QFontMetrics fm(list_->font());
    // Three average characters of padding are added to each column.
    const int pad = 3 * fm.averageCharWidth();
    QHeaderView* header = list_->header();
    header->setStretchLastSection(true);
    header->resizeSection(TErrorRowsModel::TimeCol, fm.horizontalAdvance("88/88/8888 88:88:88") + pad);
    header->resizeSection(TErrorRowsModel::AccountCol, 16 * fm.averageCharWidth() + pad);
    plannedMessageWidth_ = 64 * fm.averageCharWidth() + pad;
    header->resizeSection(TErrorRowsModel::MessageCol, plannedMessageWidth_);
    int total = 0;
    for (int c = 0; c < TErrorRowsModel::ColumnCount; ++c)
        total += header->sectionSize(c);
    // The list's minimum width is all sections plus the scroll bar and both frame edges, capped at
    // 90% of the primary screen's available width.
    total += list_->verticalScrollBar()->sizeHint().width() + 2 * list_->frameWidth();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        total = std::min(total, screen->availableGeometry().width() * 9 / 10);
    list_->setMinimumWidth(total);
    list_->setMinimumHeight(10 * fm.height());
}

int TShowErrorsForm::TextWidth(std::string_view text) const
{
    // The bytes are read as UTF-8, matching the byte-level character boundaries that WrapToWidth
    // cuts at.
    return QFontMetrics(list_->font()).horizontalAdvance(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

int TShowErrorsForm::MessageWrapWidth() const
{
    // Before the first showing the header has not laid out its sections yet.
    const int column = list_->isVisible() ? list_->header()->sectionSize(TErrorRowsModel::MessageCol)
                                          : plannedMessageWidth_;
    // Example: a 400-pixel column with a 7-pixel average character gives a margin of 22 and a wrap
    // width of 378. The result is at least 1, even for a very narrow column.
    const int margin = 2 * QFontMetrics(list_->font()).averageCharWidth() + 8;
    return std::max(1, column - margin);
}

void TShowErrorsForm::AddWaitingErrors(TErrorList& list)
{
    // TakeAll leaves the list empty, so each waiting error is shown once.
    const std::vector<TError> errors = list.TakeAll();
    const TTextWidth width = [this](std::string_view text) { return TextWidth(text); };
    // Rows are wrapped to the column width at this moment; rows already shown are not wrapped
    // again if the column changes later.
    model_.Append(ErrorRowsOf(errors, MessageWrapWidth(), width));
    if (model_.rowCount() > 0)
        list_->scrollTo(model_.index(model_.rowCount() - 1, 0));
}

TShowErrorsForm* ShowErrors(QPointer<TShowErrorsForm>& holder, QWidget* parent, TErrorList& list)
{
    // The QPointer is null both before the first call and after the window has been closed and
    // deleted.
    if (!holder)
        holder = new TShowErrorsForm(parent);
    holder->AddWaitingErrors(list);
    holder->show();
    holder->raise();
    holder->activateWindow();
    return holder;
}

} // namespace bm
