#pragma once
// The advanced SMTP settings of an account: the port, TLS, and whether and
// with which user name and password the server is logged in to. Edits a copy
// of the outgoing settings; OK writes the copy.
//
// Threads: main thread.

#include "config/acctU.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace bm {

class TAdvancedSMTPSettingsForm : public QDialog {
    Q_OBJECT
public:
    inline static const int kDefaultPort = 25;

    // copy must outlive the dialog; it changes only when OK passes.
    TAdvancedSMTPSettingsForm(TOutgoingValues& copy, QWidget* parent = nullptr);

private:
    void OKBtnClick();
    void Enabler();

    TOutgoingValues& copy_;
    QLineEdit* port_ = nullptr;
    QPushButton* useDefault_ = nullptr;
    QCheckBox* ssl_ = nullptr;
    QCheckBox* auth_ = nullptr;
    QGroupBox* logon_ = nullptr;
    QRadioButton* same_ = nullptr;
    QRadioButton* own_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
};

} // namespace bm
