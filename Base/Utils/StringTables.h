#pragma once
// The process-wide table of localised texts: every text the program shows is
// looked up by a narrow id ("IDS_ABOUT", ...). It is filled at start from the
// "STAB" resources 209 (general texts), 217 (tooltips) and 210 (browser,
// collection and preferences), in that order, and is read-only afterwards
// except that the tooltip table is loaded again when the preferences are
// applied. A missing id yields "???", so a lookup never fails.
//
// No lock: the table is filled and reloaded on the GUI thread, before other
// threads start and when the preferences are applied.
//
// Resource format (XML, UTF-8): root with a VERSION attribute (required, its
// value not examined; the root's name is not checked), children HEAD (not
// read) and TABLE; a TABLE holds STRING elements with an ID attribute whose
// first child element is p; the text of p (its last text child, with
// character references such as "&#10;" resolved) is the string.

#include "libs/gp/Resources.h"
#include "libs/gp/String.h"

#include <cstddef>
#include <cstdint>

class StringTable {
public:
    static constexpr const char* kResourceType = "STAB";
    static constexpr uint32_t kGeneralTexts = 209;
    static constexpr uint32_t kTooltips = 217;
    static constexpr uint32_t kDialogTexts = 210;

    // Remembers the module whose resources are read and marks the table
    // initialised.
    static void setModule(Hcy::GP::ModuleHandle module);
    // Merges the strings of the "STAB" resource with that id; a later load
    // replaces the text of an id already stored. The flag has no effect.
    // False, the table unchanged, when the resource is missing, does not
    // parse, has no VERSION on its root or no child element.
    static bool load(uint32_t resourceId, bool flag = false);
    // The same over a document in memory.
    static bool loadFromBytes(const void* bytes, size_t length);
    // setModule, then the loads in the order 209, 217, 210 (results ignored).
    static void loadDefaultTables(Hcy::GP::ModuleHandle module);

    // The stored text, or "???" for an id the table lacks. Ids are compared
    // byte by byte (case-sensitive).
    static const Hcy::GP::String& lookup(const char* id);
    static bool contains(const char* id);
    static size_t size();
    // When initialised: empties the table and clears the initialised flag.
    static void clear();
    static bool isInitialised();

    // The languages of the tooltip table: one row, "English" with 217.
    struct LanguageRow {
        const char* name;
        uint32_t resourceId;
    };
    static const LanguageRow* languageRows();
    static size_t languageRowCount();
    // Index of the row with that name, or -1.
    static int32_t findLanguage(const char* name);
};
