/*
 * Turns the text typed in the search field and the chosen attribute into a parsed expression and
 * hands it to the browser form. Typing only marks the field as edited, and onTick runs the search
 * later; commits, Enter, Escape and the attribute menu search at once. All of these end in
 * applySearchText, which alone parses, reports errors, calls the browser and files the history.
 * m_text holds the text last applied or set and is what onTick compares the field with, so it must
 * be updated with every search. activate() has to run before the field and menus respond.
 */
#include "Base/GUI/Browser/BrowserSearch.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Controls/EngineHooks.h"
#include "Base/Database/SearchExpression.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/uia/Events.h"

#include <algorithm>

namespace {

// A text of the string tables, or the program's own words while no table
// is loaded (a test, an early start-up).
Hcy::GP::String tableText(const char* id, const char16_t* fallback)
{
    return StringTable::contains(id) ? StringTable::lookup(id) : Hcy::GP::String(fallback);
}

// Keeps the low 17 bits of a key code, so that higher bits do not disturb the comparison with the
// key constants.
constexpr uint32_t kKeyCodeMask = 0x1FFFF;

} // namespace

// ---- the history ----------------------------------------------------------------------------

void BrowserSearchHistory::add(const Hcy::GP::String& text)
{
    // Removing an equal entry before inserting keeps the list distinct: adding C to A, B, C gives
    // C, A, B. The list grows by at most one entry per call, and the cut below drops the oldest
    // from the end.
    const auto found = std::find(m_entries.begin(), m_entries.end(), text);
    if (found != m_entries.end()) m_entries.erase(found);
    m_entries.insert(m_entries.begin(), text);
    if (m_entries.size() > kSize) m_entries.resize(kSize);
}

// ---- the field ------------------------------------------------------------------------------

BrowserSearch::BrowserSearch() = default;

BrowserSearch::~BrowserSearch()
{
    if (m_menu) m_menu->closeAll();
}

void BrowserSearch::attach(IAppBase* engine, BrowserFormBase* browser)
{
    m_engine = engine;
    m_browser = browser;
}

void BrowserSearch::activate()
{
    // Runs once: a second pass would add both menus again and register this listener twice.
    if (m_activated) return;
    m_activated = true;
    // The menus join the form's controls once its resource is loaded (a
    // load replaces the controls).
    m_menu = static_cast<Hcy::TKL::PopupMenu*>(
        addControl(std::make_unique<Hcy::TKL::PopupMenu>("PopupMenu", kAttributeMenu)));
    m_secondMenu = static_cast<Hcy::TKL::PopupMenu*>(
        addControl(std::make_unique<Hcy::TKL::PopupMenu>("PopupMenu", kSecondMenu)));
    if (m_menu) {
        m_menu->setId(kAttributeMenu);
        m_menu->addListener(this);
    }
    if (m_secondMenu) {
        m_secondMenu->setId(kSecondMenu);
        m_secondMenu->addListener(this);
    }
    m_field = dynamic_cast<Hcy::TKL::TextEditControl*>(findControl(KeyText));
    m_indicator = dynamic_cast<Hcy::TKL::LabelControl*>(findControl(KeyIndicator));
    for (int32_t key : {int32_t(KeyText), int32_t(KeyMenuButton), int32_t(KeyClear)})
        if (Hcy::TKL::Control* control = findControl(key)) control->addListener(this);
    // Commits are heard while the field is idle too: a text set from
    // outside and committed still searches.
    if (m_field) m_field->setNotifyOnlyWhileEditing(false);
    buildAttributeMenu();
}

void BrowserSearch::beginEdit()
{
    if (!m_field) return;
    const Hcy::UIA::Rect rect = m_field->getRect();
    // The point lies one unit inside the field's top left corner.
    m_field->beginEdit(Hcy::UIA::Point{rect.left + 1, rect.top + 1});
}

void BrowserSearch::setIndicator(bool on)
{
    if (m_indicator) m_indicator->setMode(on ? 1 : 0);
}

void BrowserSearch::setSearchText(const Hcy::GP::String& text, int32_t attribute)
{
    // A row outside the table falls back to row 0, as in expressionText.
    m_attribute = attribute >= 0 && attribute < kSearchFieldCount ? attribute : 0;
    m_text = text;
    if (m_field) m_field->setTextString(text);
    // Reset after the field is set, so that a change event raised by setting it does not count as
    // typing.
    m_edited = false;
    setIndicator(!text.empty());
}

