#pragma once
// The favourites bar ("Sorvane.Browser.ShortCuts", form 53): twelve slots
// above the browser's list, each remembering one node of the browser tree
// by its tree path (the slot's key; empty: not assigned). The keys live
// here and nowhere else: the browser form saves them as
// "Browser.Shortcuts", restores them at start-up (setFavourite) and moves
// them along when tree paths change (renameFavouriteKey).
//
// Slot i is three controls: a button showing the node's name, an icon
// switch showing the node's closed icon and a drop highlight over the
// button (kButtons, kIcons, kHighlights). An empty slot shows "not
// assigned" and icon 0; a key whose node is gone shows the key's last part
// and icon 74, and pressing it does nothing.
//
// - Pressing a slot selects its node in the tree (a right press then opens
//   the tree's context menu); the tree's selection lights the first slot
//   holding its key, so of two slots with one key the lower one wins.
// - A tree node dropped on a slot becomes its key, replacing an assigned
//   one even with Shift held; tracks dropped on an assigned slot blink it
//   three times (100 ms) and land on its node as if dropped on the tree;
//   tracks on an empty slot go into a new playlist the user names, which
//   then becomes the slot's key.
// - A drag resting kHoverTicks browser ticks on a slot of the collection, a
//   playlist or a playlist file selects that node once.
// - Engine controls 3456 "Favorites Select" (N selects slot N and shows its
//   node, -1 none) and 3457 "Favorites Add" (adds the list's selected
//   tracks to slot N, then returns to -1), both -1..11; their changes come
//   through the control table's sinks on the GUI tick.
// - Layout: W = (width - 6) / 6, the icons of column n at 3 + n * W, the
//   buttons beside them; heights and rows are the resource's.
//
// GUI thread only.

#include "Base/Controls/Control.h"
#include "Base/Database/ContentList.h"
#include "Base/GUI/Browser/BrowserComponents.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"
#include "libs/tkl/Control.h"

#include <array>
#include <cstdint>

class BrowserEngine;
class BrowserForm;
class ControlManager;
namespace Hcy::TKL {
class LabelControl;
class SwitchControl;
}
namespace Hcy::UIA {
struct DragDropEvent;
struct TimerNode;
}

class BrowserShortCutsForm : public BrowserComponentBase, public Hcy::TKL::ControlListener, public ControlSink {
public:
    static constexpr const char* kClassName = "Sorvane.Browser.ShortCuts";
    static constexpr int32_t kForm = 53;
    static constexpr int32_t kSlots = 12;
    static constexpr int32_t kSelectControl = 3456;
    static constexpr int32_t kAddControl = 3457;
    static constexpr const char16_t* kSelectName = u"Favorites Select";
    static constexpr const char16_t* kAddName = u"Favorites Add";
    static constexpr const char16_t* kNotAssigned = u"not assigned";
    static constexpr int32_t kEmptyIcon = 0;
    static constexpr int32_t kMissingIcon = 74;
    static constexpr int32_t kHoverTicks = 17;
    static constexpr int32_t kBlinkSteps = 3;
    static constexpr int32_t kBlinkIntervalMs = 100;
    // Drop effects as the drag and drop reports them.
    static constexpr int32_t kEffectCopy = 1;
    static constexpr int32_t kEffectLink = 4;
    static constexpr int32_t kButtons[kSlots] = {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42};
    static constexpr int32_t kIcons[kSlots] = {1, 4, 6, 8, 10, 12, 14, 16, 18, 20, 23, 25};
    static constexpr int32_t kHighlights[kSlots] = {2, 3, 5, 7, 9, 11, 13, 15, 17, 19, 22, 24};
    static constexpr int32_t kSeparators[5] = {80, 81, 82, 83, 84};
    static constexpr int32_t kRowLine = 21;

    BrowserShortCutsForm() = default;
    ~BrowserShortCutsForm() override;

    // The two controls in the table with their range, labels and link,
    // unless they are there already (registered with the browser's
    // commands at start-up, so mappings find them before any bar exists).
    static void registerControls(ControlManager& controls);
    // Keeps the engine and the browser form, registers the two controls
    // when missing and listens to them (a later bar takes them over).
    void attach(BrowserEngine* engine, BrowserForm* browser);
    // Listens to the buttons and icons, selects no slot, sets "Favorites
    // Select" to -1, turns every button off and clears the highlight.
    void initControls() override;

