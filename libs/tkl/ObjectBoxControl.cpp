/*
 * Runs a text field that searches a provider's objects for the typed text and offers the hits in a
 * popup list. A key or click that calls for new matches goes through updateDropDown(), which
 * closes the old list, lets computeMatches() rebuild and rank the hits, and opens the popup again.
 * Opening reports back through onDropDownEvent(), which stores the new list control and fills it;
 * only then is the popup fitted into the window and the best row selected. m_matches and m_best
 * tie these steps together: a row number means the same in m_matches, in the entries' values and
 * in the list, so m_matches must not change while the list is open.
 */
#include "libs/tkl/ObjectBoxControl.h"

#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/ListControlDefImpl.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"

#include <algorithm>
#include <cstring>

namespace Hcy::TKL {

namespace {

bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }

// A static object, so that getObjectText() can return a reference even for an index that has no
// text.
const GP::String& emptyText()
{
    static const GP::String empty;
    return empty;
}

// The form manager at the top of the control's chain of containers: its
// overlay form shows the drop-down over the whole window.
FormManager* topFormManager(const Control& control)
{
    const Form* form = control.form();
    // The walk goes outwards through the owners and stops at the first FormManager it meets. A
    // control without a form gives null, and updateDropDown() then opens nothing.
    for (FormContainer* container = form ? form->formContainer() : nullptr; container; container = container->owner())
        if (auto* manager = dynamic_cast<FormManager*>(container)) return manager;
    return nullptr;
}

// Clamped at zero, so fitDropDown() can add the result to a width, or take it off, without a
// negative bar turning the sum round.
int32_t verticalBarWidth(const DETAIL::ListControlBase& list)
{
    return std::max(list.rectOf(DETAIL::ScrollablePane::VerticalTrack).width(), 0);
}

} // namespace

const GP::String& ObjectProviderWithList::getObjectText(int32_t index) const
{
    if (index < 0 || size_t(index) >= m_texts.size()) return emptyText();
    return m_texts[size_t(index)];
}

// ---- the box ----------------------------------------------------------------------

ObjectBoxControl::ObjectBoxControl()
{
    setTypeName(registeredTypeName());
    textPanel().setType(1);
    textPanel().setColour(kPanelColour);
    setLayer(0);
    // Every commit is told, also one that ends an edit already left (a
    // chosen entry, Enter after Esc).
    setNotifyOnlyWhileEditing(false);
    // The box listens to itself as well as to the drop-down. Both arrive in onDropDownEvent(),
    // which tells them apart by id and reads m_dropDown to do so, so the drop-down has to exist
    // before the first event is sent.
    addListener(this);
    m_dropDown = std::make_unique<tDropDown>(*this);
    m_dropDown->addListener(this);
    m_dropDown->setFont(0);
    // computeMatches() empties this vector with clear(), which keeps the capacity, so typical
    // searches need no new allocation on a keystroke.
    m_matches.reserve(kReservedMatches);
}

ObjectBoxControl::~ObjectBoxControl()
{
    // Closed while the box can still hear its levels go.
    closeDropDown();
    // The drop-down holds a plain pointer to the box as its listener, so the link is cut before
    // either object goes away.
    m_dropDown->removeListener(this);
    removeListener(this);
}

// ---- the drop-down ------------------------------------------------------------------

std::unique_ptr<DETAIL::ListControlBase> ObjectBoxControl::tDropDown::createMenuList(const DETAIL::MenuPath& path)
{
    // A factory may decline a level by returning null; the standard list is used then too.
    if (m_factory)
        if (std::unique_ptr<DETAIL::ListControlBase> made = m_factory(*this, path)) return made;
    // The qualified call matters: createLevel() is overridden to call this method, so a plain call
    // would recurse without end.
    return PopupMenuControl::createLevel(path);
}

void ObjectBoxControl::tDropDown::onEntryChosen(const DETAIL::MenuPath& path)
{
    // Entries that are missing or are not commands go to the base class, again by a qualified
    // call, because the override of choose() leads straight back here.
    const DETAIL::MenuEntry* entry = entryAt(path);
    if (!entry || entry->getKind() != DETAIL::MenuEntry::KindCommand) {
        PopupMenuControl::choose(path);
        return;
    }
    ObjectBoxControl& box = *m_box;
    // The row is stored before the commit so that a listener hearing the commit can already ask
    // bestObject() for the chosen object. The entry must not be read after commitEdit(), since
    // closing the drop-down clears the entries.
    if (entry->value() >= 0 && size_t(entry->value()) < box.m_matches.size()) box.m_best = entry->value();
    // The box's commit closes the drop-down (the box hears its own 100001).
    box.commitEdit(0, nullptr);
}

