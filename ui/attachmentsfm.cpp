/*
 * Puts a paper-clip button with a menu of attachment names beside a message and saves the chosen
 * attachments to disk. SetAttachments stores the names and the message file and rebuilds the menu.
 * Each menu command asks for a folder, reads the message again from its file, and hands the
 * matching parts to SaveInto. The folder chooser is one function shared by every frame,
 * replaceable through SetFolderChooser. The last folder chosen is stored in saveIn_ when one was
 * given, and it becomes the next chooser's start.
 */
#include "ui/attachmentsfm.h"

#include "app/previewsvc.h"
#include "config/regsettingsU.h"
#include "ui/MsgBoxFr.h"
#include "ui/iconsU.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace bm {

namespace {

constexpr const char* kErrorTitle = "Error";

// A function-local static, so it is built on first use and starts empty; an empty chooser means
// the desktop dialog.
TAttachmentsFrame::TFolderChooser& Chooser()
{
    static TAttachmentsFrame::TFolderChooser chooser;
    return chooser;
}

// getExistingDirectory gives an empty string when the user cancels, which becomes nullopt here.
std::optional<std::string> DesktopFolderChooser(QWidget* parent, const std::string& start)
{
    const QString folder = QFileDialog::getExistingDirectory(
        parent, QString::fromUtf8(TAttachmentsFrame::kChooserTitle), QString::fromStdString(start),
        QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return std::nullopt;
    return folder.toStdString();
}

void Warn(QWidget* parent, const std::string& text)
{
    ShowMessage(parent, text, kErrorTitle, TMsgIcon::Exclamation, TMsgButtons::Ok);
}

// A menu caption shows "&" only when doubled.
QString MenuCaption(const std::string& name)
{
    return QString::fromStdString(name).replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

// menu_ is parented to this frame, and button_ gets its parent when the layout takes it.
TAttachmentsFrame::TAttachmentsFrame(TStringSetting* saveIn, QWidget* parent)
    : QWidget(parent)
    , saveIn_(saveIn)
    , button_(new QToolButton)
    , menu_(new QMenu(this))
{
    setObjectName("AttachmentsFrame");
    setAccessibleName(tr("Attachments"));
    button_->setObjectName("AttachmentsBtn");
    button_->setAccessibleName(tr("Attachments"));
    button_->setToolTip(tr("Save the message's attachments"));
    button_->setIcon(ThemeIcon("mail-attachment"));
    button_->setAutoRaise(true);
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setMenu(menu_);
    menu_->setObjectName("AttachmentsMenu");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_);
    // An empty list hides the button and leaves a menu holding only the separator and the save-all
    // entry.
    SetAttachments({}, {});
}

TAttachmentsFrame::TFolderChooser TAttachmentsFrame::SetFolderChooser(TFolderChooser chooser)
{
    // std::exchange installs the new chooser and returns the old one, so a test can restore it
    // afterwards.
    return std::exchange(Chooser(), std::move(chooser));
}

void TAttachmentsFrame::SetAttachments(std::vector<std::string> names, std::filesystem::path file)
{
    names_ = std::move(names);
    file_ = std::move(file);
    button_->setVisible(!names_.empty());
    RebuildMenu();
}

void TAttachmentsFrame::RebuildMenu()
{
    // clear() deletes the actions the menu owns, and their connections go with them, so entries
    // never pile up over repeated calls.
    menu_->clear();
    for (const std::string& name : names_) {
        QAction* entry = menu_->addAction(MenuCaption(name));
        entry->setObjectName("AttachmentAction");
        // The lambda captures the name by value, so it stays valid after names_ is replaced.
        connect(entry, &QAction::triggered, this, [this, name] { SaveAttachment(name); });
    }
    menu_->addSeparator();
    QAction* all = menu_->addAction(tr(kSaveAllCaption));
    all->setObjectName("SaveAttachmentsAction");
    connect(all, &QAction::triggered, this, &TAttachmentsFrame::SaveAllAttachments);
}

std::optional<std::filesystem::path> TAttachmentsFrame::AskFolder()
{
    const std::string start = saveIn_ ? saveIn_->Get() : std::string();
    // The ternary yields a temporary when falling back, and binding it to a const reference keeps
    // it alive for the call.
    const TFolderChooser& chooser = Chooser() ? Chooser() : TFolderChooser(DesktopFolderChooser);
    const std::optional<std::string> folder = chooser(window(), start);
    // An empty answer counts as a cancel, the same as nullopt.
    if (!folder || folder->empty())
        return std::nullopt;
    // The folder is stored before any file is written, so it is remembered even when the saves
    // then fail.
    if (saveIn_) {
        try {
            saveIn_->Set(*folder);
        } catch (const std::exception&) {
            // Only the next chooser's starting place is lost.
        }
    }
    return std::filesystem::path(*folder);
}

std::optional<TMailMessage> TAttachmentsFrame::ReadMessage()
{
    // The message is read from file_ at click time, not kept from SetAttachments, so a file
    // deleted meanwhile is caught here.
    std::optional<TMailMessage> message = ReadAttachmentsOf(file_);
    if (!message)
        Warn(window(), "Unable to open the message. Deleted?");
    return message;
}

void TAttachmentsFrame::SaveAttachment(const std::string& name)
{
    const std::optional<std::filesystem::path> folder = AskFolder();
    if (!folder)
        return;
    const std::optional<TMailMessage> message = ReadMessage();
    if (!message)
        return;
    // Only the first part whose FileName equals the name is saved; a later part with the same name
    // is ignored.
    for (const TMessagePart* part : NamedAttachments(*message))
        if (part->FileName == name) {
            SaveInto(*folder, *part);
            return;
        }
    Warn(window(), "Unable to find attachment " + name);
}

void TAttachmentsFrame::SaveAllAttachments()
{
    const std::optional<std::filesystem::path> folder = AskFolder();
    if (!folder)
        return;
    const std::optional<TMailMessage> message = ReadMessage();
    if (!message)
        return;
    // SaveInto's result is ignored, so a declined overwrite or a failed write moves on to the next
    // part.
    for (const TMessagePart* part : NamedAttachments(*message))
        SaveInto(*folder, *part);
}

bool TAttachmentsFrame::SaveInto(const std::filesystem::path& folder, const TMessagePart& part)
{
    const std::string name = SafeAttachmentName(part.FileName);
    const std::filesystem::path target = folder / name;
    std::error_code ec;
    // symlink_status also counts a dangling link as existing; an error while checking leaves the
    // status as absent, so no question is asked.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
        const TMsgAnswer answer = ShowMessage(window(), "The file " + name + " already exists. Overwrite it?",
                                              "Confirm", TMsgIcon::Question, TMsgButtons::YesNo, TMsgAnswer::No);
        if (answer != TMsgAnswer::Yes)
            return false;
    }
    // The new content replaces the old file in one rename, so a failed write
    // leaves the file the user had.
    try {
        part.SaveContentToFile(target);
    } catch (const std::exception&) {
        Warn(window(), "Unable to save attachment " + name + "\r\n" + "Illegal filename or disk full?");
        return false;
    }
    return true;
}

} // namespace bm
