#pragma once
// The browser's search field ("Sorvane.BrowserSearch"): the user types a
// text and picks the attribute it is searched in; the pair becomes a search
// expression ("$ARTIST = Blue"), checked by the expression parser and set
// as the shown list's filter by the browser form. Typing searches once per
// GUI tick in which the text changed; Enter moves the search to the whole
// collection; Escape clears it. A syntax error is logged with a caret line
// under the failing position, and the list keeps its previous filter.
//
// Controls: 3 the text field, 1 the search-active indicator (mode 1 while a
// search text is set), 9 the attribute menu's button, 10 the clear button.
//
// GUI thread only.

#include "Base/GUI/Browser/BrowserComponents.h"
#include "libs/gp/String.h"
#include "libs/tkl/Control.h"

#include <array>
#include <cstdint>
#include <vector>

class BrowserFormBase;
class IAppBase;

namespace Hcy::TKL {
class LabelControl;
class PopupMenu;
class TextEditControl;
} // namespace Hcy::TKL

// The last distinct searches, newest first: a repeat moves to the front,
// the oldest goes once there are more than kSize.
class BrowserSearchHistory {
public:
    static constexpr size_t kSize = 20;
    void add(const Hcy::GP::String& text);
    const std::vector<Hcy::GP::String>& entries() const { return m_entries; }

private:
    std::vector<Hcy::GP::String> m_entries;
};

class BrowserSearch : public BrowserComponentBase, public Hcy::TKL::ControlListener {
public:
    static constexpr const char* kClassName = "Sorvane.BrowserSearch";
    enum Keys : int32_t { KeyIndicator = 1, KeyText = 3, KeyMenuButton = 9, KeyClear = 10 };
    static constexpr int32_t kAttributeMenu = 5564;
    static constexpr int32_t kSecondMenu = 5563;
    // The table rows the attribute menu offers (the last row, "$ID", is not).
    static constexpr int32_t kOfferedRows = 17;
    // The node kind whose menu offers only the text attributes of a store.
    static constexpr int32_t kStoreNodeKind = 29;
    static constexpr int32_t kSearchClearCommand = 3222;
    static constexpr const char16_t* kUnknownError = u"Unknown Error!";

    BrowserSearch();
    ~BrowserSearch() override;

    // The engine and the browser form whose list the search filters.
    void attach(IAppBase* engine, BrowserFormBase* browser);
    // Takes the controls and becomes their listener.
    void activate();
    void initControls() override { activate(); }

    // Starts editing in the text field (the "Search" command).
    void beginEdit();
    // Shows a text and attribute without searching.
    void setSearchText(const Hcy::GP::String& text, int32_t attribute);
    // Builds "$TOKEN = text" (an empty text: no expression), parses it and
    // on success hands it to the browser form. False on a syntax error,
    // which is logged; the list keeps its filter.
    bool applySearchText(const Hcy::GP::String& text, bool addToHistory, bool updateTextField);
    // Attribute 0 and the empty search (the "Search Clear" command).
    void clearSearch();
    // The warning and the two debug lines of a syntax error.
    static void showSearchError(const Hcy::GP::String& expression, int32_t position, const Hcy::GP::String& message);
    // The live search: a changed field text is searched once per tick.
    void onTick(bool repaint = false);
    // Enter: the search moves to the collection.
    void searchInCollection();
    // The attribute menu, rebuilt: the title, then one item per offered row.
    void buildAttributeMenu();
    // A menu item's data: the attribute it sets (the title, -1, does nothing).
    void chooseAttribute(int32_t data);

    // The expression text of an attribute row and a text; with "All" a
    // text beginning with "$" is an expression of its own.
    static Hcy::GP::String expressionText(int32_t attribute, const Hcy::GP::String& text);

    int32_t currentAttribute() const { return m_attribute; }
    const Hcy::GP::String& currentText() const { return m_text; }
    const BrowserSearchHistory& history() const { return m_history; }
    int32_t searchesRun() const { return m_searches; }
    Hcy::TKL::TextEditControl* textField() const { return m_field; }
    Hcy::TKL::PopupMenu* attributeMenu() const { return m_menu; }
    Hcy::TKL::LabelControl* indicator() const { return m_indicator; }

    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

private:
    void setIndicator(bool on);

    IAppBase* m_engine = nullptr;
    BrowserFormBase* m_browser = nullptr;
    Hcy::TKL::TextEditControl* m_field = nullptr;
    Hcy::TKL::LabelControl* m_indicator = nullptr;
    Hcy::TKL::PopupMenu* m_menu = nullptr;
    Hcy::TKL::PopupMenu* m_secondMenu = nullptr;
    BrowserSearchHistory m_history;
    int32_t m_attribute = 0;
    Hcy::GP::String m_text;
    bool m_edited = false;
    bool m_activated = false;
    int32_t m_searches = 0;
};
