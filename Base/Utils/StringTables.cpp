/*
 * Turns XML string tables into one process-wide map from narrow ids to texts. Loading takes two
 * routes, a module resource or a buffer in memory, and both end in mergeDocument, which gathers a
 * document's strings before touching the shared map. The module must be set before a resource is
 * loaded, because load takes it from the shared state. Lookups hand out references into that map.
 */
#include "Base/Utils/StringTables.h"

#include "libs/gp/BinaryStream.h"
#include "libs/xml/XmlDocument.h"

#include <cstring>
#include <map>
#include <string>

namespace {

struct TableState {
    std::map<std::string, Hcy::GP::String> texts;
    Hcy::GP::ModuleHandle module = nullptr;
    bool initialised = false;
};

// The local static is built on first use, so the table is ready even when another file's static
// initialiser asks for it.
TableState& state()
{
    static TableState s;
    return s;
}

const Hcy::GP::String& defaultText()
{
    static const Hcy::GP::String text(u"???");
    return text;
}

const StringTable::LanguageRow kLanguages[] = {
    {"English", StringTable::kTooltips},
};

// Reads the strings of a parsed document; nothing is stored unless the
// document's root qualifies.
bool mergeDocument(const XmlDocument& doc)
{
    XmlNodeRef root;
    if (!doc.childElement(root, -1)) return false;
    XmlValue version;
    if (!root.getAttribute("VERSION", version)) return false;
    XmlNodeRef table = root;
    if (!table.firstChildElement()) return false;

    // Collected first, so that a document that turns out broken halfway
    // cannot leave half of its strings behind.
    std::map<std::string, Hcy::GP::String> found;
    // A continue in these do-while loops jumps to the condition, so nextElement still advances
    // past a skipped element.
    do {
        if (!table.isNamed("TABLE")) continue;
        XmlNodeRef entry = table;
        if (!entry.firstChildElement()) continue;
        do {
            if (!entry.isNamed("STRING")) continue;
            XmlValue id;
            if (!entry.getAttribute("ID", id)) continue;
            XmlNodeRef p = entry;
            if (!p.firstChildElement() || !p.isNamed("p")) continue;
            // An ID that occurs twice in a document keeps its last text.
            found[Hcy::GP::toUtf8(id)] = p.text();
        } while (entry.nextElement());
    } while (table.nextElement());

    auto& texts = state().texts;
    // Ids already stored but absent from this document keep their texts. A document with no usable
    // strings still counts as a success.
    for (auto& [id, text] : found) texts[id] = std::move(text);
    return true;
}

} // namespace

void StringTable::setModule(Hcy::GP::ModuleHandle module)
{
    state().module = module;
    state().initialised = true;
}

bool StringTable::load(uint32_t resourceId, bool /*flag*/)
{
    Hcy::GP::ResourceStream stream;
    if (!stream.load(state().module, Hcy::GP::ResourceId(resourceId), kResourceType)) return false;
    int64_t size = Hcy::GP::storageSize64(*stream.storage());
    // The parser takes a 32-bit length, so a larger size would be cut by the cast below.
    if (size <= 0 || size > int64_t(0xFFFFFFFFu)) return false;
    XmlDocument doc;
    if (!doc.loadFromStream(stream, uint32_t(size))) return false;
    bool ok = mergeDocument(doc);
    doc.release();
    stream.close();
    return ok;
}

bool StringTable::loadFromBytes(const void* bytes, size_t length)
{
    XmlDocument doc;
    if (!doc.parseBuffer(bytes, length)) return false;
    return mergeDocument(doc);
}

void StringTable::loadDefaultTables(Hcy::GP::ModuleHandle module)
{
    setModule(module);
    // Order decides duplicates: an id in both 209 and 210 ends up with the text from 210.
    load(kGeneralTexts);
    load(kTooltips);
    load(kDialogTexts);
}

// The reference points into the map: a reload changes the text behind it, and clear() leaves it
// dangling. Copy the text to keep it longer.
const Hcy::GP::String& StringTable::lookup(const char* id)
{
    if (!id) return defaultText();
    const auto& texts = state().texts;
    auto it = texts.find(id);
    return it == texts.end() ? defaultText() : it->second;
}

bool StringTable::contains(const char* id)
{
    return id && state().texts.count(id) != 0;
}

size_t StringTable::size()
{
    return state().texts.size();
}

void StringTable::clear()
{
    // The module handle is kept, so a later load still reads from the same module.
    if (!state().initialised) return;
    state().texts.clear();
    state().initialised = false;
}

bool StringTable::isInitialised()
{
    return state().initialised;
}

const StringTable::LanguageRow* StringTable::languageRows()
{
    return kLanguages;
}

size_t StringTable::languageRowCount()
{
    return sizeof kLanguages / sizeof kLanguages[0];
}

int32_t StringTable::findLanguage(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < languageRowCount(); ++i)
        if (std::strcmp(kLanguages[i].name, name) == 0) return int32_t(i);
    return -1;
}