Hcy::GP::String BrowserSearch::expressionText(int32_t attribute, const Hcy::GP::String& text)
{
    if (text.empty()) return Hcy::GP::String();
    // Keeps the table lookup below within its bounds.
    if (attribute < 0 || attribute >= kSearchFieldCount) attribute = 0;
    // Searching everything, a text that names its own field ("$ARTIST =
    // Blue") is the expression itself.
    if (attribute == SearchAll && text[0] == u'$') return text;
    // With any other attribute, a text that begins with a dollar sign is placed after the equals
    // sign like any other words.
    Hcy::GP::String expression(SearchFieldTable[attribute].key);
    expression += u" = ";
    expression += text;
    return expression;
}

bool BrowserSearch::applySearchText(const Hcy::GP::String& text, bool addToHistory, bool updateTextField)
{
    // Stored even when the parse fails, so the tick does not try the same faulty text again until
    // the field differs from it.
    m_text = text;
    const Hcy::GP::String expression = expressionText(m_attribute, text);
    setIndicator(!text.empty());
    SearchExpression parsed;
    int32_t position = 0;
    Hcy::GP::String normalised, message;
    // An empty expression bypasses the parser and counts as success; the browser then gets a
    // default SearchExpression, and normalised stays empty.
    const bool ok = expression.empty() || parseSearchExpression(expression, parsed, &position, &normalised, &message);
    if (!ok) {
        if (message.empty()) message = kUnknownError;
        showSearchError(expression, position, message);
        setIndicator(false);
        return false;
    }
    ++m_searches;
    if (m_browser) m_browser->applySearch(m_text, m_attribute, parsed);
    // The history gets the parser's normalised expression, not the typed words, and an empty
    // search leaves no entry.
    if (addToHistory && !normalised.empty()) m_history.add(normalised);
    // The field is written only when it differs, which spares the user's editing state a needless
    // reset.
    if (updateTextField && m_field && m_field->getText() != m_text) m_field->setTextString(m_text);
    m_edited = false;
    return true;
}

void BrowserSearch::clearSearch()
{
    // The attribute is reset first, because applySearchText passes m_attribute on to the browser.
    m_attribute = 0;
    applySearchText(Hcy::GP::String(), false, true);
}

void BrowserSearch::showSearchError(const Hcy::GP::String& expression, int32_t position,
                                    const Hcy::GP::String& message)
{
    Hcy::GP::String line;
    formatString(line, tableText("IDSF_ERROR_IN_SEARCH_EXPR", u"Syntax-Error in SearchExpression: %1%"), message);
    writeLog(kLogWarning, line);
    Hcy::GP::String shown(u"  ");
    shown += expression;
    writeLog(kLogDebug, shown);
    Hcy::GP::String caret(u"  ");
    // Both lines start with the same two spaces, so a position of 3 puts the caret under the
    // fourth character of the expression. A negative position is raised to 0, as its conversion to
    // size_t would give a huge count.
    caret.append(size_t(std::max(position, 0)), u' ');
    caret += u"^";
    writeLog(kLogDebug, caret);
}

void BrowserSearch::onTick(bool repaint)
{
    if (repaint && m_field) m_field->invalidate();
    if (!m_field || !m_edited) return;
    // Several changes between two ticks cost one search, and typing that ends at the text already
    // applied costs none.
    m_edited = false;
    if (m_field->getText() != m_text) applySearchText(m_field->getText(), false, false);
}

void BrowserSearch::searchInCollection()
{
    // A copy is needed, since the empty search on the next line overwrites m_text. The order
    // matters: the filter is cleared, the collection node is selected, then the text is searched
    // there. The field is not touched. If the text does not parse, the empty search stays in
    // force.
    const Hcy::GP::String text = m_text;
    applySearchText(Hcy::GP::String(), false, false);
    if (m_browser) m_browser->selectCollectionNode();
    applySearchText(text, false, false);
}