void ObjectBoxControl::closeDropDown()
{
    if (m_dropDown->isOpen()) m_dropDown->closeAll();
}

// Needs m_list to be set already when icons are wanted: they go straight to the list control, and
// only if it is a ListControlDefImpl. Other lists get the entries alone.
void ObjectBoxControl::fillDropDown()
{
    // Entries left from an earlier opening would shift the new ones away from their rows in
    // m_matches.
    m_dropDown->clearChildren();
    auto* icons = dynamic_cast<DETAIL::ListControlDefImpl*>(m_list);
    for (size_t i = 0; i < m_matches.size(); ++i) {
        const int32_t object = m_matches[i];
        // The row as the entry's value: choosing the entry picks that row.
        m_dropDown->appendEntry(DETAIL::MenuPath{},
                                std::make_unique<DETAIL::CommonMenuEntry>(m_provider->getObjectText(object), int32_t(i)));
        if (icons) {
            icons->setRowIcon1(int32_t(i), m_provider->getIconA(object));
            icons->setRowIcon2(int32_t(i), m_provider->getIconB(object));
        }
    }
}

void ObjectBoxControl::showBestRow()
{
    // m_best is checked against the list's own row count, not m_matches, because the list may be
    // absent or hold fewer rows.
    if (!m_list || m_best < 0 || m_best >= m_list->getRowCount()) return;
    m_list->selectCell(m_best, 0, false, false, false);
    m_list->scrollRowIntoView(m_best);
}

void ObjectBoxControl::updateDropDown()
{
    // Closed before the matches are rebuilt, because the rows of an open list index m_matches.
    // With no best match the method stops after this, which is how the list disappears when the
    // text matches nothing.
    closeDropDown();
    computeMatches();
    if (m_best < 0) return;
    FormManager* manager = topFormManager(*this);
    if (!manager) return;
    // The overlay form lies over the window's client area, in its
    // coordinates.
    const UIA::Rect box = rectToClient(getRect());
    // For a box whose bottom-left corner is at (20, 50) and offsets of 0 and 2, the drop-down's
    // top-left corner is at (20, 52).
    const UIA::Point anchor{box.left + m_offsetX, box.bottom + m_offsetY};
    m_dropDown->open(anchor, *manager);
    // m_list is set by the EventLevelCreated notification during open(). It stays null when the
    // level is not a ListControlBase, and there is then nothing to fit or select.
    if (!m_list) return;
    // The box's top gets the same vertical offset as the anchor, so a drop-down moved above the
    // box is shifted alike.
    fitDropDown(anchor, box.top + m_offsetY);
    showBestRow();
}

// Works on a copy of the rectangle, r, and touches the controls only in apply(). The width is
// settled first, then the height, then the width once more if resizing made the scroll bar appear
// or vanish.
void ObjectBoxControl::fitDropDown(UIA::Point anchor, int32_t boxTop)
{
    tDropDown& dropDown = *m_dropDown;
    DETAIL::ListControlBase& list = *m_list;
    const Size area = dropDown.overlaySize();
    const UIA::Rect opened = dropDown.getRect();
    const int32_t height = opened.height();
    UIA::Rect r{anchor.x, anchor.y, anchor.x + opened.width(), anchor.y + height};
    // Within the area's width: cut when the area is not wider, else moved
    // left to end at its right edge.
    const auto fitWidth = [&] {
        // With an area 800 wide and a list from 700 to 900, only 100 of the 200 units fit, so the
        // list moves left by 100 to 600..800. In an area 150 wide the same list would keep its
        // left edge and have its right edge set to 150.
        if (area.width - r.left >= r.width()) return false;
        if (area.width <= r.width())
            r.right = area.width;
        else
            r = r.translated(UIA::Point{area.width - r.right, 0});
        return true;
    };
    bool changed = fitWidth();
    // Down to the area's bottom when there is more room below the anchor
    // than above the box, else above the box. Whether it fits is judged
    // from the anchor, where the drop-down's top is: judged from the box's
    // top, a drop-down within a box's height of the bottom would hang out
    // of the area.
    const int32_t t = boxTop;
    const int32_t below = area.height - anchor.y;
    // Example: area height 600, anchor at 500, list height 200. Only 100 units lie below, and a
    // box top at 480 is not less than that, so the list goes above and spans 280 to 480 with no
    // flip offset. With area height 200, anchor 80, box top 60 and list height 150, the 120 units
    // below win and the list is cut to end at 200.
    if (below < height) {
        if (t < below) {
            r.bottom = area.height;
        } else {
            r.top = std::max(0, t - height) + m_flipOffset;
            r.bottom = t;
            if (t - height <= 0 && m_flipOffset > 0) r.bottom = height;
        }
        changed = true;
    }
    // The opened size and place already fit, so no new layout is needed and scrolling to the best
    // row is enough.
    if (!changed) {
        list.scrollRowIntoView(m_best);
        return;
    }
    // The popup and the list inside it are separate controls: the popup gets the place, the list
    // the same size at the popup's origin. layout() must run before the scroll bar is asked about
    // again.
    const auto apply = [&] {
        dropDown.setRect(r);
        list.setRect(UIA::Rect{0, 0, r.width(), r.height()});
        list.layout();
    };
    const bool barBefore = list.verticalBarShown();
    // Measured before the resize, because a bar that vanishes can no longer be relied on to give
    // its width afterwards.
    const int32_t thicknessBefore = verticalBarWidth(list);
    apply();
    const bool barAfter = list.verticalBarShown();
    if (barAfter != barBefore) {
        // The bar came (or went): the rows keep their width beside it.
        r.right += barAfter ? verticalBarWidth(list) : -thicknessBefore;
        // The added bar width may push the right edge out of the area again. A list 120 wide that
        // gains a bar of 16 becomes 136 wide, so it is checked and applied a second time.
        fitWidth();
        apply();
    }
}

