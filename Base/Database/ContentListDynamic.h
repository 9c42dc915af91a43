#pragma once
// A query list (kind 2, written "DYNAMIC"): its rows are the rows of the
// manager's "$COLLECTION" list, and its stored query decides what the
// viewer shows of them. The browser's quick search on it narrows the stored
// query without changing it.

#include "Base/Database/ContentList.h"

class ContentListDynamic : public ContentList {
public:
    ContentListDynamic(IAppBase* engine, const SmartPtr<ContentCollectionMgr>& manager, uint8_t creationFlag);

    int32_t getKind() const override { return ContentListTypeDynamic; }

    // Refreshes the rows, then stores the text and its parsed expression.
    // The parser's answer: false when the text does not parse (the text is
    // kept all the same, with what the parser made of it).
    bool setQuery(const Hcy::GP::String& text);
    // The rows become those of the manager's "$COLLECTION" list, with the
    // selected flags kept by row number (not by entry). Nothing without a
    // manager; no rows when it has no "$COLLECTION" list.
    void refresh();
    // The quick search: the expression becomes the stored query narrowed by
    // "<field key> = <text> & ", or the stored query alone for an empty text
    // (or a field outside the search-field table); the stored text does not
    // change. The view keeps the filter as any list does. True.
    bool setFilter(const Hcy::GP::String& text, int32_t field, const SearchExpression& expression) override;
    // The stored query (narrowed while a quick search is on).
    const SearchExpression& getFilterExpression() const override { return m_queryExpression; }
    // A query other than the match-all one, or what any list counts.
    bool hasViewConditions() const override;

    const Hcy::GP::String& getQueryText() const { return m_queryText; }

private:
    // The expression becomes what `text` parses to; the parser's answer.
    bool parseQuery(const Hcy::GP::String& text);

    Hcy::GP::String m_queryText;
    SearchExpression m_queryExpression;
};
