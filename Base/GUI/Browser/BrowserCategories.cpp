/*
 * Translates between the positions, grouping fields and value node types of the browser's
 * categories, and groups a list's tracks by one field. Both countValues and buildCategoryList read
 * a track's text through valueOf, so a value taken from the counts selects the same tracks when it
 * is passed on to build a list. No state is kept between calls.
 */
#include "Base/GUI/Browser/BrowserCategories.h"

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"

namespace BrowserCategories {

namespace {
// The three tables are parallel: index 1 is field 2, value type 5 and Releases. A new category
// needs an entry in each, and the bound 4 in the lookups raised.
constexpr int32_t kFields[] = {0, 2, 3, 4};
constexpr int32_t kValueTypes[] = {3, 5, 7, 9};
constexpr const char16_t* kNames[] = {u"Artists", u"Releases", u"Labels", u"Genres"};
} // namespace

int32_t fieldOfPosition(int32_t position) { return position >= 0 && position < 4 ? kFields[position] : -1; }

int32_t valueTypeOfPosition(int32_t position) { return position >= 0 && position < 4 ? kValueTypes[position] : 0; }

int32_t fieldOfValueType(int32_t type)
{
    for (int32_t i = 0; i < 4; ++i)
        if (kValueTypes[i] == type) return kFields[i];
    return -1;
}

const char16_t* categoryName(int32_t position) { return position >= 0 && position < 4 ? kNames[position] : u""; }

const Hcy::GP::String& valueOf(const ContentEntryTrack& track, int32_t field)
{
    // Static because a reference is returned, which must outlive the call for an unknown field
    // too.
    static const Hcy::GP::String none;
    switch (field) {
    case 0: return track.getArtist();
    case 2: return track.getAlbum();
    case 3: return track.getLabel();
    case 4: return track.getGenre();
    default: return none;
    }
}

std::map<Hcy::GP::String, int32_t> countValues(const ContentList& list, int32_t field)
{
    std::map<Hcy::GP::String, int32_t> values;
    const int32_t rows = list.rowCount();
    for (int32_t row = 0; row < rows; ++row) {
        SmartPtr<ContentEntry> entry = list.getEntry(row);
        // The type check has to precede the static_cast below, which does not verify the type
        // itself.
        if (!entry || entry->getType() != ContentEntryTypeTrack) continue;
        ++values[valueOf(static_cast<const ContentEntryTrack&>(*entry), field)];
    }
    return values;
}

SmartPtr<ContentList> buildCategoryList(IAppBase* engine, const ContentList& source, int32_t field,
                                        const Hcy::GP::String& value)
{
    SmartPtr<ContentList> list = createContentList(engine, 0, source.getManager(), 0, {});
    if (!list) return nullptr;
    const int32_t rows = source.rowCount();
    for (int32_t row = 0; row < rows; ++row) {
        SmartPtr<ContentEntry> entry = source.getEntry(row);
        if (!entry || entry->getType() != ContentEntryTypeTrack) continue;
        // An exact comparison, so an empty value selects the tracks whose field is empty.
        if (valueOf(static_cast<const ContentEntryTrack&>(*entry), field) != value) continue;
        list->insertEntry(entry, -1, false, false, nullptr, 0);
    }
    return list;
}

} // namespace BrowserCategories
