/*
 * Builds the deck forms on one shared body of logic: a popup menu of deck states, a focus lamp and
 * an optional drop target. The menu mirrors the engine's controls: a change of a watched one
 * rebuilds it, and a chosen entry leads through its stored row number to the control and value to
 * write, after dialogs for the thru rows. The derived constructors load a panel, set up the button
 * menu, fill it and add meters, letters or the lamp. The lamp follows the focus controls and the
 * focus mode from the settings.
 */
#include "Base/GUI/Panels/FocusForms.h"

#include "Base/Controls/Control.h"
#include "Base/GUI/Panels/DeckPanelForms.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/DragDrop.h"

#include <cstring>

namespace {

constexpr int32_t kDeckCount = 4;
constexpr int32_t kSampleDeckCount = 4;
// The message dialog's button sets and answers.
constexpr int32_t kButtonsOk = 0;
constexpr int32_t kButtonsOkCancel = 1;
constexpr int32_t kDefaultOk = 7;
constexpr int32_t kAnswerCancel = 1;

// The lower channel must be even and the other its direct neighbour: 2,3 and 3,2 pass, 1,2 fails
// because its low channel is odd, and 2,2 fails because the two must differ. Negative numbers fail
// at once.
bool isPair(int32_t a, int32_t b)
{
    if (a < 0 || b < 0) return false;
    const int32_t low = a < b ? a : b, high = a < b ? b : a;
    return low % 2 == 0 && high == low + 1;
}

} // namespace

// A row's position in this table is its identity: rebuildMenu stores it as item data and chooseRow
// looks it up again, so reordering the rows needs no other change.
const std::vector<FocusBaseForm::MenuRow>& FocusBaseForm::menuRows()
{
    using namespace DeckControl;
    // A separator's control names the group it is offered with, and its value -1 makes chooseRow
    // treat it as no choice. rebuildMenu recognises it by its text, so the spelling matters.
    static const std::vector<MenuRow> rows = {
        {"Direct Thru", kDirectThruSoftwareState, 1},
        {"Enable Deck", kDirectThruSoftwareState, 0},
        {"SEPARATOR", kDeckFlavor, -1},
        {"Track Deck", kDeckFlavor, 0},
        {"Sample Deck", kDeckFlavor, 1},
        {"Live Input", kDeckFlavor, 2},
        {"SEPARATOR", kDeckMode, -1},
        {"Internal Playback", kDeckMode, 0},
        {"Scratch Control", kDeckMode, 1},
    };
    return rows;
}

// The order inside the pairs must agree too: outputs 3,2 with inputs 3,2 pass, but outputs 2,3
// with inputs 3,2 fail although both are pairs.
bool FocusBaseForm::routingConsistent(int32_t o0, int32_t o1, int32_t i0, int32_t i1)
{
    return isPair(o0, o1) && isPair(i0, i1) && o1 == i1 && o0 == i0;
}

Hcy::GP::String FocusBaseForm::channelPairText(const Hcy::GP::String& first, bool firstSet,
                                               const Hcy::GP::String& second, bool secondSet)
{
    Hcy::GP::String text = u"(";
    text += firstSet ? first + u", " : Hcy::GP::String(u"NOT SET, ");
    text += secondSet ? second + u")" : Hcy::GP::String(u"NOT SET)");
    return text;
}

FocusBaseForm::FocusBaseForm(PanelEngine* engine, int32_t deck, bool dropTarget)
    : PanelFormBase(engine), m_deck(deck), m_dropTarget(dropTarget)
{
    using namespace DeckControl;
    watchControl(kHwFocusSelect, 2, deck);
    watchControl(kDirectThruSoftwareState, 2, deck);
    watchControl(kDeviceDirectThruPossible, 2, 0);
    watchControl(kMixerMode, 2, 0);
    joinEngine();
}

FocusBaseForm::~FocusBaseForm() { leaveEngine(); }

// A missing control or a channel without a cell reads as 0, which callers cannot tell from a real
// 0; an absent thru state, for example, counts as thru being off.
int32_t FocusBaseForm::intValue(int32_t controlId, int32_t channel)
{
    ::Control* control = engineControl(controlId);
    return control && hasCell(control, channel) ? control->currentValue(channel).toInt() : 0;
}

