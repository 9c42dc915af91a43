#pragma once
// The browser's commands: 72 engine controls of the GUI list through which a
// controller button, a keyboard mapping, a panel button or the start-up code
// tell the browser what to do ("Load Selected", "List Delete", "Tree Select
// Up/Down", ...). They are registered once, when the application builds its
// control table, whether or not a browser is shown, so that mappings can
// name them by id; the browser form that owns the commands
// (BrowserFormBase) listens to them and acts on a value other than 0.
//
// Most commands are not carried out inside the control notification: the
// form posts an application command number (kApp...) and the application's
// event handler runs it later on the GUI thread, because those operations
// open dialogs or ask the user.
//
// Two shapes: a trigger (kind 1, int 0..1, default 0, mapping mode Trigger
// only) and a step (kind 3, a signed int range, default 0, mapping modes
// Hold, Direct, Relative, Inc, Dec and Reset). "Load Selected" and "Load
// Last Recording" have one channel per deck (the channel is the deck); the
// others one channel.
//
// GUI thread (registration at start-up).

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/SmartPtr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class ControlManager;
class SettingsStore;

namespace BrowserCommands {

struct Command {
    int32_t id;
    const char16_t* name;
    // Kind 1 (trigger) or 3 (step).
    int32_t kind;
    int32_t minimum;
    int32_t maximum;
    uint32_t channels;
    // Whether the browser form listens to it.
    bool listens;
};

// ---- the ids ----
constexpr int32_t kCheckConsistencyAll = 3077;
constexpr int32_t kCheckConsistencyList = 3078;
constexpr int32_t kLoadSelected = 3076;
constexpr int32_t kListDelete = 3211;
constexpr int32_t kListDeleteFromCollection = 3227;
constexpr int32_t kListResetPlayedState = 3212;
constexpr int32_t kListAnalyze = 3213;
constexpr int32_t kListRestoreAutoGain = 3368;
constexpr int32_t kListDetectBpm = 3229;
constexpr int32_t kBpmLock = 3231;
constexpr int32_t kBpmUnlock = 3232;
constexpr int32_t kListEdit = 3215;
constexpr int32_t kListImportCover = 3225;
constexpr int32_t kListDeleteCover = 3226;
constexpr int32_t kListRelocate = 3216;
constexpr int32_t kListAddAsTrack = 3217;
constexpr int32_t kListAddAsOneShot = 3470;
constexpr int32_t kListAddAsLoop = 3469;
constexpr int32_t kListSetToTrack = 3472;
constexpr int32_t kListSetToOneShot = 3474;
constexpr int32_t kListSetToLoop = 3473;
constexpr int32_t kListShowInCollection = 3228;
constexpr int32_t kRefreshITunes = 3230;
constexpr int32_t kRefreshExplorerFolder = 3233;
constexpr int32_t kListSearchInPlaylists = 3357;
constexpr int32_t kListShowInExplorer = 3358;
constexpr int32_t kListClear = 3224;
constexpr int32_t kListSelectUpDown = 3200;
constexpr int32_t kListSelectPage = 3201;
constexpr int32_t kListSelectTopBottom = 3202;
constexpr int32_t kListSelectExtendUpDown = 3203;
constexpr int32_t kListSelectExtendPage = 3204;
constexpr int32_t kListSelectExtendTopBottom = 3205;
constexpr int32_t kListSelectAll = 3206;
constexpr int32_t kListConsolidate = 3172;
constexpr int32_t kSearch = 3221;
constexpr int32_t kSearchClear = 3222;
constexpr int32_t kTreeDelete = 3336;
constexpr int32_t kTreeResetPlayedState = 3337;
constexpr int32_t kTreeAnalyze = 3338;
constexpr int32_t kTreeRestoreAutoGain = 3367;
constexpr int32_t kTreeEdit = 3339;
constexpr int32_t kTreeRelocate = 3340;
constexpr int32_t kTreeAddAsTrack = 3343;
constexpr int32_t kTreeAddAsOneShot = 3466;
constexpr int32_t kTreeAddAsLoop = 3465;
constexpr int32_t kTreeImportCurrentPlaylist = 3344;
constexpr int32_t kTreeImportPlaylist = 3341;
constexpr int32_t kTreeImportPlaylistDirectory = 3342;
constexpr int32_t kTreeImportMusicFolders = 3345;
constexpr int32_t kTreeImportCollection = 3353;
constexpr int32_t kTreeExport = 3346;
constexpr int32_t kTreeExportPrintable = 3348;
constexpr int32_t kTreeRename = 3349;
constexpr int32_t kTreeCreatePlaylist = 3373;
constexpr int32_t kTreeDeletePlaylist = 3374;
constexpr int32_t kTreeCreateDynamicPlaylist = 3377;
constexpr int32_t kTreeCreatePlaylistFolder = 3375;
constexpr int32_t kTreeDeletePlaylistFolder = 3376;
constexpr int32_t kTreeLoadMix = 3356;
constexpr int32_t kTreePlay = 3365;
constexpr int32_t kJumpToCurrentTrack = 3366;
constexpr int32_t kTreeSelectUpDown = 3328;
constexpr int32_t kTreeSelectExpandCollapse = 3329;
constexpr int32_t kEditLastRecorded = 3082;
constexpr int32_t kDeleteLastRecorded = 3083;
constexpr int32_t kAddFolderToMusicFolders = 3458;
constexpr int32_t kPreparationList = 3459;
constexpr int32_t kAppendToPreparationList = 3460;
constexpr int32_t kAddAsNextToPreparationList = 3461;
constexpr int32_t kRemoveDuplicates = 3462;
constexpr int32_t kLoadLastRecording = 3084;
// The preview deck's own "Load Selected" (one channel), set by the mixer.
constexpr int32_t kPreviewLoadSelected = 3137;
// The recorder's on/off control "Load Last Recording" is linked to.
constexpr int32_t kAudioRecorderOn = 2056;

// ---- the application command numbers the commands post ----
constexpr int32_t kAppTreeAddAsTracks = 13004;
constexpr int32_t kAppImportMusicFolders = 13005;
constexpr int32_t kAppExportList = 13006;
constexpr int32_t kAppPrintList = 13007;
constexpr int32_t kAppCheckCollection = 13008;
constexpr int32_t kAppRelocateSelected = 13009;
constexpr int32_t kAppRelocateAll = 13010;
constexpr int32_t kAppConsolidate = 13011;
constexpr int32_t kAppCreatePlaylist = 13012;
constexpr int32_t kAppRenamePlaylist = 13014;
constexpr int32_t kAppImportCollection = 13015;
constexpr int32_t kAppDeleteSelected = 13016;
constexpr int32_t kAppClearList = 13017;
constexpr int32_t kAppDeletePlaylist = 13018;
constexpr int32_t kAppCheckList = 13020;
constexpr int32_t kAppTreeAddAsOneShots = 13021;
constexpr int32_t kAppTreeAddAsLoops = 13022;
constexpr int32_t kAppSearchInPlaylists = 13035;
constexpr int32_t kAppShowInExplorer = 13036;
constexpr int32_t kAppAnalyzeSelected = 13045;
constexpr int32_t kAppAnalyzeAll = 13046;
constexpr int32_t kAppEditFolderEntries = 13047;
constexpr int32_t kAppEditSelected = 13048;
constexpr int32_t kAppEditAll = 13049;
constexpr int32_t kAppImportCover = 13077;
constexpr int32_t kAppDeleteCover = 13078;
constexpr int32_t kAppCreatePlaylistFolder = 13080;
constexpr int32_t kAppDeletePlaylistFolder = 13081;
constexpr int32_t kAppDeleteFromCollection = 13082;
constexpr int32_t kAppImportPlaylist = 13085;
constexpr int32_t kAppImportPlaylistDirectory = 13086;
constexpr int32_t kAppRestoreAutoGainSelected = 13087;
constexpr int32_t kAppRestoreAutoGainAll = 13088;
constexpr int32_t kAppCreateDynamicPlaylist = 13500;

// Whether the number is one of the browser's application commands above.
bool isBrowserApplicationCommand(int32_t number);

// The 72 commands in registration order.
extern const std::array<Command, 72> kCommands;
// The command of an id; null for any other id.
const Command* find(int32_t id);

// Registers the 72 commands in the order of kCommands (an id already taken
// is left as it is), links "Load Last Recording" to "Audio Recorder On"
// when that exists, sets the value labels of the step commands and leaves
// "Tree Select Expand/Collapse" only the Direct and Relative mapping modes;
// then "Preview Load Selected" (a trigger of one channel) when its id is
// free. Returns how many of the 72 were registered now.
size_t registerBrowserControls(ControlManager& controls);

} // namespace BrowserCommands

