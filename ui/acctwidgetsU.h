#pragma once
// What the account dialogs share in building their widgets: names for tests
// and screen readers, labels bound to their fields, the OK and Cancel row,
// and the conversion of text at the widget boundary.
//
// Threads: main thread.

#include "core/pwdcrypt.h"
#include "ui/desktopU.h"
#include "ui/widgetsU.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <string>

namespace bm::acctui {


inline QLabel* Text(const char* name, const QString& text, QWidget* parent = nullptr)
{
    auto* label = Named(new QLabel(text, parent), name, text);
    label->setWordWrap(true);
    return label;
}

// A field with the label that names it (its accelerator focuses the field).
inline QLineEdit* Field(const char* name, QLabel*& label, const char* labelName, const QString& caption)
{
    auto* edit = Named(new QLineEdit, name, caption);
    label = Named(new QLabel(caption), labelName, caption);
    label->setBuddy(edit);
    return edit;
}

// A masked password field that holds no more than can be stored.
inline QLineEdit* PasswordField(const char* name, QLabel*& label, const char* labelName, const QString& caption)
{
    QLineEdit* edit = Field(name, label, labelName, caption);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(static_cast<int>(MaxPasswordLength));
    return edit;
}

inline QCheckBox* Check(const char* name, const QString& caption)
{
    return Named(new QCheckBox(caption), name, caption);
}

inline QPushButton* Button(const char* name, const QString& caption)
{
    auto* button = Named(new QPushButton(caption), name, caption);
    button->setAutoDefault(false);
    return button;
}

// A button alone at the right of its row, running slot of dialog.
template <class Dialog, class Slot>
QHBoxLayout* RightAligned(QPushButton* button, Dialog* dialog, Slot slot)
{
    QObject::connect(button, &QPushButton::clicked, dialog, slot);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    return row;
}

// The first rows of an advanced server page: the port with its "&Use
// default" button, then the SSL check box, filled from the working copy.
struct TPortRows {
    QLineEdit* Port;
    QPushButton* UseDefault;
    QCheckBox* Ssl;
};

inline TPortRows AddPortRows(QGridLayout* grid, int port, bool ssl)
{
    QLabel* portLbl = nullptr;
    TPortRows rows{Field("PortEdit", portLbl, "PortLbl", "Server &port number"), Button("UseDefaultBtn", "&Use default"),
                   Check("SSLCB", " This server requires a secure connection (&SSL)")};
    rows.Port->setText(QString::number(port));
    grid->addWidget(portLbl, 0, 0);
    grid->addWidget(rows.Port, 0, 1);
    grid->addWidget(rows.UseDefault, 0, 2);
    rows.Ssl->setChecked(ssl);
    grid->addWidget(rows.Ssl, 1, 0, 1, 3);
    return rows;
}

// OK (the default: Enter presses it) and Cancel at the right, and "&Help"
// opening helpTopic when one is given; Escape cancels through QDialog.
// okSlot runs the dialog's own OK test.
template <class Dialog, class Slot>
QHBoxLayout* OkCancelRow(Dialog* dialog, Slot okSlot, QPushButton** okOut = nullptr, const char* helpTopic = nullptr)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = Named(new QPushButton("OK"), "OKBtn", "OK");
    ok->setDefault(true);
    auto* cancel = Named(new QPushButton("Cancel"), "CancelBtn", "Cancel");
    cancel->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, dialog, okSlot);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    if (helpTopic) {
        auto* help = Named(new QPushButton("&Help"), "HelpBtn", "Help");
        help->setAutoDefault(false);
        ConnectHelpButton(help, helpTopic);
        row->addWidget(help);
    }
    if (okOut)
        *okOut = ok;
    return row;
}

// A port text: a whole number from 1 to 65535, else 0.
inline int PortOf(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

inline constexpr const char* kInvalidPort = "The port you've specified is invalid!";

} // namespace bm::acctui