void FocusBaseForm::setMenu(Hcy::TKL::ButtonMenuControl* menu)
{
    m_menu = menu;
    if (m_menu) listenTo(kMenuWidget);
}

// Gives back a button menu already at the key, null when nothing is there, and otherwise a
// replacement. A pointer to the old widget must not be used after the call.
Hcy::TKL::ButtonMenuControl* FocusBaseForm::menuFromWidget()
{
    Hcy::TKL::Control* placed = widget(kMenuWidget);
    if (auto* menu = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(placed)) return menu;
    if (!placed) return nullptr;
    // A form whose record gives key 5 as a plain switch (the resource
    // compiler writes no button-menu records) gets the button menu made
    // here, at the switch's place and with its look.
    auto* placeholder = dynamic_cast<Hcy::TKL::SwitchControl*>(placed);
    // The look is copied out first, because deleteControl removes the widget it is read from. The
    // old widget goes before the new one is added, as both use the same key.
    const Hcy::UIA::Rect rect = placed->getRect();
    const uint32_t picture = placeholder ? placeholder->getPictureId() : 0;
    const Hcy::GP::String caption = placeholder ? placeholder->textPanel().text() : Hcy::GP::String{};
    const uint32_t font = placeholder ? placeholder->getFontId() : 0;
    deleteControl(kMenuWidget);
    auto menu = std::make_unique<Hcy::TKL::ButtonMenuControl>("ButtonMenu", kMenuWidget);
    menu->setRect(rect);
    if (picture) {
        menu->setPanelType(3);
        menu->setPicture(picture);
    }
    menu->setShowSelection(false);
    auto* made = static_cast<Hcy::TKL::ButtonMenuControl*>(addControl(std::move(menu)));
    if (made && font) made->setFont(font);
    if (made) made->setText(caption.c_str());
    return made;
}

void FocusBaseForm::setLamp(Hcy::TKL::SwitchControl* lamp, int32_t notFocused, int32_t softwarePicture,
                            int32_t hardwarePicture)
{
    m_lamp = lamp;
    m_pictures[0] = notFocused;
    m_pictures[1] = softwarePicture;
    m_pictures[2] = hardwarePicture;
    refreshFocusLamp();
}

int32_t FocusBaseForm::rowOfEntry(int32_t entry) const
{
    if (!m_menu || entry < 0) return -1;
    return m_menu->popupMenu().getItemData(entry);
}

// Starts from an empty menu and adds the rows whose group is offered and whose value the control
// allows for this deck. The item data is the index in the table, not the place in the menu: with
// the thru rows left out, Track Deck still carries 3.
void FocusBaseForm::rebuildMenu()
{
    if (!m_menu) return;
    using namespace DeckControl;
    Hcy::TKL::PopupMenu& menu = m_menu->popupMenu();
    menu.clear();
    PanelEngine* panelEngine = engine();
    // Thru rows need running audio and a device that reports the path as possible. Flavour rows
    // need thru to be off, and mode rows need flavour 0 as well, so a deck in thru offers at most
    // the two thru rows.
    const bool thru = panelEngine && panelEngine->panelAudioRunning() && intValue(kDeviceDirectThruPossible, 0) == 1;
    const bool flavours = intValue(kDirectThruSoftwareState, m_deck) == 0;
    const bool modes = flavours && intValue(kDeckFlavor, m_deck) == 0;
    const std::vector<MenuRow>& rows = menuRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const MenuRow& row = rows[i];
        const bool offered = row.control == kDirectThruSoftwareState ? thru : row.control == kDeckFlavor ? flavours
                                                                                                         : modes;
        if (!offered) continue;
        if (std::strcmp(row.text, "SEPARATOR") == 0) {
            menu.addSeparator();
            continue;
        }
        ::Control* control = engineControl(row.control);
        if (!control || !hasCell(control, m_deck) ||
            !control->isValueAllowed(ControlValue::fromInt(row.value), m_deck))
            continue;
        const int32_t index = menu.addItem(Hcy::GP::W(row.text), {}, int32_t(i));
        if (control->currentValue(m_deck).toInt() == row.value)
            menu.setItemCheckState(index, Hcy::TKL::PopupMenu::CheckOn);
    }
}

