#pragma once
// The pages of a deck's advanced panel and their selector, each a bound
// panel form (PanelFormBase) on channel deck:
//
//   AdvancedCueForm     675 + deck: the selected cue (number and position,
//                       name, type), store/delete/step/map, the cue list and
//                       eight hotcue buttons in six layers whose picture
//                       follows what each hotcue holds
//   AdvancedGridForm    680 + deck: beat grid and tempo editing
//   AdvancedMoveForm    685 + deck: moving cues and loops, beat jumps
//   AdvancedSelectForm  715 + deck: the page selector on "Select Advanced
//                       Panel" (0 cue, 1 move, 2 grid)
//   AdvancedDummyForm   695 + deck: the empty page of the sample-deck area
//
// The cue and grid pages hear of the deck's track (the loading thread) and
// of collection changes (the commit's thread) and only post their refreshes
// to the GUI thread, each holding its own reference to the entry.
//
// GUI thread, except the notifications said.

#include "Base/Database/ContentEntryTrack.h"
#include "Base/GUI/Panels/PanelFormBase.h"
#include "Base/Utils/SmartPtr.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace Hcy::TKL {
class PopupMenu;
}

namespace AdvancedControl {
constexpr int32_t kDeckFocusSelect = 9;
// The advanced pages' own controls.
constexpr int32_t kSelectAdvancedPanel = 2298;
constexpr int32_t kNextPrevCueLoop = 2306;
constexpr int32_t kSelectCuePoint = 2307;
constexpr int32_t kStoreCueLoop = 2308;
constexpr int32_t kDeleteCueLoop = 2309;
constexpr int32_t kJumpToSelectedCuePoint = 2312;
constexpr int32_t kMapHotcue = 2315;
constexpr int32_t kCueType = 2327;
constexpr int32_t kSelectSetStoreHotcue = 2328;
constexpr int32_t kHotcue1State = 2333; // .. 2340 "Hotcue8 State"
constexpr int32_t kAutogrid = 2237;
constexpr int32_t kBpm = 2238;
constexpr int32_t kBeatTap = 2240;
constexpr int32_t kLockBpm = 2241;
constexpr int32_t kBeatTapEngaged = 2242;
constexpr int32_t kSetGridMarker = 2248;
constexpr int32_t kDeleteGridMarker = 2249;
constexpr int32_t kBeatTick = 2252;
constexpr int32_t kMoveGridMarker = 2253;
constexpr int32_t kDetectBpm = 2254;
constexpr int32_t kBpmTimes2 = 2258;
constexpr int32_t kBpmHalf = 2259;
constexpr int32_t kCueLoopMove = 2351;
constexpr int32_t kCueLoopMoveSize = 2372;
constexpr int32_t kCueLoopMoveMode = 2391;
} // namespace AdvancedControl

// ---- cue page -----------------------------------------------------------------

class AdvancedCueForm : public PanelFormBase {
public:
    static constexpr int32_t kResourceId = 675;
    static constexpr int32_t kCueListMenuId = 666;
    static constexpr int32_t kPositionWidget = 7;
    static constexpr int32_t kNameWidget = 9;
    static constexpr int32_t kTypeWidget = 8;
    static constexpr int32_t kDeleteWidget = 1;
    static constexpr int32_t kCueListWidget = 6;
    static constexpr int32_t kFirstHotcueWidget = 100;
    static constexpr int32_t kFadeLayerWidget = 140;
    // Below this width the position label gives its place to the name.
    static constexpr int32_t kNarrowWidth = 361;
    // The cue list lists at most this many cues (a track may hold more).
    static constexpr int32_t kMaxListedCues = 1000;

    AdvancedCueForm(PanelEngine* engine, int32_t deck);
    ~AdvancedCueForm() override;

    // "Cue", "Fade-In", ... "Loop"; "Floating" for any other type.
    static const char16_t* cueTypeName(int32_t type);
    // " 1  1: 1.3" for the first cue at 61,250 ms; "---" without a cue. A
    // start that is not a number or negative reads as 0.
    static Hcy::GP::String formatCuePosition(int32_t index, const ContentEntryTrackCue* cue);
    // The cue list entry text "%02d: %s" (the name cut to 256 characters).
    static Hcy::GP::String cueListText(int32_t index, const Hcy::GP::String& name);

