#pragma once
// TAttachmentsFrame: the paper-clip button beside the preview's header and
// its menu: one entry per attachment name, then "&Save attachments". Each
// saves into a folder the user chooses, under a name that cannot leave that
// folder, asking before it replaces a file; every file is written whole or
// not at all.
//
// Threads: main thread.

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QToolButton;

namespace bm {

class TStringSetting;
class TMailMessage;
struct TMessagePart;

class TAttachmentsFrame : public QWidget {
    Q_OBJECT

public:
    // The menu's last entry.
    inline static const char* const kSaveAllCaption = "&Save attachments";
    // The folder chooser's title.
    inline static const char* const kChooserTitle = "Save attachment(s)";

    // Asks for a folder, starting at start ("" for none); nullopt when the
    // user cancels.
    using TFolderChooser = std::function<std::optional<std::string>(QWidget* parent, const std::string& start)>;

    // saveIn: where the last chosen folder is kept (may be null: none kept).
    explicit TAttachmentsFrame(TStringSetting* saveIn, QWidget* parent = nullptr);

    // The names the menu offers and the message file they are saved from; the
    // button shows only when there is a name.
    void SetAttachments(std::vector<std::string> names, std::filesystem::path file);

    // The chooser every frame uses from now on (empty: the desktop's folder
    // dialog); gives back the one it replaced. Tests answer with a folder.
    static TFolderChooser SetFolderChooser(TFolderChooser chooser);

    QToolButton* Button() const { return button_; }
    QMenu* Menu() const { return menu_; }

    // The menu's commands.
    void SaveAttachment(const std::string& name);
    void SaveAllAttachments();

private:
    std::optional<std::filesystem::path> AskFolder();
    // The message of the shown file with its attachments; a message box when
    // it cannot be read (deleted meanwhile).
    std::optional<TMailMessage> ReadMessage();
    // Saves one part into the folder, asking before it replaces a file;
    // false when skipped or failed (after its message).
    bool SaveInto(const std::filesystem::path& folder, const TMessagePart& part);
    void RebuildMenu();

    TStringSetting* saveIn_;
    QToolButton* button_;
    QMenu* menu_;
    std::vector<std::string> names_;
    std::filesystem::path file_;
};

} // namespace bm
