#pragma once
// The object box, type "ObjectBoxControl": a single-line text field that
// offers, as the user types, the objects of a provider whose texts match
// the typed text, in a drop-down list under the field. The best match stays
// highlighted; Up and Down move through the list, Enter takes the text and
// Esc leaves the drop-down keeping what was typed. Its record is exactly
// the text edit's (TextEditControl.h).
//
// Matching (computeMatches), on each change of the text:
// - The text is split into terms at spaces; a part between two quote
//   characters (" or ', either kind opens and closes) is one term with its
//   spaces, and a whole text in one pair of the same quote is one term.
// - One term: an object matches when its text starts with the term, or,
//   with substring matching on and a term at least the minimum length,
//   when its text contains it.
// - Several terms: an object matches when every term occurs somewhere in
//   its text, whatever the substring setting.
// - The best match: an exact match first, then the first start match in
//   the user's collation, then (one term) the first substring match; with
//   several terms, the object in which the lowest-numbered term comes first.
// - Unless the provider says its objects are already in display order, the
//   matches are shown in the user's collation.
// Characters are compared exactly or, unless case-sensitive, after
// upper-casing each; ordering ignores case unless case-sensitive.
//
// A preset list (object indices) is shown as it is by the next update,
// once, with its first row as the best match.
//
// Events to listeners: those of the text edit; every commit notifies 100001
// with the text, also while idle (Enter, a chosen entry, focus loss).
//
// GUI thread only.

#include "libs/gp/String.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/PopupMenuControl.h"
#include "libs/tkl/TextEditControl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Hcy::TKL {

// What an object box offers: a numbered set of objects, each with the text
// it is found and shown by and two row icons for the drop-down list.
//
// getObjectText answers a reference: the box reads every object's text on
// each keystroke, and copying each would cost more than the matching. A
// provider that makes its texts on request keeps the last one in a member;
// the reference need only last until the next call.
class ObjectProvider {
public:
    virtual ~ObjectProvider() = default;
    // index 0 .. getObjectCount() - 1.
    virtual const GP::String& getObjectText(int32_t index) const = 0;
    virtual int32_t getObjectCount() const = 0;
    // True when the objects already are in the order the list shows them:
    // the box then keeps its matches in object order.
    virtual bool isSorted() const = 0;
    // Row icon indices for the drop-down list; -1 for none.
    virtual int32_t getIconA(int32_t index) const = 0;
    virtual int32_t getIconB(int32_t index) const = 0;
};

// The objects are the strings of a vector; no icons.
class ObjectProviderWithList : public ObjectProvider {
public:
    ObjectProviderWithList() = default;
    ObjectProviderWithList(std::vector<GP::String> texts, bool sorted) : m_texts(std::move(texts)), m_sorted(sorted) {}

    void setObjects(std::vector<GP::String> texts) { m_texts = std::move(texts); }
    const std::vector<GP::String>& objects() const { return m_texts; }
    void setSorted(bool sorted) { m_sorted = sorted; }

    // An index outside the list answers an empty text.
    const GP::String& getObjectText(int32_t index) const override;
    int32_t getObjectCount() const override { return int32_t(m_texts.size()); }
    bool isSorted() const override { return m_sorted; }
    int32_t getIconA(int32_t) const override { return -1; }
    int32_t getIconB(int32_t) const override { return -1; }

private:
    std::vector<GP::String> m_texts;
    bool m_sorted = false;
};

class ObjectBoxControl : public TextEditControl, public ControlListener {
public:
    static constexpr uint32_t kPanelColour = 0xffb0b0b0;
    static constexpr size_t kReservedMatches = 1024;
    static constexpr int32_t kDefaultMinimumTermLength = 2;

    // The drop-down: a popup menu of one level whose entries are the
    // matches, row i's entry carrying the value i.
    class tDropDown : public PopupMenuControl {
    public:
        // Makes the list control of a level (null: the standard menu list).
        using ListFactory = std::function<std::unique_ptr<DETAIL::ListControlBase>(PopupMenuControlBase&,
                                                                                   const DETAIL::MenuPath&)>;

        explicit tDropDown(ObjectBoxControl& box) : m_box(&box) {}
        ObjectBoxControl& box() const { return *m_box; }
        void setListFactory(ListFactory factory) { m_factory = std::move(factory); }

        // The factory's list when one is set, else the standard menu list.
        std::unique_ptr<DETAIL::ListControlBase> createMenuList(const DETAIL::MenuPath& path);
        std::unique_ptr<DETAIL::ListControlBase> createLevel(const DETAIL::MenuPath& path) override
        {
            return createMenuList(path);
        }
        // A command entry makes its row the box's best match and commits
        // the box's edit; other entries are the popup's.
        void onEntryChosen(const DETAIL::MenuPath& path);
        void choose(const DETAIL::MenuPath& path) override { onEntryChosen(path); }

    private:
        ObjectBoxControl* m_box;
        ListFactory m_factory;
    };

    ObjectBoxControl();
    ~ObjectBoxControl() override;

    static const char* registeredTypeName() { return "ObjectBoxControl"; }
    static Control* create() { return new ObjectBoxControl; }

    // ---- what is offered ----
    // The active provider (not owned; null: none, the box is a plain text
    // field). The provider must outlive the box or be replaced first.
    void setObjectProvider(ObjectProvider* provider) { m_provider = provider; }
    ObjectProvider* objectProvider() const { return m_provider; }
    // Fills the built-in list and makes it the active provider.
    void setObjectList(std::vector<GP::String> texts, bool sorted);
    ObjectProviderWithList& listProvider() { return m_listProvider; }