void BrowserSearch::buildAttributeMenu()
{
    if (!m_menu) return;
    m_menu->clear();
    const int32_t title = m_menu->addItem(tableText("IDS_MENU_REFINE_SEARCH_IN", u"Search in:"), Hcy::GP::String(), -1);
    m_menu->setItemState(title, true);
    const bool store = m_browser && m_browser->currentNodeKind() == kStoreNodeKind;
    for (int32_t row = 0; row < kOfferedRows; ++row) {
        const int32_t id = SearchFieldTable[row].number;
        if (store && id != SearchAll && id != SearchArtist && id != SearchLabel && id != SearchRelease &&
            id != SearchTitle)
            continue;
        // The item carries its row index, which is what m_attribute holds, while the store check
        // above goes by the field's number.
        const int32_t item = m_menu->addItem(Hcy::GP::String(SearchFieldTable[row].label), Hcy::GP::String(), row);
        if (row == m_attribute) m_menu->setItemCheckState(item, Hcy::TKL::PopupMenu::CheckOn);
    }
}

void BrowserSearch::chooseAttribute(int32_t data)
{
    if (data >= 0 && data < kOfferedRows) {
        m_attribute = data;
        // The field's present text is used, so letters typed since the last tick are included in
        // the search.
        applySearchText(m_field ? m_field->getText() : m_text, true, true);
    }
    // Rebuilt even when nothing was chosen, so the check mark matches m_attribute.
    buildAttributeMenu();
}

bool BrowserSearch::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    using namespace Hcy::TKL;
    if (widgetKey == kAttributeMenu && eventType == PopupMenu::kEventChosen) {
        const auto* choice = static_cast<const MenuChoiceEvent*>(event);
        if (choice && choice->menu) chooseAttribute(choice->menu->getItemData(choice->index));
        return true;
    }
    if (widgetKey == KeyText) {
        // While the field has the keyboard the keyboard mappings are off, so
        // a letter typed into the search never also fires its mapping.
        if (eventType == EventKeyboardFocus) {
            if (event) setDeviceIOFlag(static_cast<const FocusEvent*>(event)->focused ? 1 : 0);
            // Reported as not handled, although the flag has been set.
            return false;
        }
        if (eventType == EventTextChanged) {
            m_edited = true;
            return true;
        }
        if (eventType == EventEditingFinished) {
            // The end of an edit switches the mappings back on without waiting for the focus
            // event.
            setDeviceIOFlag(0);
            const auto* touch = static_cast<const TouchEvent*>(event);
            // Only an edit ended by a key press goes further; the source type is checked before
            // input is read as a KeyEvent.
            if (touch && touch->sourceType == Hcy::UIA::EventKeyDown && touch->input) {
                const uint32_t code = static_cast<const Hcy::UIA::KeyEvent*>(touch->input)->keyCode & kKeyCodeMask;
                if (code == TextEditControl::KeyEnter) searchInCollection();
                else if (code == TextEditControl::KeyEsc) {
                    // The field is emptied before the search, which then resets m_edited, so the
                    // next tick has nothing left to do.
                    if (m_field) m_field->setTextString(Hcy::GP::String());
                    applySearchText(Hcy::GP::String(), false, false);
                }
            }
            return true;
        }
        if (eventType == EventValueChanged) {
            const auto* commit = static_cast<const TextCommitEvent*>(event);
            // An empty commit does not search here; if the user emptied the field, the text change
            // has already marked it for the next tick.
            const Hcy::GP::String text = commit ? commit->text : (m_field ? m_field->getText() : Hcy::GP::String());
            // Enter commits and then ends the edit, which moves the search;
            // the commit itself files the text in the history.
            if (!text.empty()) applySearchText(text, true, true);
            return true;
        }
        return false;
    }
    if (eventType != EventValueChanged) return false;
    if (widgetKey == KeyMenuButton) {
        // Rebuilt at each opening, because the offered rows depend on the browser's current node
        // kind.
        buildAttributeMenu();
        if (m_menu) {
            const Hcy::UIA::Rect rect = findControl(KeyMenuButton) ? findControl(KeyMenuButton)->getRect()
                                                                   : Hcy::UIA::Rect{};
            m_menu->popup(rect.left, rect.bottom, this);
        }
        return true;
    }
    if (widgetKey == KeyClear) {
        ::Control* control = controls() ? controls()->control(kSearchClearCommand) : nullptr;
        // The button goes through the command's control when there is one; clearSearch() is called
        // directly only without it.
        if (control) control->setValue(0, ControlValue::fromInt(1), true);
        else clearSearch();
        return true;
    }
    return false;
}