// Keeps m_list and m_best in step with the popup. Each path returns false.
bool ObjectBoxControl::onDropDownEvent(int32_t id, int32_t event, void* record)
{
    if (id != m_dropDown->getId()) {
        // This is the box's own event: a committed value closes the list, whether the commit came
        // from Enter, a chosen entry or elsewhere.
        if (event == EventValueChanged) closeDropDown();
        return false;
    }
    const auto* menu = static_cast<const MenuPathEvent*>(record);
    // A path in an event that names no row of the drop-down is ignored.
    const auto rowOf = [&]() -> int32_t {
        if (!menu || menu->path.size() != 1) return -1;
        const int32_t row = menu->path.front();
        return row >= 0 && size_t(row) < m_matches.size() ? row : -1;
    };
    switch (event) {
    case PopupMenuControlBase::EventLevelCreated:
        // The pointer must be stored before fillDropDown(), which sets the icons through it.
        m_list = menu ? dynamic_cast<DETAIL::ListControlBase*>(menu->level) : nullptr;
        fillDropDown();
        break;
    case PopupMenuControlBase::EventLevelDestroyed:
        // The list control is going away, so the pointer is dropped at once; dropDownList() then
        // answers null.
        m_list = nullptr;
        m_dropDown->clearChildren();
        break;
    case PopupMenuControlBase::EventEntryHighlighted:
        // Moving the highlight in the popup also moves the best match, so Up, Down and a later
        // commit continue from the highlighted row.
        if (const int32_t row = rowOf(); row >= 0) m_best = row;
        break;
    case PopupMenuControlBase::EventEntryChosen:
        if (const int32_t row = rowOf(); row >= 0) {
            m_best = row;
            closeDropDown();
        }
        break;
    default: break;
    }
    return false;
}

// ---- editing --------------------------------------------------------------------------

void ObjectBoxControl::endEditKeepingText(int32_t sourceType, const void* input)
{
    // A copy, written back after cancelEdit(), so the typed text survives whatever cancelling does
    // to it.
    const GP::String kept = getText();
    // The edit's end is told (100005) as the text edit tells it, so that
    // listeners following the edit do not wait for an end that never comes.
    cancelTouch(sourceType, input);
    cancelEdit();
    setTextString(kept);
}

