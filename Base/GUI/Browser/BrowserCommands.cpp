/*
 * Holds the table of the browser's commands and turns it into engine controls. The small constexpr
 * builders fill in the parts that commands of one shape share, and registerBrowserControls walks
 * the finished table once, creating a control for each row. It then goes back to some of those
 * controls by id to add a link, value labels and mapping restrictions, so creation has to come
 * first. The lookups by id and by application command number are plain searches through constant
 * arrays and change nothing.
 */
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserShortCutsForm.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace BrowserCommands {

namespace {

// Fills in kind 1, the range 0 to 1 and a single channel. A command is listened to unless its row
// passes false, as Tree Play does.
constexpr Command trigger(int32_t id, const char16_t* name, bool listens = true)
{
    return Command{id, name, 1, 0, 1, 1, listens};
}
// Differs from trigger only in having 4 channels, so that the channel can name the deck.
constexpr Command perDeck(int32_t id, const char16_t* name) { return Command{id, name, 1, 0, 1, 4, true}; }
// The range is given per command because it differs: -128 to 128 for moving by rows, -1 to 1 for
// pages, -1 to 2 for expand/collapse. The default of 0 is not stored here but passed at
// registration.
constexpr Command step(int32_t id, const char16_t* name, int32_t minimum, int32_t maximum)
{
    return Command{id, name, 3, minimum, maximum, 1, true};
}

// Listed one by one because the numbers have gaps: 13012 is followed by 13014, so a range test
// would also accept 13013. A new kApp number must be added here too, or
// isBrowserApplicationCommand returns false for it.
constexpr int32_t kApplicationCommands[] = {
    kAppTreeAddAsTracks,   kAppImportMusicFolders,    kAppExportList,           kAppPrintList,
    kAppCheckCollection,   kAppRelocateSelected,      kAppRelocateAll,          kAppConsolidate,
    kAppCreatePlaylist,    kAppRenamePlaylist,        kAppImportCollection,     kAppDeleteSelected,
    kAppClearList,         kAppDeletePlaylist,        kAppCheckList,            kAppTreeAddAsOneShots,
    kAppTreeAddAsLoops,    kAppSearchInPlaylists,     kAppShowInExplorer,       kAppAnalyzeSelected,
    kAppAnalyzeAll,        kAppEditFolderEntries,     kAppEditSelected,         kAppEditAll,
    kAppImportCover,       kAppDeleteCover,           kAppCreatePlaylistFolder, kAppDeletePlaylistFolder,
    kAppDeleteFromCollection, kAppImportPlaylist,     kAppImportPlaylistDirectory, kAppRestoreAutoGainSelected,
    kAppRestoreAutoGainAll, kAppCreateDynamicPlaylist,
};

} // namespace

// The row order is the registration order. The size is part of the type and is repeated in the
// header's declaration: one row too many does not compile, but one too few does, and leaves a
// zeroed row with id 0 and a null name that would still be registered. Change the size in both
// places along with the rows. Names need not be unique (two rows are called Check Consistency), so
// tell commands apart by id.
const std::array<Command, 72> kCommands = {{
    trigger(kCheckConsistencyAll, u"Check Consistency"),
    trigger(kCheckConsistencyList, u"Check Consistency"),
    perDeck(kLoadSelected, u"Load Selected"),
    trigger(kListDelete, u"List Delete"),
    trigger(kListDeleteFromCollection, u"List Delete From Collection"),
    trigger(kListResetPlayedState, u"List Reset Played-State"),
    trigger(kListAnalyze, u"List Analyze"),
    trigger(kListRestoreAutoGain, u"List Restore AutoGain"),
    trigger(kListDetectBpm, u"List Detect BPM"),
    trigger(kBpmLock, u"BPM Lock"),
    trigger(kBpmUnlock, u"BPM Unlock"),
    trigger(kListEdit, u"List Edit"),
    trigger(kListImportCover, u"List Import Cover"),
    trigger(kListDeleteCover, u"List Delete Cover"),
    trigger(kListRelocate, u"List Relocate"),
    trigger(kListAddAsTrack, u"List Add as Track To Collection"),
    trigger(kListAddAsOneShot, u"List Add as One-Shot Sample To Collection"),
    trigger(kListAddAsLoop, u"List Add as Loop To Collection"),
    trigger(kListSetToTrack, u"List Set to Track"),
    trigger(kListSetToOneShot, u"List Set to One-Shot Sample"),
    trigger(kListSetToLoop, u"List Set to Looped Sample"),
    trigger(kListShowInCollection, u"List Show In Collection"),
    trigger(kRefreshITunes, u"Refresh ITunes"),
    trigger(kRefreshExplorerFolder, u"Refresh Explorer Folder Content"),
    trigger(kListSearchInPlaylists, u"List Search in Playlists"),
    trigger(kListShowInExplorer, u"List Show In Explorer"),
    trigger(kListClear, u"List Clear"),
    step(kListSelectUpDown, u"List Select Up/Down", -128, 128),
    step(kListSelectPage, u"List Select Page Up/Down", -1, 1),
    step(kListSelectTopBottom, u"List Select Top/Bottom", -1, 1),
    step(kListSelectExtendUpDown, u"List Select Extend Up/Down", -128, 128),
    step(kListSelectExtendPage, u"List Select Extend Page Up/Down", -1, 1),
    step(kListSelectExtendTopBottom, u"List Select Extend Top/Bottom", -1, 1),
    trigger(kListSelectAll, u"List Select All"),
    trigger(kListConsolidate, u"List Consolidate"),
    trigger(kSearch, u"Search"),
    trigger(kSearchClear, u"Search Clear"),
    trigger(kTreeDelete, u"Tree Delete"),
    trigger(kTreeResetPlayedState, u"Tree Reset Played-State"),
    trigger(kTreeAnalyze, u"Tree Analyze"),
    trigger(kTreeRestoreAutoGain, u"Tree Restore AutoGain"),
    trigger(kTreeEdit, u"Tree Edit"),
    trigger(kTreeRelocate, u"Tree Relocate"),
    trigger(kTreeAddAsTrack, u"Tree Add as Track To Collection"),
    trigger(kTreeAddAsOneShot, u"Tree Add as One-Shot Sample To Collection"),
    trigger(kTreeAddAsLoop, u"Tree Add as Loop To Collection"),
    trigger(kTreeImportCurrentPlaylist, u"Tree Import Current Playlist"),
    trigger(kTreeImportPlaylist, u"Tree Import Playlist"),
    trigger(kTreeImportPlaylistDirectory, u"Tree Import Playlist Directory"),
    trigger(kTreeImportMusicFolders, u"Tree Import Music Folders"),
    trigger(kTreeImportCollection, u"Tree Import Collection"),
    trigger(kTreeExport, u"Tree Export"),
    trigger(kTreeExportPrintable, u"Tree Export Printable"),
    trigger(kTreeRename, u"Tree Rename Playlist or Folder"),
    trigger(kTreeCreatePlaylist, u"Tree Create Playlist"),
    trigger(kTreeDeletePlaylist, u"Tree Delete Playlist"),
    trigger(kTreeCreateDynamicPlaylist, u"Tree Create Dynamic Playlist"),
    trigger(kTreeCreatePlaylistFolder, u"Tree Create Playlist Folder"),
    trigger(kTreeDeletePlaylistFolder, u"Tree Delete Playlist Folder"),
    trigger(kTreeLoadMix, u"Tree Load Mix"),
    trigger(kTreePlay, u"Tree Play", false),
    trigger(kJumpToCurrentTrack, u"Jump To Current Track"),
    step(kTreeSelectUpDown, u"Tree Select Up/Down", -1, 1),
    step(kTreeSelectExpandCollapse, u"Tree Select Expand/Collapse", -1, 2),
    trigger(kEditLastRecorded, u"Edit Last Recorded Track"),
    trigger(kDeleteLastRecorded, u"Delete Last Recorded Track"),
    trigger(kAddFolderToMusicFolders, u"Add Folder To Music Folders"),
    trigger(kPreparationList, u"Preparation List"),
    trigger(kAppendToPreparationList, u"Append To Preparation List"),
    trigger(kAddAsNextToPreparationList, u"Add As Next To Preparation List"),
    trigger(kRemoveDuplicates, u"Remove Duplicates from Playlist"),
    perDeck(kLoadLastRecording, u"Load Last Recording"),
}};

bool isBrowserApplicationCommand(int32_t number)
{
    // std::find returns the end of the array when nothing matches, so any other result means the
    // number is listed.
    return std::find(std::begin(kApplicationCommands), std::end(kApplicationCommands), number) !=
           std::end(kApplicationCommands);
}

const Command* find(int32_t id)
{
    // A linear scan that returns the first match. The pointer refers into kCommands itself, so it
    // stays valid and must not be freed.
    for (const Command& c : kCommands)
        if (c.id == id) return &c;
    return nullptr;
}

// The recorder's control should be in the table before this runs: the link is tried once, and is
// silently skipped when either control is absent. The labels and mode flags are also set through a
// lookup by id, so they reach a control that was already there before this call.
size_t registerBrowserControls(ControlManager& controls)
{
    size_t made = 0;
    for (const Command& c : kCommands) {
        Control* control = nullptr;
        // Triggers are made from their kind alone, so the minimum and maximum in their rows are
        // not passed on. Any other kind takes the second branch, which hands over the row's range
        // and a default of 0.
        if (c.kind == 1)
            control = controls.addControlByKind(ControlManager::kUIList, c.name, c.id, c.channels, 1);
        else
            control = controls.addControl(ControlManager::kUIList, c.name, c.id, c.channels, 3,
                                          ControlValue::fromInt(c.minimum), ControlValue::fromInt(c.maximum),
                                          ControlValue::fromInt(0));
        // Only controls created by this call count: if 2 of the 72 ids were already taken, the
        // result is 70.
        if (control) ++made;
    }
    // The recorder's state is dispatched first, so a recording that just
    // ended is in the recordings list when the command is handled.
    if (Control* last = controls.control(kLoadLastRecording))
        if (Control* recorder = controls.control(kAudioRecorderOn)) last->addLink(recorder);

    // Does nothing for an id without a control, so the calls below need no check of their own. The
    // key is the control value that the text stands for.
    const auto label = [&controls](int32_t id, std::initializer_list<std::pair<int32_t, const char16_t*>> labels) {
        Control* c = controls.control(id);
        if (!c) return;
        for (const auto& [key, text] : labels) c->setLabel(key, text);
    };
    label(kTreeSelectExpandCollapse, {{-1, u"Collapse"}, {0, u"---"}, {1, u"Expand"}, {2, u"Collapse/Expand"}});
    // The row-wise commands accept -128 to 128, but only -1, 0 and 1 are given a text here; a step
    // of 5, for example, gets none.
    for (int32_t id : {kListSelectExtendPage, kListSelectExtendUpDown, kListSelectPage, kListSelectUpDown,
                       kTreeSelectUpDown})
        label(id, {{-1, u"Up"}, {0, u"---"}, {1, u"Down"}});
    for (int32_t id : {kListSelectExtendTopBottom, kListSelectTopBottom})
        label(id, {{-1, u"Top"}, {0, u"---"}, {1, u"Bottom"}});
    // Holding, stepping or resetting an expand/collapse means nothing: a
    // mapping sends the action it names.
    if (Control* c = controls.control(kTreeSelectExpandCollapse))
        for (uint32_t mode : {InteractionHold, InteractionInc, InteractionDec, InteractionReset}) c->setFlag(mode, false);
    // The mixer's preview deck sets it; the browser's owner loads.
    controls.addControlByKind(ControlManager::kUIList, u"Preview Load Selected", kPreviewLoadSelected, 1, 1);
    // The favourites' two controls, for mappings made before the bar is.
    BrowserShortCutsForm::registerControls(controls);
    // The preview trigger and the favourites' controls are not part of this count, so 72 means
    // that every row of kCommands was newly registered.
    return made;
}

} // namespace BrowserCommands