    // ---- the slots ----
    // Stores the key and shows it; then the lit slot follows the tree.
    void setFavourite(int32_t slot, const Hcy::GP::String& key);
    const Hcy::GP::String& getFavouriteKey(int32_t slot) const;
    // Every slot shown again (nodes came or went).
    void refreshAll();
    // The slots holding exactly the old key take the new one; true when one
    // changed.
    bool renameFavouriteKey(const Hcy::GP::String& oldKey, const Hcy::GP::String& newKey);
    // What a slot shows now.
    Hcy::GP::String caption(int32_t slot) const;
    int32_t icon(int32_t slot) const;
    bool buttonOn(int32_t slot) const;

    // ---- selection ----
    void selectFavourite(int32_t slot, bool navigate);
    void selectFavouriteForKey(const Hcy::GP::String& key, bool navigate);
    void syncWithTree();
    int32_t selectedSlot() const { return m_selected; }

    // ---- drag and drop ----
    // The slot whose button, icon or highlight is under the point (form
    // coordinates), -1 for none.
    int32_t slotAt(int32_t x, int32_t y) const;
    bool onDragOver(Hcy::UIA::DragDropEvent& drag);
    bool onDrop(Hcy::UIA::DragDropEvent& drag);
    void onDragLeave();
    // The drop proper: a node's key or tracks onto the slot.
    bool dropOnFavourite(int32_t slot, const Hcy::GP::String& nodeKey, const SmartPtr<ContentList>& tracks,
                         bool isNode);
    void updateHoverNavigation(int32_t slot);
    void tickHoverCountdown();
    int32_t highlightedSlot() const { return m_highlighted; }
    const Hcy::GP::String& hoverKey() const { return m_hoverKey; }
    int32_t hoverCountdown() const { return m_hoverCountdown; }

    // ---- blinking ----
    void startBlink(int32_t slot);
    int32_t blinkingSlot() const { return m_blinking; }
    int32_t blinkCount() const { return m_blinkCount; }
    bool blinkTimerRunning() const { return m_blinkTimer != nullptr; }
    // One step of the blink timer (event 2 of its timer).
    void onBlinkTimer();

    // ---- "Favorites Add" ----
    bool addSelectionToFavourite(int32_t slot);

    // ---- form ----
    void layoutSlots();
    void setSize(Hcy::TKL::Size size) override;
    bool handleEvent(int32_t type, void* event) override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;

private:
    BrowserStdTree* tree() const;
    // The tree's info of a key: lookup only, or building the branch.
    BrowserStdTree::TreeNodeInfo* nodeInfo(const Hcy::GP::String& key, bool build) const;
    Hcy::TKL::SwitchControl* button(int32_t slot) const;
    Hcy::TKL::SwitchControl* iconSwitch(int32_t slot) const;
    Hcy::TKL::LabelControl* highlight(int32_t slot) const;
    void setHighlight(int32_t slot);
    void showButtons();
    void setSelectControl(int32_t value);
    void detachControls();
    SmartPtr<ContentList> tracksOf(Hcy::UIA::DragDropEvent& drag) const;
    void flushCommits();

    std::array<Hcy::GP::String, kSlots> m_keys;
    std::array<Hcy::GP::String, kSlots> m_captions;
    std::array<int32_t, kSlots> m_iconNumbers{};
    int32_t m_selected = -1;
    int32_t m_highlighted = -2;
    int32_t m_blinking = -1;
    int32_t m_blinkCount = 0;
    Hcy::UIA::TimerNode* m_blinkTimer = nullptr;
    BrowserEngine* m_engine = nullptr;
    BrowserForm* m_browser = nullptr;
    ControlManager* m_controlTable = nullptr;
    Control* m_selectControl = nullptr;
    Control* m_addControl = nullptr;
    Hcy::GP::String m_hoverKey;
    int32_t m_hoverCountdown = kHoverTicks;
};
