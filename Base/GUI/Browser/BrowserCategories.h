#pragma once
// The collection's category groups as the browser tree and its category
// lists see them: the distinct values of one grouping field (0 artist,
// 2 release, 3 label, 4 genre) with their track counts, and the list of
// the tracks holding one value. Everything is read from the entries of a
// list (the collection's "$COLLECTION"); nothing is copied but the rows
// of a category list.
//
// GUI thread (the collection's owner thread): the entries are the live ones.

#include "Base/Database/ContentList.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <map>

class ContentEntryTrack;
class IAppBase;

namespace BrowserCategories {

// The grouping field and the value node type of a category position
// (0 Artists, 1 Releases, 2 Labels, 3 Genres); -1 and 0 past them.
int32_t fieldOfPosition(int32_t position);
int32_t valueTypeOfPosition(int32_t position);
// The grouping field of a value node type (3, 5, 7, 9); -1 for others.
int32_t fieldOfValueType(int32_t type);
const char16_t* categoryName(int32_t position);

// The track's text of the field; the empty text for another field.
const Hcy::GP::String& valueOf(const ContentEntryTrack& track, int32_t field);
// Every value of the field among the list's tracks with its count, in
// code-unit order (the empty value, a track without one, first).
std::map<Hcy::GP::String, int32_t> countValues(const ContentList& list, int32_t field);
// A plain list of the source's tracks whose field holds the value, in the
// source's order; null without a source.
SmartPtr<ContentList> buildCategoryList(IAppBase* engine, const ContentList& source, int32_t field,
                                        const Hcy::GP::String& value);

} // namespace BrowserCategories
