#pragma once
// The addresses of an account that has more than one, and which of them
// answers an unknown sender when the message does not say to which it was
// sent. Edits a copy of the outgoing settings; OK writes the copy.
//
// Threads: main thread.

#include "config/acctU.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace bm {

class TMultiEmailAddressesForm : public QDialog {
    Q_OBJECT
public:
    // copy must outlive the dialog; it changes only on OK.
    TMultiEmailAddressesForm(TOutgoingValues& copy, QWidget* parent = nullptr);

    // The enabling rules, from the controls' state (also run on every change).
    void Enabler();

private:
    void MultipleToggled(bool on);
    void AddClick();
    void ReplaceClick();
    void DeleteClick();
    void Select(int row);
    void RefillChoices();
    std::vector<std::string> Addresses() const;
    void OKBtnClick();

    TOutgoingValues& copy_;
    QCheckBox* multiple_ = nullptr;
    QGroupBox* group_ = nullptr;
    QLineEdit* address_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* replace_ = nullptr;
    QPushButton* delete_ = nullptr;
    QListWidget* list_ = nullptr;
    QRadioButton* ask_ = nullptr;
    QRadioButton* assume_ = nullptr;
    QRadioButton* pass_ = nullptr;
    QComboBox* choices_ = nullptr;
};

} // namespace bm