bool ObjectBoxControl::onKey(int32_t type, void* event)
{
    if (type == UIA::EventKeyDown && event) {
        const auto& key = *static_cast<const UIA::KeyEvent*>(event);
        switch (key.keyCode & UIA::KeyCodeKeyMask) {
        case KeyEsc:
            endEditKeepingText(type, event);
            closeDropDown();
            return true;
        case KeyEnter:
            // Closing leaves m_matches and m_best alone, so listeners of the commit that follows
            // can still ask bestObject() for the highlighted object.
            closeDropDown();
            commitEdit(0, nullptr);
            return true;
        case KeyUp:
            // Up and Down are consumed even when the list is closed or already at its end, so they
            // never reach the text edit. m_best moves by one row and does not wrap round.
            if (isDropDownOpen() && m_best > 0) {
                --m_best;
                showBestRow();
            }
            return true;
        case KeyDown:
            if (isDropDownOpen() && m_best >= 0 && size_t(m_best) + 1 < m_matches.size()) {
                ++m_best;
                showBestRow();
            }
            return true;
        default: break;
        }
    }
    // Has to be a copy: the base class edits the text in place, and comparing before with after is
    // how a change is noticed.
    const GP::String before = getText();
    const bool handled = TextEditControl::onKey(type, event);
    // Releasing a key never rebuilds the list; the press or the character has already done so.
    if (type == UIA::EventKeyUp) return handled;
    const bool changed = getText() != before;
    bool lineInput = false;
    if (type == UIA::EventChar && event) {
        const std::u16string_view typed(static_cast<const char16_t*>(event));
        lineInput = (!typed.empty() && typed.front() == u'\r') || typed.find(u'\n') != std::u16string_view::npos;
    }
    // While a preset list is shown, a key updates the list even if the text stays the same, which
    // replaces the preset by matches of the text. Line breaks are left out, as otherwise the
    // character that follows the Enter key could reopen the list Enter has just closed.
    if (changed || (m_presetShown && !lineInput)) updateDropDown();
    return handled;
}

bool ObjectBoxControl::onMouse(int32_t type, void* event)
{
    const bool handled = TextEditControl::onMouse(type, event);
    if (type != UIA::EventMouse || !event) return handled;
    const auto& mouse = *static_cast<const UIA::MouseEvent*>(event);
    if (mouse.button != UIA::MouseLeft || mouse.action != UIA::MouseUp) return handled;
    // A finished left click drops a waiting preset list, so the update below matches the text
    // instead.
    m_presets.clear();
    if (handled || getRect().contains(UIA::Point{mouse.x, mouse.y})) {
        if (state() == Editing) updateDropDown();
    } else if (state() != Idle) {
        // A click outside the box that the text edit did not handle ends the edit but keeps what
        // was typed.
        endEditKeepingText(type, event);
    }
    return handled;
}

void ObjectBoxControl::keyboardControlLost()
{
    // While the drop-down is open the edit goes on in it.
    if (!isDropDownOpen()) TextEditControl::keyboardControlLost();
}

void ObjectBoxControl::detachFromForm()
{
    // Closed first, while the box is still attached to its form; the drop-down lives on a
    // different, overlay form and would otherwise stay open without its box.
    closeDropDown();
    TextEditControl::detachFromForm();
}

// ---- matching ---------------------------------------------------------------------

int32_t ObjectBoxControl::commonPrefixLength(const GP::String& a, const GP::String& b, bool caseSensitive)
{
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    if (caseSensitive) {
        while (i < n && a[i] == b[i]) ++i;
    } else {
        while (i < n && (a[i] == b[i] || a.charAt(uint32_t(i), true) == b.charAt(uint32_t(i), true))) ++i;
    }
    return int32_t(i);
}

int32_t ObjectBoxControl::findTerm(const GP::String& text, const GP::String& term, bool caseSensitive)
{
    const uint32_t at = caseSensitive ? text.findText(term) : text.findNoCase(term);
    return at == GP::String::npos32 ? -1 : int32_t(at);
}

// Typing red "big box" gives the terms red and big box. Typing it's gives only it, because the
// quote opens a phrase that is never closed.
std::vector<GP::String> ObjectBoxControl::splitTerms(const GP::String& text)
{
    std::vector<GP::String> terms;
    const size_t n = text.size();
    // A whole text in one pair of the same quote is one phrase.
    if (n > 2 && isQuote(text.front()) && text.back() == text.front()) {
        terms.push_back(text.substr(1, n - 2));
        return terms;
    }
    GP::String word;
    // Empty words are skipped, so runs of spaces and empty quotes add no term. An empty term would
    // count as a start match of every object.
    const auto flush = [&] {
        if (!word.empty()) terms.push_back(word);
        word.clear();
    };
    size_t i = 0;
    while (i < n) {
        const char16_t c = text[i];
        if (c == u' ') {
            flush();
            ++i;
        } else if (isQuote(c)) {
            // A quote ends the word running into it and opens a phrase that
            // the next quote of either kind closes; an unclosed phrase and
            // whatever follows it are dropped.
            flush();
            size_t close = i + 1;
            while (close < n && !isQuote(text[close])) ++close;
            if (close >= n) break;
            word = text.substr(i + 1, close - i - 1);
            flush();
            i = close + 1;
        } else {
            word.push_back(c);
            ++i;
        }
    }
    flush();
    return terms;
}