// Asks only; chooseRow does the switching after a true result. A routing that fails the check gets
// a message and counts as a refusal. Otherwise the user is asked once, and a second time when
// another deck uses one of the same output channels.
bool FocusBaseForm::confirmThru(bool on)
{
    PanelEngine* panelEngine = engine();
    if (!panelEngine) return false;
    std::vector<int32_t> outputs, inputs;
    panelEngine->panelDeckRouting(outputs, inputs);
    auto entry = [](const std::vector<int32_t>& list, size_t i) { return i < list.size() ? list[i] : -1; };
    // The routing lists hold two channels per deck in deck order, so deck 2 has entries 4 and 5.
    // An entry beyond the end reads as -1, which fails the routing check.
    const size_t first = size_t(2 * m_deck);
    const int32_t o0 = entry(outputs, first), o1 = entry(outputs, first + 1);
    const int32_t i0 = entry(inputs, first), i1 = entry(inputs, first + 1);
    const Hcy::GP::String pair = channelPairText(panelEngine->panelOutputChannelName(o0), o0 >= 0,
                                                 panelEngine->panelOutputChannelName(o1), o1 >= 0);
    Hcy::GP::String message = panelEngine->panelText(on ? "IDS_AUDIOTHRU_ACTIVATING" : "IDS_AUDIOTHRU_DEACTIVATING");
    const size_t marker = message.find(u"%1%");
    if (marker != Hcy::GP::String::npos) message.replace(marker, 3, pair);
    if (!routingConsistent(o0, o1, i0, i1)) {
        panelEngine->panelShowMessage(panelEngine->panelText(on ? "IDS_AUDIOTHRU_ACTIVATING_WRONG_AUDIOPAIR"
                                                                : "IDS_AUDIOTHRU_DEACTIVATING_WRONG_AUDIOPAIR"),
                                      kButtonsOk, kDefaultOk);
        return false;
    }
    if (panelEngine->panelShowMessage(message, kButtonsOkCancel, 1) == kAnswerCancel) return false;
    bool shared = false;
    // The deck's own two entries are skipped. With deck 0 on outputs 0,1 and deck 1 on 1,4, entry
    // 2 matches channel 1 and the second question follows.
    for (size_t i = 0; i < outputs.size(); ++i)
        if (i != first && i != first + 1 && (outputs[i] == o0 || outputs[i] == o1) && outputs[i] >= 0) shared = true;
    if (!shared) return true;
    return panelEngine->panelShowMessage(panelEngine->panelText(on ? "IDS_AUDIOTHRU_ACTIVATING_SHARED_OUTPUT"
                                                                   : "IDS_AUDIOTHRU_DEACTIVATING_SHARED_OUTPUT"),
                                         kButtonsOkCancel, 1) == 0;
}

// Each path ends in rebuildMenu, so the check marks show the controls' real state again even when
// the choice was refused or stood for nothing.
void FocusBaseForm::chooseRow(int32_t row)
{
    const std::vector<MenuRow>& rows = menuRows();
    if (row < 0 || size_t(row) >= rows.size()) {
        rebuildMenu();
        return;
    }
    const MenuRow& chosen = rows[size_t(row)];
    ::Control* control = engineControl(chosen.control);
    if (chosen.control == -1 || chosen.value == -1 || !control || !hasCell(control, m_deck)) {
        rebuildMenu();
        return;
    }
    if (chosen.control == DeckControl::kDirectThruSoftwareState) {
        // Choosing the state already set asks nothing. The engine is used unchecked below because
        // confirmThru returns false without one.
        if (control->currentValue(m_deck).toInt() != chosen.value && confirmThru(chosen.value == 1)) {
            std::vector<int32_t> outputs, inputs;
            engine()->panelDeckRouting(outputs, inputs);
            auto entry = [&](int32_t deck, int32_t k) {
                const size_t i = size_t(2 * deck + k);
                return i < outputs.size() ? outputs[i] : -1;
            };
            const int32_t a = entry(m_deck, 0), b = entry(m_deck, 1);
            for (int32_t deck = 0; deck < kDeckCount; ++deck) {
                const int32_t c = entry(deck, 0), d = entry(deck, 1);
                // Both channels must match, in either order: with this deck on 0,1 a deck on 1,0
                // switches along, while one on 1,4 keeps its state although it shares a channel.
                const bool same = deck == m_deck || (c == a && d == b) || (c == b && d == a);
                if (same && hasCell(control, deck)) control->setValue(deck, ControlValue::fromInt(chosen.value), true);
            }
        }
    } else {
        control->setValue(m_deck, ControlValue::fromInt(chosen.value), true);
    }
    rebuildMenu();
}

