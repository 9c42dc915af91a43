/*
 * Builds the right-click menus of the browser's tree and track list and turns a chosen entry into
 * a browser command. menuItems describes a menu as plain items, fill makes a toolkit menu of them,
 * and openContextMenu puts that menu into a host form and opens it. A choice comes back through
 * MenuListener and onMenuEvent to runMenuCommand, which looks the menu number up and sets the
 * engine's control. m_menuPlaces remembers host, menu and sub-menus for the tree and the list; it
 * holds a plain pointer to the host, so a menu has to be closed while its host still lives.
 */
#include "Base/GUI/Browser/BrowserContextMenus.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "libs/tkl/FormContainer.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/Cursors.h"

#include <array>
#include <memory>

namespace BrowserContextMenus {

namespace {

using namespace BrowserCommands;

// Sample deck slots: 5584 + deck * 4 + slot sets "Load From List" on that
// channel.
constexpr int32_t kLoadFromList = 244;
// The sixteen numbers 5584 to 5599 are four decks of four slots. They have no rows in kTable:
// findCommand answers them from a table it computes.
constexpr int32_t kFirstSlot = 5584;
constexpr int32_t kLastSlot = 5599;
constexpr int32_t kFirstDeck = 5580;
constexpr int32_t kLastDeck = 5583;
// The main window's commands of the two audio-CD drives.
constexpr int32_t kEjectCd1 = 2598;
constexpr int32_t kEjectCd2 = 2599;

// The order of the rows is free, as findCommand searches by number. A row's text is the default
// label, which a menu may replace through entry. A 0 in one command column makes commandOf use the
// other.
const MenuCommand kTable[] = {
    {5555, u"Edit", kListEdit, kTreeEdit, 0},
    {5556, u"Analyze (Async)", kListAnalyze, kTreeAnalyze, 0},
    {5557, u"Restore AutoGain (Async)", kListRestoreAutoGain, kTreeRestoreAutoGain, 0},
    {5558, u"Delete", kListDelete, kTreeDelete, 0},
    {5559, u"Delete from Collection", kListDeleteFromCollection, 0, 0},
    {5560, u"Reset Played-State", kListResetPlayedState, kTreeResetPlayedState, 0},
    {5561, u"Clear Playlist", kListClear, 0, 0},
    {5562, u"Rename", 0, kTreeRename, 0},
    {5563, u"Check Consistency", kCheckConsistencyList, kCheckConsistencyAll, 0},
    {5564, u"Relocate", kListRelocate, kTreeRelocate, 0},
    {5565, u"Import to Collection", kListAddAsTrack, kTreeAddAsTrack, 0},
    {5566, u"as Tracks", kListAddAsTrack, kTreeAddAsTrack, 0},
    {5567, u"as Looped Samples", kListAddAsLoop, kTreeAddAsLoop, 0},
    {5568, u"as One-Shot-Samples", kListAddAsOneShot, kTreeAddAsOneShot, 0},
    {5569, u"Set Type To Track", kListSetToTrack, 0, 0},
    {5570, u"Set Type To One-Shot Sample", kListSetToOneShot, 0, 0},
    {5571, u"Set Type To Looped Sample", kListSetToLoop, 0, 0},
    {5572, u"Import Folder as Playlist", 0, kTreeImportCurrentPlaylist, 0},
    {5573, u"Import Playlist", 0, kTreeImportPlaylist, 0},
    {5574, u"Import Playlist Directory", 0, kTreeImportPlaylistDirectory, 0},
    {5575, u"Import Music Folders", 0, kTreeImportMusicFolders, 0},
    {5576, u"Save Collection", 3214, 0, 0},
    {5579, u"Consolidate", kListConsolidate, 0, 0},
    {5580, u"Load Track in Deck A", kLoadSelected, 0, 0},
    {5581, u"Load Track in Deck B", kLoadSelected, 0, 1},
    {5582, u"Load Track in Deck C", kLoadSelected, 0, 2},
    {5583, u"Load Track in Deck D", kLoadSelected, 0, 3},
    {5600, u"Export Playlist", 0, kTreeExport, 0},
    {5602, u"Save as Webpage", 0, kTreeExportPrintable, 0},
    {5603, u"Import another Collection", 0, kTreeImportCollection, 0},
    {5604, u"Create Playlist", 0, kTreeCreatePlaylist, 0},
    {5605, u"Create Folder", 0, kTreeCreatePlaylistFolder, 0},
    {5606, u"Delete Playlist", 0, kTreeDeletePlaylist, 0},
    {5607, u"Delete Folder", 0, kTreeDeletePlaylistFolder, 0},
    {5608, u"Create Dynamic Playlist", 0, kTreeCreateDynamicPlaylist, 0},
    {5611, u"Search in Playlists", kListSearchInPlaylists, 0, 0},
    {5612, u"Show In Explorer", kListShowInExplorer, 0, 0},
    {5614, u"Eject CD", 0, kEjectCd1, 0},
    {5615, u"Eject CD", 0, kEjectCd2, 0},
    {5625, u"Import Cover", kListImportCover, 0, 0},
    {5626, u"Delete Cover", kListDeleteCover, 0, 0},
    {5627, u"Show in Collection", kListShowInCollection, 0, 0},
    {5628, u"Detect BPM (Async)", kListDetectBpm, 0, 0},
    {5629, u"Enable BPM Lock", kBpmLock, 0, 0},
    {5630, u"Disable BPM Lock", kBpmUnlock, 0, 0},
    {5631, u"Refresh", kRefreshExplorerFolder, 0, 0},
    {5632, u"Refresh", kRefreshITunes, 0, 0},
    {5633, u"Add to Music Folders", kAddFolderToMusicFolders, 0, 0},
    {5634, u"Select as Preparation List", kPreparationList, 0, 0},
    {5635, u"Append to Preparation List", kAppendToPreparationList, 0, 0},
    {5636, u"Add as Next to Preparation List", kAddAsNextToPreparationList, 0, 0},
    {5637, u"Remove Duplicates from Playlist", kRemoveDuplicates, 0, 0},
};

// Without a text the label comes from the number's row, so such a number must be known to
// findCommand; one without a row has to bring its text. The pointer is kept as it is, hence the
// string literals.
Item entry(int32_t number, const char16_t* text = nullptr)
{
    Item item;
    item.command = number;
    item.text = text ? text : findCommand(number)->text;
    return item;
}

// The null text is what marks a separator, not the command 0.
Item separator() { return Item{}; }

// Appends to what the menu already has. C and D come as a pair, so a deck count of 3 gives the
// same four entries as 4.
void addDecks(std::vector<Item>& items, int32_t decks)
{
    items.push_back(entry(5580));
    items.push_back(entry(5581));
    if (decks > 2) {
        items.push_back(entry(5582));
        items.push_back(entry(5583));
    }
}

// The deck indexes the names and must be 0 to 3. Deck 2, slot 1 gives 5584 + 2 * 4 + 1 = 5593,
// shown as "Slot 2" under "Load to Sample Deck C".
Item sampleDeck(int32_t deck)
{
    static const char16_t* const names[] = {u"Load to Sample Deck A", u"Load to Sample Deck B",
                                            u"Load to Sample Deck C", u"Load to Sample Deck D"};
    static const char16_t* const slots[] = {u"Slot 1", u"Slot 2", u"Slot 3", u"Slot 4"};
    Item parent;
    // -1 has no row, so runMenuCommand refuses it should the parent entry itself be reported as
    // chosen.
    parent.command = -1;
    parent.text = names[deck];
    for (int32_t slot = 0; slot < 4; ++slot) parent.subMenu.push_back(entry(kFirstSlot + deck * 4 + slot, slots[slot]));
    return parent;
}

} // namespace

// Shared by the list menu of kind 15 and by addImportSubMenu, so both offer the same three import
// forms.
Item importSubMenu()
{
    Item parent;
    parent.command = -1;
    parent.text = u"Import to Collection...";
    parent.subMenu = {entry(5566), entry(5567), entry(5568)};
    return parent;
}

namespace {

// A kind without a case leaves the items untouched; menuItems, which starts from an empty list,
// then reports that there is no menu.
void treeMenu(int32_t kind, std::vector<Item>& m)
{
    const Item sep = separator();
    switch (kind) {
    case 1:
        // 5561 is relabelled here. Its row has no tree command, so from the tree it sets
        // kListClear, the same command the list uses.
        m = {entry(5576), sep, entry(5563), sep, entry(5575), sep, entry(5603), entry(5600, u"Export the Collection"),
             entry(5602), sep, entry(5560), entry(5556), entry(5557), sep, sep, entry(5561, u"Clear Collection")};
        break;
    case 12: m = {entry(5604), entry(5608), entry(5605), sep, entry(5573), entry(5574)}; break;
    case 13:
        m = {entry(5562), sep, entry(5604), entry(5608), entry(5605), sep, entry(5573), entry(5574), sep, entry(5607)};
        break;
    case 14:
        m = {entry(5562), sep, entry(5579), entry(5637), sep, entry(5600), entry(5602), sep, entry(5561), entry(5606),
             sep, entry(5634), sep, entry(5560), entry(5556), entry(5557)};
        break;
    case 15:
        m = {entry(5631), sep, entry(5565), entry(5572), entry(5633), sep, entry(5560), entry(5556), entry(5557)};
        break;
    case 16: m = {entry(5558), sep, entry(5565), entry(5572, u"Import to Playlists"), sep, entry(5602)}; break;
    case 21: m = {entry(5622, u"Refresh")}; break;
    case 22: m = {entry(5565), entry(5627), sep, entry(5600), entry(5602), sep, entry(5558)}; break;
    case 23: m = {entry(5614)}; break;
    case 24: m = {entry(5615)}; break;
    case 27: m = {entry(5632), sep, entry(5565), entry(5572, u"Import to Playlists"), sep, entry(5602)}; break;
    case 28: m = {entry(5565), entry(5572, u"Import to Playlists"), sep, entry(5602)}; break;
    case 29: m = {entry(5620, u"Refresh"), entry(5621, u"Disconnect"), entry(5624, u"Cancel Downloads")}; break;
    default: break;
    }
}

// The kinds that show ordinary tracks share one long menu with small differences and return early;
// the others go through the switch below.
void listMenu(int32_t kind, int32_t decks, std::vector<Item>& m)
{
    const Item sep = separator();
    if ((kind >= 1 && kind <= 10) || kind == 14 || kind == 15) {
        m = {entry(5555), sep};
        addDecks(m, decks);
        // Pushed one by one, since assigning the list as elsewhere would drop the deck entries
        // just added.
        for (const Item& item : {sep, entry(5569), entry(5570), entry(5571), sep, entry(5560), sep, entry(5625),
                                 entry(5626), sep, entry(5564), entry(5556), entry(5628), entry(5557), entry(5629),
                                 entry(5630), entry(5612), entry(5611)})
            m.push_back(item);
        if (kind != 15) {
            m.push_back(sep);
            m.push_back(entry(5563));
        }
        m.push_back(sep);
        // Kind 15 offers the import where the others offer deletion. Kind 14 has two deletions:
        // 5558, and 5559, whose command is kListDeleteFromCollection.
        if (kind == 15) {
            m.push_back(importSubMenu());
        } else if (kind == 14) {
            m.push_back(entry(5558));
            m.push_back(entry(5559));
        } else {
            m.push_back(entry(5558));
        }
        for (const Item& item : {sep, entry(5635), entry(5636)}) m.push_back(item);
        return;
    }
    switch (kind) {
    case 11:
        m = {entry(5555), sep, sampleDeck(0), sampleDeck(1), sampleDeck(2), sampleDeck(3), sep, entry(5569),
             entry(5570), entry(5571), sep, entry(5560), entry(5564), entry(5556), entry(5628), entry(5557),
             entry(5612), entry(5611), sep, entry(5563), entry(5558), sep, entry(5635), entry(5636)};
        break;
    case 16: m = {entry(5558), sep, entry(5565), entry(5627)}; break;
    case 20:
        // Works as the start of the menu because menuItems has emptied the list.
        addDecks(m, decks);
        for (const Item& item : {sep, entry(5612), sep, entry(5558)}) m.push_back(item);
        break;
    // The entries are those of the tree, but a choice is still resolved with the list column
    // first, since the event carries the list menu's id.
    case 22: treeMenu(22, m); break;
    case 27: m = {entry(5632), sep, entry(5565), entry(5627)}; break;
    case 28: m = {entry(5565), entry(5627)}; break;
    default: break;
    }
}

} // namespace

// The pointer leads into static storage, so callers may keep it and must not free it.
const MenuCommand* findCommand(int32_t number)
{
    if (number >= kFirstSlot && number <= kLastSlot) {
        // Filled once, at the first call for a slot. The channel is the running slot index: 5593
        // gives index 9 and so channel 9. The text stays empty because sampleDeck names the slots
        // itself.
        static std::array<MenuCommand, 16> slots = [] {
            std::array<MenuCommand, 16> all{};
            for (int32_t i = 0; i < 16; ++i) all[size_t(i)] = {kFirstSlot + i, u"", kLoadFromList, 0, i};
            return all;
        }();
        return &slots[size_t(number - kFirstSlot)];
    }
    for (const MenuCommand& c : kTable)
        if (c.number == number) return &c;
    return nullptr;
}

// Prefers the column of the menu the choice came from and falls back to the other: 5562 chosen in
// a list gives kTreeRename, as its list column is 0. For an unknown number both outputs keep their
// old values, so look at the result first.
bool commandOf(int32_t number, bool fromTree, int32_t& command, int32_t& channel)
{
    const MenuCommand* c = findCommand(number);
    if (!c) return false;
    command = fromTree ? (c->treeCommand ? c->treeCommand : c->listCommand)
                       : (c->listCommand ? c->listCommand : c->treeCommand);
    channel = c->channel;
    return command != 0;
}

bool menuItems(int32_t nodeKind, bool tree, int32_t decks, std::vector<Item>& items)
{
    // Needed because addDecks appends, and because an empty list afterwards is the sign for a kind
    // without a menu.
    items.clear();
    if (tree)
        treeMenu(nodeKind, items);
    else
        listMenu(nodeKind, decks, items);
    return !items.empty();
}

} // namespace BrowserContextMenus