void ObjectBoxControl::resetRanking()
{
    m_best = -1;
    m_exactRow = -1;
    m_prefixRow = -1;
    m_prefixLength = 0;
    m_otherRow = -1;
    m_bestTermNumber = -1;
}

// Strictly before: on equal texts the row found earlier keeps its place. The row must already be
// in m_matches.
bool ObjectBoxControl::sortsBefore(const GP::String& text, int32_t row) const
{
    return GP::compareStringsLocale(text.c_str(), textOfRow(row).c_str(), m_caseSensitive) < 0;
}

// Called right after the object is added, with row as its index. For the term ab with substring
// matching on, the texts cab, abc, ab and abd make the best row 0, then 1, then 2, and abd leaves
// it at 2 because an exact match outranks a start match.
void ObjectBoxControl::rankSingleTerm(int32_t row, const GP::String& text, int32_t position, int32_t termLength)
{
    // A matching term as long as the whole text must be the whole text, so comparing lengths is
    // enough.
    if (int32_t(text.size()) == termLength) {
        if (m_exactRow < 0 || sortsBefore(text, m_exactRow)) m_exactRow = row;
    } else if (position == 0) {
        // All calls in one search pass the same term length and resetRanking() starts from 0, so
        // this branch takes the first start match and later ones compete by collation below.
        if (m_prefixRow < 0 || termLength > m_prefixLength) {
            m_prefixRow = row;
            m_prefixLength = termLength;
        } else if (termLength == m_prefixLength && sortsBefore(text, m_prefixRow)) {
            m_prefixRow = row;
        }
    } else if (m_exactRow < 0 && m_prefixRow < 0) {
        if (m_otherRow < 0 || sortsBefore(text, m_otherRow)) m_otherRow = row;
    }
    m_best = m_exactRow >= 0 ? m_exactRow : m_prefixRow >= 0 ? m_prefixRow : m_otherRow;
}

// Needs at least one position, all of them 0 or more. For the terms red and box, "box red" gives
// positions 4 and 0, so k is 1; "red box" gives 0 and 4, so k is 0 and that row becomes the best.
// Rows with a higher k than the lowest seen stay matches but do not change the ranking.
void ObjectBoxControl::rankMultiTerm(int32_t row, const GP::String& text, const std::vector<int32_t>& positions)
{
    // The term that comes first in the text (the lowest-numbered on ties).
    int32_t k = 0;
    for (int32_t i = 1; i < int32_t(positions.size()); ++i)
        if (positions[size_t(i)] < positions[size_t(k)]) k = i;
    const bool atStart = positions[size_t(k)] == 0;
    if (m_bestTermNumber < 0 || k < m_bestTermNumber) {
        m_bestTermNumber = k;
        m_otherRow = row;
        if (atStart) m_prefixRow = row;
    } else if (k == m_bestTermNumber) {
        if (atStart) {
            if (m_prefixRow < 0 || sortsBefore(text, m_prefixRow)) m_prefixRow = row;
        } else if (m_otherRow < 0 || sortsBefore(text, m_otherRow)) {
            m_otherRow = row;
        }
    }
    m_best = m_prefixRow >= 0 ? m_prefixRow : m_otherRow;
}