// The lamp value is 0 for no focus, 1 for software focus and the control's value plus one for
// hardware focus, so a hardware value of 1 becomes 2 and stays distinct from software focus.
void FocusBaseForm::refreshFocusLamp()
{
    using namespace DeckControl;
    int32_t picture = m_pictures[0];
    m_lampValue = 0;
    if (m_softwareFocus && intValue(kDeckFocusSelect, 0) == m_deck) {
        picture = m_pictures[1];
        m_lampValue = 1;
    } else if (m_hardwareFocus) {
        const int32_t v = intValue(kHwFocusSelect, m_deck);
        if (v != 0) {
            picture = m_pictures[2];
            m_lampValue = v + 1;
        }
    }
    // The lamp value is already stored here, so lampValue() also works for a form without a lamp.
    // Picture 0 leaves the widget's picture alone.
    if (!m_lamp) return;
    if (picture > 0 && m_lamp->getPictureId() != uint32_t(picture)) m_lamp->setPicture(uint32_t(picture));
    if (m_lamp->value() != m_lampValue) m_lamp->setValue(m_lampValue);
}

void FocusBaseForm::onControlChanged(::Control& control, int32_t channel, const ControlValue& value)
{
    (void)channel, (void)value;
    using namespace DeckControl;
    const int32_t id = control.id();
    if (id == kDeckFocusSelect || id == kHwFocusSelect) refreshFocusLamp();
    if (id == kDirectThruSoftwareState || id == kDeviceDirectThruPossible || id == kMixerMode || id == kDeckFlavor ||
        id == kDeckMode)
        rebuildMenu();
}

// A choice in the button menu goes to chooseRow. A value change of another widget the form listens
// to focuses this deck, by writing its number to channel 0 of the focus control.
bool FocusBaseForm::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    if (eventType != Hcy::TKL::EventValueChanged) return false;
    // The button menu reports only choices (its clicks are silent), also
    // where it is the focus lamp.
    if (m_menu && widgetKey == kMenuWidget && m_menu == widget(kMenuWidget)) {
        const auto* click = static_cast<const Hcy::TKL::SwitchClickEvent*>(event);
        chooseRow(rowOfEntry(click ? click->value : m_menu->selectedIndex()));
        // The choice became the button's value: a lamp shows the focus again.
        refreshFocusLamp();
        return true;
    }
    if (::Control* focus = engineControl(DeckControl::kDeckFocusSelect))
        focus->setValue(0, ControlValue::fromInt(m_deck), true);
    return true;
}

// Mode 0 is software focus, 1 is hardware focus, and another number turns both off, which keeps
// the lamp at 0. A missing or non-integer setting leaves the flags as they were.
void FocusBaseForm::readSettings(SettingsStore& store)
{
    SettingValue mode;
    if (store.getValue(kFocusModeKey, mode) && mode.type() == SettingValue::TypeInt) {
        m_softwareFocus = mode.intValue() == 0;
        m_hardwareFocus = mode.intValue() == 1;
    }
    refreshFocusLamp();
}

