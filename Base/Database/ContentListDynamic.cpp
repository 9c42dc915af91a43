/*
 * Keeps a parsed query beside rows copied from the manager's collection list. Copying applies no
 * query: refresh() fills the rows, while the expression is held apart from them. setQuery() and
 * setFilter() both overwrite that one expression through parseQuery(), but only setQuery() changes
 * the stored text, so a quick search can be undone by parsing the text again.
 */
#include "Base/Database/ContentListDynamic.h"

#include <vector>

#include "Base/Database/ContentEntry.h"

using Hcy::GP::String;

ContentListDynamic::ContentListDynamic(IAppBase* engine, const SmartPtr<ContentCollectionMgr>& manager,
                                       uint8_t creationFlag)
    : ContentList(engine, manager, creationFlag)
{
}

bool ContentListDynamic::parseQuery(const String& text)
{
    // The parser fills the node it is given in place: it starts from the
    // match-all node, not from the previous query.
    m_queryExpression.assign(SearchExpression());
    return parseSearchExpression(text, m_queryExpression);
}

bool ContentListDynamic::setQuery(const String& text)
{
    refresh();
    m_queryText = text;
    return parseQuery(text);
}

void ContentListDynamic::refresh()
{
    const SmartPtr<ContentCollectionMgr>& manager = getManager();
    if (!manager) return;
    // Taken before clear(), since the flags are read from the rows it drops.
    std::vector<uint8_t> selected(static_cast<size_t>(rowCount()));
    for (int32_t row = 0; row < rowCount(); ++row) selected[size_t(row)] = isSelected(row) ? 1 : 0;
    clear();
    // On the owner thread the live list, elsewhere a copy of it.
    SmartPtr<ContentList> collection = manager->getListByName(u"$COLLECTION");
    if (!collection) return;
    const int32_t count = collection->rowCount();
    reserveRows(count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t row = insertEntry(collection->getEntry(i), -1, false, false, nullptr, 0);
        if (row < 0) continue;
        copyPlayRecord(row, collection.get(), i);
        // The collection may have grown: with 3 flags saved and 5 rows now, source rows 3 and 4
        // start unselected.
        setSelected(row, size_t(i) < selected.size() && selected[size_t(i)]);
    }
}

bool ContentListDynamic::setFilter(const String& text, int32_t field, const SearchExpression& expression)
{
    // Starting from the stored text makes a new search replace the previous one instead of piling
    // onto it.
    String query = m_queryText;
    if (!text.empty() && field >= 0 && field < kSearchFieldCount)
        query = String(SearchFieldTable[field].key) + u" = " + text + u" & " + m_queryText;
    parseQuery(query);
    return ContentList::setFilter(text, field, expression);
}

bool ContentListDynamic::hasViewConditions() const
{
    return ContentList::hasViewConditions() || !m_queryExpression.isMatchAll();
}