// What the browser's commands need of the application (the layer above):
// registered once at start-up (BrowserFormBase::setCommandHost).
class BrowserCommandHost {
public:
    virtual ~BrowserCommandHost() = default;
    // The control table the commands live in.
    virtual ControlManager* browserControls() = 0;
    // Posts an application command number to the application window; its
    // event handler runs it on the GUI thread.
    virtual void postBrowserCommand(int32_t number) = 0;
    // Points the engine's list accessor at the list in the row order (null:
    // the list's own order), at the row (a position in that order), and
    // loads its entry into the deck; the accessor can later move on through
    // the same list.
    virtual bool loadFromListAccessor(int32_t deck, const SmartPtr<ContentList>& list,
                                      const std::vector<int32_t>* order, int32_t row) = 0;
    // Loads the entry into the deck, or into the preview player.
    virtual bool loadEntryIntoDeck(int32_t deck, const SmartPtr<ContentEntry>& entry) = 0;
    virtual bool loadEntryIntoPreview(const SmartPtr<ContentEntry>& entry) = 0;
    // The entry the preview deck holds (none: null), and its unloading.
    virtual SmartPtr<ContentEntry> previewEntry() { return nullptr; }
    virtual bool unloadPreview() { return false; }
    // The recordings list (none before the collections exist).
    virtual SmartPtr<ContentList> recordingsList() = 0;
    // Applies a copy of the settings store the browser changed (its
    // listeners hear of it). False when the host cannot.
    virtual bool applyBrowserSettings(const SettingsStore& copy)
    {
        (void)copy;
        return false;
    }
};