// Needs a valid m_best. Sorting moves the rows, so the best match is remembered as an object index
// and looked up again at the end.
void ObjectBoxControl::sortMatches()
{
    // One collation key per match, then plain byte comparisons: the same
    // order as comparing the texts pairwise, at a fraction of the cost for
    // the thousands of matches a short term finds.
    const int32_t bestObject = m_matches[size_t(m_best)];
    m_keys.clear();
    m_keyed.clear();
    bool keyed = true;
    for (int32_t object : m_matches) {
        // Offsets are stored, not pointers, because m_keys may move in memory as it grows. Keys of
        // 5 and 7 bytes, terminators included, start at 0 and 5, and the next one at 12. The
        // offset has to be taken before its key is appended.
        m_keyed.emplace_back(uint32_t(m_keys.size()), object);
        if (!GP::appendCollationKeyLocale(m_provider->getObjectText(object).c_str(), m_caseSensitive, m_keys)) {
            // One failed key makes the whole set unusable. m_matches has not been touched yet, so
            // the fallback below can sort it by comparing texts.
            keyed = false;
            break;
        }
    }
    if (keyed) {
        const char* keys = m_keys.data();
        // A stable sort keeps objects with equal texts in object order, so the list does not
        // reshuffle between keystrokes.
        std::stable_sort(m_keyed.begin(), m_keyed.end(), [keys](const auto& a, const auto& b) {
            return std::strcmp(keys + a.first, keys + b.first) < 0;
        });
        for (size_t i = 0; i < m_keyed.size(); ++i) m_matches[i] = m_keyed[i].second;
    } else {
        std::stable_sort(m_matches.begin(), m_matches.end(), [this](int32_t a, int32_t b) {
            return GP::compareStringsLocale(m_provider->getObjectText(a).c_str(), m_provider->getObjectText(b).c_str(),
                                            m_caseSensitive)
                < 0;
        });
    }
    // The search succeeds because sorting only reorders the objects, and each object occurs once
    // in matches found from terms.
    m_best = int32_t(std::find(m_matches.begin(), m_matches.end(), bestObject) - m_matches.begin());
}

int32_t ObjectBoxControl::bestObject() const
{
    return m_best >= 0 && size_t(m_best) < m_matches.size() ? m_matches[size_t(m_best)] : -1;
}

// Does not match again: m_matches keeps indices into the former list until the next
// computeMatches().
void ObjectBoxControl::setObjectList(std::vector<GP::String> texts, bool sorted)
{
    m_listProvider.setObjects(std::move(texts));
    m_listProvider.setSorted(sorted);
    m_provider = &m_listProvider;
}

void ObjectBoxControl::computeMatches()
{
    m_matches.clear();
    resetRanking();
    m_presetShown = false;
    m_terms.clear();
    const GP::String& text = getText();
    const int32_t count = m_provider ? m_provider->getObjectCount() : 0;
    // Without objects, or with neither text nor preset, there is nothing to offer. The preset is
    // dropped here too, so it cannot turn up at a later update.
    if (count <= 0 || (text.empty() && m_presets.empty())) {
        m_presets.clear();
        return;
    }
    const bool fromPresets = !m_presets.empty();
    if (fromPresets) {
        for (int32_t object : m_presets)
            if (object >= 0 && object < count) m_matches.push_back(object);
        m_presetShown = true;
    } else {
        m_terms = splitTerms(text);
        if (m_terms.size() > 1) {
            m_positions.resize(m_terms.size());
            for (int32_t object = 0; object < count; ++object) {
                const GP::String& candidate = m_provider->getObjectText(object);
                bool all = true;
                // Stops at the first term that is missing, so m_positions is complete only for
                // objects that pass, and only those are ranked.
                for (size_t t = 0; t < m_terms.size() && all; ++t) {
                    const GP::String& term = m_terms[t];
                    int32_t at = -1;
                    if (commonPrefixLength(candidate, term, m_caseSensitive) == int32_t(term.size()))
                        at = 0;
                    else
                        at = findTerm(candidate, term, m_caseSensitive);
                    m_positions[t] = at;
                    all = at >= 0;
                }
                if (!all) continue;
                m_matches.push_back(object);
                rankMultiTerm(int32_t(m_matches.size()) - 1, candidate, m_positions);
            }
        } else if (m_terms.size() == 1) {
            const GP::String& term = m_terms.front();
            const int32_t length = int32_t(term.size());
            // With a minimum length of 2, the term a is looked for only at the start of the texts,
            // while ab is also searched for inside them when substring matching is on.
            const bool inside = m_substring && length >= m_minimumTermLength;
            for (int32_t object = 0; object < count; ++object) {
                const GP::String& candidate = m_provider->getObjectText(object);
                int32_t at = -1;
                if (commonPrefixLength(candidate, term, m_caseSensitive) == length)
                    at = 0;
                else if (inside)
                    at = findTerm(candidate, term, m_caseSensitive);
                if (at < 0) continue;
                m_matches.push_back(object);
                rankSingleTerm(int32_t(m_matches.size()) - 1, candidate, at, length);
            }
        }
    }
    // Preset rows were never ranked, so m_best is still -1 for them and they keep the order they
    // were given in.
    if (m_best >= 0 && !m_provider->isSorted()) sortMatches();
    if (fromPresets) {
        m_presets.clear();
        // Chosen after invalid indices were left out; if none remain, -1 keeps the drop-down
        // closed.
        m_best = m_matches.empty() ? -1 : 0;
    }
}

} // namespace Hcy::TKL