// ---- the form's side ------------------------------------------------------------------------

namespace {

// Calls itself for nested entries. A parent menu gets a plain pointer to its sub-menu while the
// ownership goes to owned, so owned must live as long as the menu that was filled.
void fill(Hcy::TKL::PopupMenu& menu, const std::vector<BrowserContextMenus::Item>& items,
          std::vector<std::shared_ptr<Hcy::TKL::PopupMenu>>& owned)
{
    for (const BrowserContextMenus::Item& item : items) {
        if (item.isSeparator()) {
            menu.addSeparator();
            continue;
        }
        // The command number becomes the item's data, which onMenuEvent reads back when the entry
        // is chosen. The returned index ties the sub-menu to this entry.
        const int32_t index = menu.addItem(Hcy::GP::String(item.text), {}, item.command);
        if (item.subMenu.empty()) continue;
        auto sub = std::make_shared<Hcy::TKL::PopupMenu>();
        fill(*sub, item.subMenu, owned);
        menu.setSubMenu(index, sub.get());
        owned.push_back(std::move(sub));
    }
}

} // namespace

// Leaves the menu untouched and returns false for a kind without entries. Sub-menus are added to
// m_subMenus and earlier ones stay there, which is why openContextMenu swaps that list out around
// the call.
bool BrowserFormBase::buildContextMenu(int32_t nodeKind, bool tree, Hcy::TKL::PopupMenu& menu)
{
    std::vector<BrowserContextMenus::Item> items;
    if (!BrowserContextMenus::menuItems(nodeKind, tree, m_menuDecks, items)) return false;
    fill(menu, items, m_subMenus);
    return true;
}

