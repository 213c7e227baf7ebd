/*
 * Builds the search window for the inbox or the quarantine, which differ only in names and
 * wording. Each Find next click becomes a FindNext signal carrying the text and the full-text
 * choice. The window is modeless and deletes itself when closed, so its owner must not use the
 * pointer after it closes.
 */
#include "ui/searchfrm.h"

#include "ui/MsgBoxFr.h"
#include "ui/widgetsU.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace bm {

TSearchForm::TSearchForm(TSearchList list, QWidget* parent) : QDialog(parent), list_(list)
{
    const bool inbox = list == TSearchList::Inbox;
    setObjectName(inbox ? "SearchInboxForm" : "SearchTrashForm");
    setWindowTitle(inbox ? "Search inbox" : "Search quarantine");
    setAccessibleName(windowTitle());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Cancel closes the window, and with this attribute closing also deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    // Wide enough for the hint to wrap into a few lines, in the user's font.
    setMinimumWidth(fontMetrics().averageCharWidth() * 56);
    auto* outer = new QVBoxLayout(this);
    auto* searchRow = new QHBoxLayout;
    searchEdit_ = Named(new QLineEdit(this), "SearchEdit", "Search for");
    auto* searchLbl = Named(new QLabel("&Search for", this), "SearchLbl", "Search for");
    searchLbl->setBuddy(searchEdit_);
    searchRow->addWidget(searchLbl);
    searchRow->addWidget(searchEdit_, 1);
    outer->addLayout(searchRow);

    const QString about = QString("Here you can search for messages in your %1. You can search the from and subject "
                                  "fields of each message. A check in the 'Search full message text' means that you "
                                  "can search the whole message.")
                              .arg(inbox ? "inbox" : "quarantine");
    auto* aboutLbl = Named(new QLabel(about, this), "HintLbl", about);
    aboutLbl->setWordWrap(true);
    outer->addWidget(aboutLbl);
    fullTextCB_ = Named(new QCheckBox("Search full message text", this), "FullTextCB", "Search full message text");
    outer->addWidget(fullTextCB_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* find = Named(new QPushButton("&Find next", this), "FindNextBtn", "Find next");
    // Default button, so Enter in the search field triggers Find next.
    find->setDefault(true);
    auto* cancel = Named(new QPushButton("Cancel", this), "CancelBtn", "Cancel");
    buttons->addWidget(find);
    buttons->addWidget(cancel);
    outer->addLayout(buttons);

    connect(find, &QPushButton::clicked, this, &TSearchForm::FindNextBtnClick);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    searchEdit_->setFocus();
}

void TSearchForm::FindNextBtnClick()
{
    // The text is not trimmed: only a truly empty field is refused, and a text of spaces is passed
    // on as it is.
    const std::string text = searchEdit_->text().toStdString();
    if (text.empty()) {
        ShowMessage(this, "Enter a name, a word or a phrase to search for!", "Error", TMsgIcon::Exclamation,
                    TMsgButtons::Ok);
        return;
    }
    // The window stays open and keeps its text and choice, so the same search can be sent again.
    emit FindNext(text, fullTextCB_->isChecked());
}

} // namespace bm
