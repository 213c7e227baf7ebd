#include "ui/iconsU.h"

#include "core/commonsU.h"

#include <QFile>
#include <QString>
#include <mutex>

// The resource is compiled into the static ui library; nothing would pull its
// registration object into the program, so it is registered on first use.
// Q_INIT_RESOURCE must be called outside any namespace.
static void InitIconResource()
{
    Q_INIT_RESOURCE(icons);
}

namespace bm {

namespace {

void EnsureResource()
{
    static std::once_flag once;
    std::call_once(once, InitIconResource);
}

QString BundledPath(const char* name)
{
    if (name[0] == ':')
        return QString::fromUtf8(name);
    return QStringLiteral(":/icons/") + QString::fromUtf8(name) + QStringLiteral(".svg");
}

} // namespace

QIcon ThemeIcon(const char* themeName, const char* fallback)
{
    EnsureResource();
    const char* bundled = fallback ? fallback : themeName;
    QIcon local;
    if (bundled && *bundled && QFile::exists(BundledPath(bundled)))
        local = QIcon(BundledPath(bundled));
    if (!themeName || !*themeName)
        return local;
    return QIcon::fromTheme(QString::fromUtf8(themeName), local);
}

QIcon AppIcon()
{
    // Installed under the program's desktop name; the bundled drawing is the
    // same picture.
    return ThemeIcon(GetApplicationId().c_str(), "brixmoor");
}

const std::vector<std::string>& BundledIconNames()
{
    static const std::vector<std::string> names = {
        "brixmoor",          "mail-receive",       "process-stop",     "internet-mail",
        "mail-message-new",  "mail-reply-sender",  "mail-mark-notjunk", "mail-mark-junk",
        "edit-delete",       "edit-find",          "list-add",         "list-remove",
        "document-edit",     "preferences-system", "help-contents",    "help-about",
        "application-exit",  "contact-new",        "document-import",  "edit-select-all",
        "x-office-address-book", "mail-attachment",
    };
    return names;
}

} // namespace bm
