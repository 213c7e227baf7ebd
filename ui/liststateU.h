#pragma once
// What the main window keeps of its look: the two message lists' column
// widths and sort (under "State\Lists", read after the older ".hdr" files
// and "State\TrashLV" / "State\QuarantineLV" registry state, which are
// deleted at every exit), and the window placement under "State\TMainForm".
//
// Threads: main thread.

#include "config/regsettingsU.h"

#include <filesystem>
#include <optional>

class QTreeView;
class QWidget;

namespace bm {

class TRegistryStore;

// The layout of an older ".hdr" file (widths, sort column, direction);
// nullopt for a missing, short or malformed file.
std::optional<TListLayout> ReadOlderListFile(const std::filesystem::path& file);
// The older registry state under "State\<name>" ("Columns" value "Sizes",
// "Sort" values "SortCol" and "Ascending"); nullopt unless both subkeys exist.
std::optional<TListLayout> ReadOlderListKey(RegistrySettings& settings, const std::string& name);

// A view's layout now, and a stored layout applied to it (fitted to its
// columns; the sort indicator follows).
TListLayout CaptureListLayout(const QTreeView& view);
void ApplyListLayout(QTreeView& view, const TListLayout& stored);

class TListStateStore {
public:
    TListStateStore(TRegistryStore& store, std::filesystem::path dataFolder);
    ~TListStateStore();

    // The first showing: the older state of each list, then "State\Lists".
    void Load(QTreeView& inbox, QTreeView& quarantine);
    // The exit: both lists under "State\Lists".
    void Save(const QTreeView& inbox, const QTreeView& quarantine);
    // The exit: the older files and keys go.
    void DeleteOlderState();

private:
    RegistrySettings settings_;
    std::filesystem::path dataFolder_;
    TBinarySetting inbox_;
    TBinarySetting quarantine_;
};

void SaveWindowPlacement(TRegistryStore& store, const QWidget& window);
// False when nothing was stored (or it could not be applied).
bool RestoreWindowPlacement(TRegistryStore& store, QWidget& window);

} // namespace bm