bool FocusBaseForm::handleEvent(int32_t type, void* event)
{
    if (m_dropTarget && type == Hcy::UIA::EventDragOver &&
        acceptDeckDragOver(this, m_deck, *static_cast<Hcy::UIA::DragDropEvent*>(event)))
        return true;
    if (m_dropTarget && type == Hcy::UIA::EventDrop &&
        dropOnDeck(engine(), m_deck, *static_cast<Hcy::UIA::DragDropEvent*>(event)))
        return true;
    return PanelFormBase::handleEvent(type, event);
}

// ---- the direct-thru and live-input areas -------------------------------------

DirectThruForm::DirectThruForm(PanelEngine* engine, int32_t deck, int32_t type) : FocusBaseForm(engine, deck, false)
{
    using namespace DeckControl;
    // Types other than 0, 1 and 3 have no resource: the form then stays without panel and menu but
    // still watches its controls.
    const int32_t resource = resourceFor(type);
    if (resource != 0 && loadPanel(resource, deck)) {
        setMenu(menuFromWidget());
        rebuildMenu();
        auto* left = dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(widget(7));
        auto* right = dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(widget(6));
        if (left && right && engineControl(kInputLevelLeft) && engineControl(kInputLevelRight)) {
            shows(7, kInputLevelLeft, deck);
            shows(6, kInputLevelRight, deck);
        }
    }
    watchControl(kDeckFlavor, 2, deck);
    watchControl(kDeckMode, 2, deck);
    finishConstruction();
}

LiveInputForm::LiveInputForm(PanelEngine* engine, int32_t deck, int32_t type) : FocusBaseForm(engine, deck, false)
{
    using namespace DeckControl;
    const int32_t resource = resourceFor(type);
    if (resource != 0 && loadPanel(resource, deck)) {
        setMenu(menuFromWidget());
        // Keys 1 to 4 are the deck letters and only the deck's own stays, key 3 for deck 2. Key 5
        // is the menu.
        for (int32_t i = 0; i < kDeckCount; ++i)
            if (Hcy::TKL::Control* letter = widget(i + 1)) {
                letter->setEnabled(i == deck);
                letter->setVisible(i == deck);
            }
        rebuildMenu();
    }
    watchControl(kDeckFlavor, 2, deck);
    watchControl(kDeckMode, 2, deck);
    finishConstruction();
}

// ---- the deck letter and focus button -----------------------------------------

DeckFocusForm::DeckFocusForm(PanelEngine* engine, int32_t deck, int32_t variant, bool forMixer)
    : FocusBaseForm(engine, deck, forMixer)
{
    using namespace DeckControl;
    if (loadPanel(resourceFor(variant), 0)) {
        // Variants 0 and 4 load the same resource and differ in the form id: deck 2 gets 757 in
        // the first and 7182 in the second.
        setFormId(formIdBase(variant) + deck);
        const int32_t letters = variant <= 2 ? kDeckCount : kSampleDeckCount;
        for (int32_t i = 0; i < letters; ++i)
            if (Hcy::TKL::Control* letter = widget(i + 1)) {
                letter->setEnabled(i == deck);
                letter->setVisible(i == deck);
            }
        // The focus button is the flavour menu's button: it shows the
        // focus and opens the deck's flavour and mode choices.
        setMenu(menuFromWidget());
        rebuildMenu();
        listenTo(kFocusButton);
        static constexpr int32_t pictures[5][3] = {
            {228, 224, 225}, {227, 226, 226}, {230, 231, 231}, {230, 231, 231}, {228, 224, 225}};
        const int32_t* p = pictures[variant >= 0 && variant < 5 ? variant : 0];
        // Looked up only after setMenu, because menuFromWidget may have deleted the switch at this
        // key and a pointer taken earlier would dangle.
        setLamp(dynamic_cast<Hcy::TKL::SwitchControl*>(widget(kFocusButton)), p[0], p[1], p[2]);
        clickSets(deck + 1, kDeckFocusSelect, ControlValue::fromInt(deck), 0);
    }
    watchControl(kDeckFocusSelect, 2, -1);
    watchControl(kDeckFlavor, 2, deck);
    watchControl(kDeckMode, 2, deck);
    finishConstruction();
}