    void updateCueDetails(ContentEntryTrack* track);
    void updateHotcueButtons(ContentEntryTrack* track);
    // Fills the type menu; the grid entry becomes an inert "---" (id -1)
    // when the track's grid is locked.
    void fillTypeMenu(bool gridLocked);
    // Fills the cue list from the deck's track and opens it under the name.
    void openCueList();
    // The cue list's entry d was chosen: select cue d and jump to it.
    void cueListChosen(int32_t index);
    // The type menu's entry with that command id was chosen (returns
    // whether it was handled as a conversion to a grid marker).
    bool typeChosen(int32_t entryIndex);
    // The name edit committed its text.
    void nameCommitted();
    // The selected cue, its index and its track; false for none.
    bool copySelectedCue(int32_t& index, ContentEntryTrackCue& cue, SmartPtr<ContentEntryTrack>& track);

    Hcy::TKL::PopupMenu* cueList() const { return m_cueList; }
    int32_t rememberedType() const { return m_rememberedType; }

    void setSize(Hcy::TKL::Size size) override;
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    void onDeckTrackChanged(int32_t deck, ContentEntry* entry) override;
    void onEntriesChanged(const std::set<uint32_t>& keys) override;
    // Whether a grid marker may keep its hotcue.
    static constexpr const char* kGridmarkerAsHotcueKey = "Misc.GridmarkerAsHotcue";
    void readSettings(SettingsStore& store) override;

private:
    SmartPtr<ContentEntryTrack> deckTrack();
    void postRefresh(SmartPtr<ContentEntryTrack> track);
    void commit(const SmartPtr<ContentEntryTrack>& track);
    int32_t selectedIndex();

    int32_t m_deck;
    int32_t m_rememberedType = -1;
    bool m_gridmarkerAsHotcue = false;
    Hcy::TKL::PopupMenu* m_cueList = nullptr;
    Hcy::TKL::Control* m_position = nullptr;
    Hcy::TKL::Control* m_name = nullptr;
    Hcy::TKL::Control* m_type = nullptr;
    std::shared_ptr<AdvancedCueForm*> m_self;
};

// ---- grid page ----------------------------------------------------------------

class AdvancedGridForm : public PanelFormBase {
public:
    static constexpr int32_t kResourceId = 680;
    static constexpr int32_t kAutogridWidget = 1;
    static constexpr int32_t kBpmEdit = 13;

    AdvancedGridForm(PanelEngine* engine, int32_t deck);
    ~AdvancedGridForm() override;

    // The value edit's format for its width: "%1.3f" at 60 or more, "%1.2f"
    // 50-59, "%1.1f" 40-49, "%1.0f" below.
    static const char* bpmFormatFor(int32_t width);
    // The autogrid button is enabled exactly while the deck holds a track
    // whose grid is not locked.
    void updateAutogridEnable();

    void setSize(Hcy::TKL::Size size) override;
    void onDeckTrackChanged(int32_t deck, ContentEntry* entry) override;
    void onEntriesChanged(const std::set<uint32_t>& keys) override;

private:
    void postAutogrid();

    int32_t m_deck;
    std::shared_ptr<AdvancedGridForm*> m_self;
};

// ---- move page ----------------------------------------------------------------

class AdvancedMoveForm : public PanelFormBase {
public:
    static constexpr int32_t kResourceId = 685;
    // The move sizes' glyph letters, index = "Cue/Loop Move Size":
    // "UltraFine" .. "32", "Loop".
    static const std::vector<Hcy::GP::String>& moveSizeGlyphs();

    AdvancedMoveForm(PanelEngine* engine, int32_t deck);
};

// ---- selector and placeholder -------------------------------------------------

class AdvancedSelectForm : public PanelFormBase {
public:
    static constexpr int32_t kResourceId = 715;
    // The page numbers of "Select Advanced Panel".
    static constexpr int32_t kMovePage = 0;
    static constexpr int32_t kCuePage = 1;
    static constexpr int32_t kGridPage = 2;
    static constexpr int32_t kCueWidget = 120;
    static constexpr int32_t kMoveWidget = 121;
    static constexpr int32_t kGridWidget = 122;

    AdvancedSelectForm(PanelEngine* engine, int32_t deck);
};

class AdvancedDummyForm : public PanelFormBase {
public:
    static constexpr int32_t kResourceId = 695;
    AdvancedDummyForm(PanelEngine* engine, int32_t deck);
};
