#pragma once
// The advanced POP3 settings of an account: the port, TLS and secure password
// authentication. Edits a copy of the incoming settings; OK writes the copy.
//
// Threads: main thread.

#include "config/acctU.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace bm {

class TAdvancedPOP3SettingsForm : public QDialog {
    Q_OBJECT
public:
    inline static const int kDefaultPort = 110;

    // copy must outlive the dialog; it changes only when OK passes.
    TAdvancedPOP3SettingsForm(TIncomingValues& copy, QWidget* parent = nullptr);

private:
    void OKBtnClick();

    TIncomingValues& copy_;
    QLineEdit* port_ = nullptr;
    QPushButton* useDefault_ = nullptr;
    QCheckBox* ssl_ = nullptr;
    QCheckBox* spa_ = nullptr;
};

} // namespace bm