void BrowserFormBase::addImportSubMenu(Hcy::TKL::PopupMenu& menu)
{
    fill(menu, {BrowserContextMenus::importSubMenu()}, m_subMenus);
}

// Entry 5581 chosen in the list, for example, sets kLoadSelected to 1 on channel 1. A missing
// host, control table or control gives false, as does a number that sets nothing.
bool BrowserFormBase::runMenuCommand(bool fromTree, int32_t command)
{
    int32_t id = 0, channel = 0;
    if (!BrowserContextMenus::commandOf(command, fromTree, id, channel)) return false;
    BrowserCommandHost* host = commandHost();
    ControlManager* controls = host ? host->browserControls() : nullptr;
    Control* control = controls ? controls->control(id) : nullptr;
    if (!control) return false;
    return control->setValue(channel, ControlValue::fromInt(1), true);
}

namespace {

// The ids the open menus have in their host form: clear of the form's own
// controls.
constexpr int32_t kHostIds[2] = {0x7ff1, 0x7ff2};

// Hears the menus' events and hands them on with the menu's id (1 tree,
// 2 list).
class MenuListener : public Hcy::TKL::ControlListener {
public:
    explicit MenuListener(BrowserFormBase& form) : m_form(form) {}
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override
    {
        // The host form may report other controls too; a key that is neither menu's gives 0 and is
        // left for others by returning false.
        const int32_t id = widgetKey == kHostIds[0]   ? BrowserContextMenus::kTreeMenuId
                           : widgetKey == kHostIds[1] ? BrowserContextMenus::kListMenuId
                                                      : 0;
        if (!id) return false;
        Hcy::TKL::PopupMenu* menu = nullptr;
        int32_t index = -1;
        // The event is read as a MenuChoiceEvent for this type alone. Other events go on with a
        // null menu and index -1, which onMenuEvent does not take for a choice.
        if (eventType == Hcy::TKL::PopupMenu::kEventChosen && event) {
            const auto* choice = static_cast<const Hcy::TKL::MenuChoiceEvent*>(event);
            menu = choice->menu;
            index = choice->index;
        }
        return m_form.onMenuEvent(id, eventType, menu, index);
    }

private:
    BrowserFormBase& m_form;
};

} // namespace

