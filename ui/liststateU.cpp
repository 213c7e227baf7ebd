/*
 * Restores and saves the main window's look: the column widths and sort of the inbox and
 * quarantine lists, and the window geometry. Load applies, for each list, the older state (the
 * ".hdr" file, or if that fails the older registry key) and then the newer "State\Lists" value.
 * Because the newer value is applied last, it overrides the older one wherever it is present. Save
 * writes only the newer values, and DeleteOlderState removes the older files and keys. Layouts
 * move in and out of views through CaptureListLayout and ApplyListLayout, and FitListLayout
 * matches a stored layout to the view's present columns.
 */
#include "ui/liststateU.h"

#include "core/streamU.h"
#include "platform/atomicfile.h"

#include <QByteArray>
#include <QHeaderView>
#include <QTreeView>
#include <QWidget>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bm {

namespace {

const char* const kInboxFile = "inbox.hdr";
const char* const kQuarantineFile = "quarantine.hdr";
const char* const kInboxOlderKey = "TrashLV";
const char* const kQuarantineOlderKey = "QuarantineLV";

// Skips count 32-bit integers.
void SkipInts(TByteReader& r, int count)
{
    // Each integer takes 4 bytes, so a count of 12 skips 48 bytes. The multiplication is done in
    // size_t.
    r.ReadRaw(static_cast<std::size_t>(count) * 4);
}

// A count read from a file: never negative, never more than what is left.
int Count(TByteReader& r, std::size_t unit)
{
    // The unit is the byte size of one counted element, so the check rejects any count whose data
    // cannot fit in what is left. With 10 bytes left and unit 2, at most 5 passes. Dividing
    // Remaining, rather than multiplying n, keeps the test free of overflow.
    const std::int32_t n = ReadInt32(r);
    if (n < 0 || static_cast<std::size_t>(n) > r.Remaining() / unit)
        throw TStreamError("bad count");
    return n;
}

std::optional<std::string> ReadFile(const std::filesystem::path& file)
{
    // A missing or unopenable file gives nullopt, which ReadOlderListFile passes on so that Load
    // falls back to the registry.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points the settings at the product key under the current user and returns them. This lets the
// call sit inside the constructor's member initializers.
RegistrySettings& ProductKey(RegistrySettings& settings)
{
    UseProductKey(settings, TRegRoot::CurrentUser);
    return settings;
}

void Apply(QTreeView& view, const std::optional<TListLayout>& stored)
{
    if (stored)
        ApplyListLayout(view, *stored);
}

} // namespace

std::optional<TListLayout> ReadOlderListFile(const std::filesystem::path& file)
{
    const std::optional<std::string> bytes = ReadFile(file);
    if (!bytes)
        return std::nullopt;
    // A TStreamError anywhere in the parse, such as a bad count, ends in nullopt rather than a
    // partial layout.
    try {
        TByteReader r(*bytes);
        SkipInts(r, 2);
        const int columns = Count(r, 4);
        TListLayout layout;
        for (int i = 0; i < columns; ++i) {
            // Each column holds two length-prefixed texts with lengths in 2-byte units, then its
            // width, then twelve more integers. Only the width is kept.
            for (int text = 0; text < 2; ++text)
                r.ReadRaw(static_cast<std::size_t>(Count(r, 2)) * 2); // UTF-16 texts
            layout.Widths.push_back(ReadInt32(r));
            SkipInts(r, 12);
        }
        // After the columns come one integer per column, seven more, a block counted in bytes and
        // three integers, all skipped to reach the sort column.
        SkipInts(r, columns);
        SkipInts(r, 7);
        r.ReadRaw(static_cast<std::size_t>(Count(r, 1)));
        SkipInts(r, 3);
        layout.SortColumn = ReadInt32(r);
        // Only the low byte of the direction integer counts, and zero means ascending. So 0x100
        // reads as ascending and 1 as descending.
        layout.Ascending = (ReadInt32(r) & 0xFF) == 0;
        return layout;
    } catch (const TStreamError&) {
        return std::nullopt;
    }
}

std::optional<TListLayout> ReadOlderListKey(RegistrySettings& settings, const std::string& name)
{
    TRegistryStore& store = settings.Store();
    const std::string columns = settings.KeyPath("State\\" + name + "\\Columns");
    const std::string sort = settings.KeyPath("State\\" + name + "\\Sort");
    if (!store.KeyExists(settings.Hive(), columns) || !store.KeyExists(settings.Hive(), sort))
        return std::nullopt;
    TListLayout layout;
    // "Sizes" is a comma-separated list: "120,80,200" gives widths 120, 80 and 200. A missing
    // value gives no widths, and any part stoi rejects, such as the empty part in "120,,80", drops
    // the whole layout.
    std::stringstream sizes(store.ReadString(settings.Hive(), columns, "Sizes").value_or(""));
    for (std::string width; std::getline(sizes, width, ',');) {
        try {
            layout.Widths.push_back(std::stoi(width));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    try {
        // Unlike the widths, a missing or unreadable SortCol falls back to column 0 instead of
        // failing.
        layout.SortColumn = std::stoi(store.ReadString(settings.Hive(), sort, "SortCol").value_or("0"));
    } catch (const std::exception&) {
        layout.SortColumn = 0;
    }
    // Only the exact string "1" means ascending; a missing value or anything else means
    // descending.
    layout.Ascending = store.ReadString(settings.Hive(), sort, "Ascending").value_or("") == "1";
    return layout;
}

TListLayout CaptureListLayout(const QTreeView& view)
{
    TListLayout layout;
    const QHeaderView& header = *view.header();
    for (int i = 0; i < header.count(); ++i)
        layout.Widths.push_back(header.sectionSize(i));
    layout.SortColumn = header.sortIndicatorSection();
    layout.Ascending = header.sortIndicatorOrder() == Qt::AscendingOrder;
    return layout;
}

void ApplyListLayout(QTreeView& view, const TListLayout& stored)
{
    // The present layout is passed along so that FitListLayout can match the stored widths to the
    // view's actual columns.
    const TListLayout fitted = FitListLayout(stored, CaptureListLayout(view));
    // Widths of zero or less are skipped, which leaves those columns at their present size.
    for (int i = 0; i < static_cast<int>(fitted.Widths.size()); ++i)
        if (fitted.Widths[static_cast<std::size_t>(i)] > 0)
            view.header()->resizeSection(i, fitted.Widths[static_cast<std::size_t>(i)]);
    // sortByColumn both sorts the view and sets the header's sort indicator, so a later
    // CaptureListLayout reads back this column and direction.
    view.sortByColumn(fitted.SortColumn, fitted.Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// ProductKey must act on settings_ before either setting is built from it. This relies on
// settings_ being declared before inbox_ and quarantine_.
TListStateStore::TListStateStore(TRegistryStore& store, std::filesystem::path dataFolder)
    : settings_(&store)
    , dataFolder_(std::move(dataFolder))
    , inbox_(ProductKey(settings_), "State\\Lists", "Inbox")
    , quarantine_(settings_, "State\\Lists", "Quarantine")
{
}

TListStateStore::~TListStateStore() = default;

void TListStateStore::Load(QTreeView& inbox, QTreeView& quarantine)
{
    const std::pair<QTreeView*, std::pair<const char*, const char*>> older[] = {
        {&inbox, {kInboxFile, kInboxOlderKey}}, {&quarantine, {kQuarantineFile, kQuarantineOlderKey}}};
    for (const auto& [view, names] : older) {
        // The registry key is read only when the file is missing or cannot be parsed.
        std::optional<TListLayout> layout = ReadOlderListFile(dataFolder_ / names.first);
        if (!layout)
            layout = ReadOlderListKey(settings_, names.second);
        Apply(*view, layout);
    }
    // Applied after the older state, so where a newer value is present it overrides the older
    // widths and sort.
    Apply(inbox, DecodeListLayout(inbox_.Get()));
    Apply(quarantine, DecodeListLayout(quarantine_.Get()));
}

void TListStateStore::Save(const QTreeView& inbox, const QTreeView& quarantine)
{
    inbox_.Set(EncodeListLayout(CaptureListLayout(inbox)));
    quarantine_.Set(EncodeListLayout(CaptureListLayout(quarantine)));
}

void TListStateStore::DeleteOlderState()
{
    // The error_code overloads do not throw, so a file that is already gone is passed over.
    std::error_code ignored;
    for (const char* file : {kInboxFile, kQuarantineFile})
        std::filesystem::remove(dataFolder_ / file, ignored);
    for (const char* key : {kInboxOlderKey, kQuarantineOlderKey})
        settings_.Store().DeleteKey(settings_.Hive(), settings_.KeyPath(std::string("State\\") + key));
}

void SaveWindowPlacement(TRegistryStore& store, const QWidget& window)
{
    RegistrySettings settings(&store);
    TBinarySetting placement(ProductKey(settings), "State\\TMainForm", "Placement");
    const QByteArray geometry = window.saveGeometry();
    // The geometry bytes are copied with an explicit size, because they can contain zero bytes.
    placement.Set(std::string(geometry.constData(), static_cast<std::size_t>(geometry.size())));
}

bool RestoreWindowPlacement(TRegistryStore& store, QWidget& window)
{
    RegistrySettings settings(&store);
    TBinarySetting placement(ProductKey(settings), "State\\TMainForm", "Placement");
    const std::string bytes = placement.Get();
    // An empty value means nothing was stored, and restoreGeometry is then not called.
    if (bytes.empty())
        return false;
    // restoreGeometry moves a window that would land off every screen back
    // onto one.
    return window.restoreGeometry(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace bm