    // ---- settings ----
    // Where the drop-down opens, from the box's bottom-left corner, and the
    // extra offset of a drop-down that had to go above the box.
    void setDropDownOffset(int32_t x, int32_t y) { m_offsetX = x, m_offsetY = y; }
    int32_t dropDownOffsetX() const { return m_offsetX; }
    int32_t dropDownOffsetY() const { return m_offsetY; }
    void setFlipOffset(int32_t offset) { m_flipOffset = offset; }
    int32_t flipOffset() const { return m_flipOffset; }
    void setSubstringMatching(bool on) { m_substring = on; }
    bool substringMatching() const { return m_substring; }
    // The shortest single term looked for inside the texts.
    void setMinimumTermLength(int32_t length) { m_minimumTermLength = length; }
    int32_t minimumTermLength() const { return m_minimumTermLength; }
    void setCaseSensitive(bool on) { m_caseSensitive = on; }
    bool caseSensitive() const { return m_caseSensitive; }
    // Object indices shown as they are by the next update (indices outside
    // the provider are left out then).
    void setPresetList(std::vector<int32_t> objects) { m_presets = std::move(objects); }
    const std::vector<int32_t>& presetList() const { return m_presets; }

    // ---- the drop-down ----
    // Closes the drop-down, matches the text again and, with a best match,
    // opens the drop-down under the box, fitted into the window, with the
    // best row selected.
    virtual void updateDropDown();
    tDropDown& dropDown() { return *m_dropDown; }
    bool isDropDownOpen() const { return m_dropDown->isOpen(); }
    // The list control of the open drop-down; null while closed.
    DETAIL::ListControlBase* dropDownList() const { return m_list; }
    void closeDropDown();
    // The box's own commits and the drop-down's notifications.
    bool onDropDownEvent(int32_t id, int32_t event, void* record);
    bool onControlEvent(int32_t id, int32_t event, void* record) override { return onDropDownEvent(id, event, record); }

    // ---- Control ----
    void keyboardControlLost() override;
    void detachFromForm() override;

    // ---- matching ----
    // The matches of the text as it is (see the top).
    void computeMatches();
    // Object indices in display order.
    const std::vector<int32_t>& matches() const { return m_matches; }
    // The best match's row in matches(); -1 for none.
    int32_t bestMatch() const { return m_best; }
    // The best match's object index; -1 for none.
    int32_t bestObject() const;
    bool presetShown() const { return m_presetShown; }
    // The terms of the last computeMatches.
    const std::vector<GP::String>& terms() const { return m_terms; }

    // How many leading units of a and b are equal (exactly, or after
    // upper-casing each when not case-sensitive).
    static int32_t commonPrefixLength(const GP::String& a, const GP::String& b, bool caseSensitive);
    // Where term first occurs in text; -1 when it does not.
    static int32_t findTerm(const GP::String& text, const GP::String& term, bool caseSensitive);
    // The terms of a typed text (see the top).
    static std::vector<GP::String> splitTerms(const GP::String& text);

protected:
    bool onKey(int32_t type, void* event) override;
    bool onMouse(int32_t type, void* event) override;

private:
    // One entry a match, then the row icons.
    void fillDropDown();
    // Places the open drop-down into the window's area.
    void fitDropDown(UIA::Point anchor, int32_t boxTop);
    // Selects the best row in the list and scrolls it into view.
    void showBestRow();
    // Ends the edit with the typed text kept and nothing told.
    void endEditKeepingText(int32_t sourceType, const void* input);

    // Ranking of one candidate, the row it was added at.
    void rankSingleTerm(int32_t row, const GP::String& text, int32_t position, int32_t termLength);
    void rankMultiTerm(int32_t row, const GP::String& text, const std::vector<int32_t>& positions);
    // Sorts the matches in the user's collation and finds the best match's
    // new row.
    void sortMatches();
    bool sortsBefore(const GP::String& text, int32_t row) const;
    const GP::String& textOfRow(int32_t row) const { return m_provider->getObjectText(m_matches[size_t(row)]); }
    void resetRanking();

    ObjectProviderWithList m_listProvider;
    ObjectProvider* m_provider = nullptr;
    int32_t m_offsetX = 0;
    int32_t m_offsetY = 0;
    int32_t m_flipOffset = 0;
    bool m_substring = false;
    int32_t m_minimumTermLength = kDefaultMinimumTermLength;
    bool m_caseSensitive = false;
    bool m_presetShown = false;
    std::vector<int32_t> m_matches;
    std::vector<int32_t> m_presets;
    int32_t m_best = -1;
    // Ranking: the exact match's row; the start (one term) or position-0
    // (several terms) row and the term length it was found with; the
    // substring or general row; the lowest term number that came first.
    int32_t m_exactRow = -1;
    int32_t m_prefixRow = -1;
    int32_t m_prefixLength = 0;
    int32_t m_otherRow = -1;
    int32_t m_bestTermNumber = -1;
    std::vector<GP::String> m_terms;
    std::unique_ptr<tDropDown> m_dropDown;
    DETAIL::ListControlBase* m_list = nullptr;
    // Scratch of the multi-term search and of the sort, kept between
    // keystrokes.
    std::vector<int32_t> m_positions;
    std::string m_keys;
    std::vector<std::pair<uint32_t, int32_t>> m_keyed;
};

} // namespace Hcy::TKL