// Replaces the previous menu of the same side, builds the new one for the current node and opens
// it. The host owns the menu; the form keeps a plain pointer and the sub-menus.
bool BrowserFormBase::openContextMenu(bool tree, Hcy::TKL::Form& host, int32_t x, int32_t y)
{
    // A second menu is refused while one is open anywhere in the toolkit.
    if (Hcy::TKL::PopupMenu::openRoot()) return false;
    MenuPlace& place = m_menuPlaces[tree ? 0 : 1];
    // The menu opened last goes; the new one takes its place.
    if (place.host) place.host->removeControl(kHostIds[tree ? 0 : 1]);
    place = MenuPlace{};
    auto menu = std::make_unique<Hcy::TKL::PopupMenu>();
    std::vector<std::shared_ptr<Hcy::TKL::PopupMenu>> subMenus;
    // buildContextMenu writes to m_subMenus. The first swap puts an empty list there for it to
    // fill; the second gives m_subMenus its former content back and leaves this menu's sub-menus
    // in the local list.
    subMenus.swap(m_subMenus);
    const bool built = buildContextMenu(currentNodeKind(), tree, *menu);
    subMenus.swap(m_subMenus);
    // The earlier menu is already gone by now, so a kind without a menu leaves this side with
    // none.
    if (!built) return false;
    if (!m_menuListener) m_menuListener = std::make_shared<MenuListener>(*this);
    menu->setId(kHostIds[tree ? 0 : 1]);
    menu->addListener(static_cast<MenuListener*>(m_menuListener.get()));
    menu->setLayer(Hcy::TKL::Control::kMaxLayer);
    menu->setRect(Hcy::UIA::Rect{});
    // Taken before the move, after which the unique_ptr no longer leads to the menu.
    Hcy::TKL::PopupMenu* raw = menu.get();
    if (!host.addControl(std::move(menu))) return false;
    // Recorded once the host has accepted the menu, so a refusal leaves the place empty.
    place.host = &host;
    place.menu = raw;
    place.subMenus = std::move(subMenus);
    // On a screen the menu opens in a window of its own at the pointer, so
    // that it may reach past the browser's pane; without one (nothing to
    // point with) inside the form at the point.
    // A form hosted in a sub-form control (the tree, deep in the left
    // column) reaches the window through the forms that host it; without
    // that the menu opened inside the tree's few rows and scrolled there.
    int32_t screenX = 0, screenY = 0;
    Hcy::TKL::Frame* window = nullptr;
    // Climbs from form to hosting control until a container gives a window. It stops without one
    // when a form has no container or the container is not a sub-form control.
    for (Hcy::TKL::Form* form = &host; form && !window;) {
        Hcy::TKL::FormContainer* container = form->formContainer();
        if (!container) break;
        window = container->getWindow();
        auto* hostControl = dynamic_cast<Hcy::TKL::SubFormControl*>(container);
        form = hostControl ? hostControl->form() : nullptr;
    }
    const bool onScreen = window && Hcy::UIA::getCursorPosition(screenX, screenY);
    const bool opened = onScreen ? raw->popup(screenX, screenY, &host, true, true) : raw->popup(x, y, &host, false, false);
    // Takes the unopened menu out of its host again. Returning here also leaves the frame option
    // alone, since no close event would follow to set it back.
    if (!opened) {
        closeContextMenus();
        return false;
    }
    // The frame holds still while a menu is open (back when it closes).
    if (LayoutManager* layouts = LayoutManager::instance()) layouts->setFrameOption(1);
    return true;
}

