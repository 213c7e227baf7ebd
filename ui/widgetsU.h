#pragma once
// What every window and dialog shares: text across the widget boundary, and
// the names by which assistive tools (and the tests) find a widget.

#include <QLineEdit>
#include <QString>
#include <string>

namespace bm {

inline QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

inline std::string S(const QString& text)
{
    return text.toStdString();
}

// The field's text without the blanks around it.
inline std::string Trimmed(const QLineEdit* edit)
{
    return edit->text().trimmed().toStdString();
}

// Sets the widget's objectName and its accessible name, which a screen
// reader says: the caption without its accelerator mark and outer blanks.
template <class W>
W* Named(W* widget, const char* name, const QString& accessible)
{
    widget->setObjectName(QString::fromUtf8(name));
    QString spoken = accessible;
    widget->setAccessibleName(spoken.remove(u'&').trimmed());
    return widget;
}

} // namespace bm
