/*
 * Turns the preference page table into one description text and a set of placed form ids.
 * buildPreferenceTree registers each row's factory and passes runs of rows to
 * addPreferenceCategory, which appends to both function-local statics. Nothing here clears them,
 * so a second build would append the entries again.
 */
#include "Base/Settings/PreferenceTree.h"

#include "Base/Settings/PreferencePages.h"

#include <cstring>

namespace {

Hcy::GP::String& description()
{
    static Hcy::GP::String text;
    return text;
}

std::set<int32_t>& placedPages()
{
    static std::set<int32_t> ids;
    return ids;
}

void appendAscii(Hcy::GP::String& out, const std::string& text)
{
    // Going through uint8_t keeps a byte above 127 from being sign-extended where char is signed.
    for (char c : text) out.push_back(char16_t(uint8_t(c)));
}

} // namespace

void addPreferenceCategory(const std::string& name, const std::vector<int32_t>& formIds)
{
    Hcy::GP::String& text = description();
    appendAscii(text, name);
    if (formIds.empty() || formIds.front() < 1) {
        appendAscii(text, ":0");
    } else {
        text.push_back(u':');
        // Name "A" with ids 12, 15, 0 gives "A:12,15;".
        for (size_t i = 0; i < formIds.size() && formIds[i] >= 1; ++i) {
            placedPages().insert(formIds[i]);
            appendAscii(text, std::to_string(formIds[i]));
            if (i + 1 < formIds.size() && formIds[i + 1] >= 1) text.push_back(u',');
        }
    }
    text.push_back(u';');
}

bool isPreferencePageRegistered(int32_t formId) { return placedPages().count(formId) != 0; }

const Hcy::GP::String& preferenceTreeDescription() { return description(); }

const std::set<int32_t>& placedPreferencePages() { return placedPages(); }

void buildPreferenceTree()
{
    const std::vector<PreferencePageInfo>& pages = preferencePageTable();
    size_t i = 0;
    while (i < pages.size()) {
        const char* category = pages[i].category;
        std::vector<int32_t> ids;
        // Only adjacent rows are grouped; a category that returns later in the table gets a second
        // entry.
        for (; i < pages.size() && std::strcmp(pages[i].category, category) == 0; ++i) {
            registerPreferencePage(pages[i].formId, pages[i].factory);
            ids.push_back(pages[i].formId);
        }
        ids.push_back(0);
        addPreferenceCategory(category, ids);
    }
}