// Each side is closed first, then taken from its host, and its place emptied last: the sub-menus
// must outlast the menu that points to them. Places without a host are passed over, so calling it
// again does no harm.
void BrowserFormBase::closeContextMenus()
{
    for (int32_t i = 0; i < 2; ++i) {
        MenuPlace& place = m_menuPlaces[i];
        if (place.menu && place.menu->isOpen()) place.menu->closeAll();
        if (place.host) place.host->removeControl(kHostIds[i]);
        place = MenuPlace{};
    }
}

Hcy::TKL::PopupMenu* BrowserFormBase::contextMenu(bool tree) const { return m_menuPlaces[tree ? 0 : 1].menu; }

// Returns true for both menus' events, handled or not, and false for other ids.
bool BrowserFormBase::onMenuEvent(int32_t controlId, int32_t event, Hcy::TKL::PopupMenu* menu, int32_t index)
{
    if (controlId != BrowserContextMenus::kTreeMenuId && controlId != BrowserContextMenus::kListMenuId) return false;
    // The counterpart of the option 1 that openContextMenu sets once a menu is open.
    if (event == Hcy::TKL::PopupMenu::kEventClosed)
        if (LayoutManager* layouts = LayoutManager::instance()) layouts->setFrameOption(0);
    // The menu's id tells which command column goes first. The index belongs to the menu named in
    // the event, which can be a sub-menu, so the data is read from that one.
    if (event == Hcy::TKL::PopupMenu::kEventChosen && menu && index >= 0)
        runMenuCommand(controlId == BrowserContextMenus::kTreeMenuId, menu->getItemData(index));
    return true;
}
