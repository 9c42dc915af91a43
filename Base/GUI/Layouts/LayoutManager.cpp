/*
 * Keeps the list of layouts, the position of the current one and the property values in effect,
 * and carries them between XML, settings and forms. create loads the built-in document, whose
 * first layout becomes the reference; layouts loaded after that are copies of it with their own
 * values. loadFromSettings may replace the list and falls back to a default pair, and selectLayout
 * moves to another entry. Property changes are mirrored into the current layout, and rearrange
 * followed by applyToForms makes them visible. Sinks hear about changes to the list.
 */
#include "Base/GUI/Layouts/LayoutManager.h"

#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Base91Codec.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Log.h"
#include "libs/xml/XmlDocument.h"

#include <algorithm>
#include <charconv>
#include <string>

using Hcy::GP::String;

namespace {

// Owned here: create and destroyInstance are the places that delete it, and a pointer taken from
// instance is dead after either of them.
LayoutManager* g_instance = nullptr;

// Layout documents are small; the nesting allows the deepest tree the
// reader takes (LayoutSlot::kMaxDepth) below the document's own levels.
constexpr XmlLimits kLayoutLimits{uint64_t(16) << 20, LayoutSlot::kMaxDepth + 16, 1u << 20, 256};

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Leaves pos just behind the token, so calls can be chained. With "Main 3 1", starting at 0, the
// first call gives "Main" and pos 4, the second "3" and pos 6. At the end of the text the token is
// empty.
String nextToken(const String& text, size_t& pos)
{
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !isBlank(text[pos])) ++pos;
    return String(text.substr(start, pos - start));
}

// The whole token must be a decimal number: "-3" passes, "", "+5" and "12x" do not. After a false
// result out may still have changed, as "12x" writes 12 to it.
bool toInt(const String& token, int32_t& out)
{
    std::string narrow;
    for (char16_t c : token) {
        // Checked before narrowing, which could otherwise turn a foreign character into a digit:
        // U+0131 cut to eight bits is 0x31, the character 1.
        if (c > 127) return false;
        narrow += char(c);
    }
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), out);
    return error == std::errc() && end == narrow.data() + narrow.size() && !narrow.empty();
}

// A missing key reads as 0, so a store that has no version yet takes the version 0 path in
// loadFromSettings.
int32_t intValue(const SettingsStore& store, const char* key)
{
    SettingValue value;
    if (!store.getValue(key, value)) return 0;
    return value.intValue();
}

String textValue(const SettingsStore& store, const char* key)
{
    SettingValue value;
    if (!store.getValue(key, value)) return {};
    return value.text();
}

std::vector<String> listValue(const SettingsStore& store, const char* key)
{
    std::vector<String> out;
    SettingValue value;
    if (store.getValue(key, value)) value.getStringList(out);
    return out;
}

} // namespace

LayoutManager* LayoutManager::create(const Hcy::GP::FileName& layoutsFile, const Hcy::GP::FileName& factoriesFile,
                                     Hcy::GP::ModuleHandle module)
{
    destroyInstance();
    // Set before the load, so instance already answers while the built-in document is read. The
    // result of the load is not passed on: a caller may get a manager with an empty list.
    g_instance = new LayoutManager(layoutsFile, factoriesFile);
    g_instance->loadDefaultLayouts(module);
    return g_instance;
}

LayoutManager* LayoutManager::instance() { return g_instance; }

void LayoutManager::destroyInstance()
{
    // From here getCurrentLayout returns null, so a property notice that arrives during the
    // teardown finds no layout to write to.
    if (g_instance) g_instance->m_loaded = false;
    delete g_instance;
    g_instance = nullptr;
}

LayoutManager::LayoutManager(const Hcy::GP::FileName& layoutsFile, const Hcy::GP::FileName& factoriesFile)
    : m_layoutsFile(layoutsFile), m_factoriesFile(factoriesFile), m_sinks(std::make_unique<CallbackSink>())
{
    // The manager is itself the property set in effect and listens to its own properties;
    // onLayoutPropertyChanged then copies each change into the current layout.
    for (const auto& entry : properties()) entry.second->addListener(this);
}

LayoutManager::~LayoutManager()
{
    for (const auto& entry : properties()) entry.second->removeListener(this);
    if (g_instance == this) g_instance = nullptr;
}

// ---- documents ---------------------------------------------------------------

bool LayoutManager::loadDefaultLayouts(Hcy::GP::ModuleHandle module)
{
    Hcy::GP::ResourceBytes bytes;
    bool result = false;
    if (Hcy::GP::findResource(module, kBuiltInType, Hcy::GP::ResourceId(kBuiltInId), bytes))
        result = loadXmlDocument(bytes.data, bytes.size, kFactoryMask | kUserMask);
    else
        writeLog(kLogWarning, "Layouts: the built-in layout document is missing");
    if (!m_layouts.empty()) {
        // Set only after the whole document is read, so the built-in layouts keep the trees they
        // came with. From now on readLayouts uses this copy as the base of each layout it adds.
        m_reference = m_layouts.front();
        m_haveReference = true;
        m_currentIndex = 0;
    }
    return result;
}

// Reads the sections below the root element and adds their layouts to the list; it does not clear
// the list first. False when the text does not parse, the root has no child elements or a section
// failed.
bool LayoutManager::loadXmlDocument(const void* bytes, size_t length, int32_t mask)
{
    XmlDocument document;
    if (!document.parseBuffer(bytes, length, kLayoutLimits)) return false;
    XmlNodeRef node;
    if (!document.childElement(node, -1) || !node.firstChildElement()) return false;
    String name;
    bool ok = true;
    do {
        // Read before it is combined with ok, so a failed section does not keep the later ones
        // from being read.
        const bool read = readLayoutDocument(node, name, mask);
        ok = ok && read;
    } while (node.nextElement());
    // Needs both a clean read and a non-empty CurrentUsedLayout. That name only proves the
    // document usable here; it does not choose the current layout.
    if (ok && !m_loaded && !name.empty()) m_loaded = true;
    return ok;
}

bool LayoutManager::readLayoutDocument(XmlNodeRef& node, String& currentName, int32_t mask)
{
    // The templates live for one call, so they serve only the ListOfLayouts that directly follows
    // their list. The call moves node on to that element, and the caller's loop continues behind
    // it.
    std::vector<Layout> templates;
    bool result = true;
    if (node.isNamed("ListOfTemplates")) {
        readTemplates(node, templates);
        if (!node.nextElement()) return false;
    }
    if (node.isNamed("ListOfLayouts")) result = readLayouts(node, currentName, templates, mask) && result;
    return result;
}

bool LayoutManager::readTemplates(const XmlNodeRef& node, std::vector<Layout>& templates)
{
    XmlNodeRef child = node;
    if (!child.firstChildElement()) return false;
    bool any = false;
    do {
        // In a do-while loop continue still evaluates the condition, so this steps to the next
        // sibling.
        if (!child.isNamed("Template")) continue;
        any = true;
        Layout layout;
        // Each template sees those read before it, so it can build only on earlier ones. One that
        // fails is left out and the rest are still read.
        if (layout.readTemplateXml(child, templates)) templates.push_back(std::move(layout));
    } while (child.nextElement());
    return any;
}

bool LayoutManager::readLayouts(const XmlNodeRef& node, String& currentName, const std::vector<Layout>& templates,
                                int32_t mask)
{
    if (!node.isNamed("ListOfLayouts")) return false;
    XmlValue text;
    currentName = node.getAttribute("CurrentUsedLayout", text) ? String(text) : String();
    XmlNodeRef child = node;
    if (!child.firstChildElement()) return false;
    // User ids count up from 0 and factory ids down from -1, past the ones in use. With ids 0, 1
    // and -1 in the list the next are 2 and -2; the ID in the document is replaced.
    int32_t nextUser = 0, nextFactory = -1;
    for (const Layout& layout : m_layouts) {
        nextUser = std::max(nextUser, layout.id + 1);
        nextFactory = std::min(nextFactory, layout.id - 1);
    }
    bool any = false;
    do {
        if (!child.isNamed("LayoutEntry")) continue;
        any = true;
        Layout read;
        // A layout that fails to read or whose kind is not in the mask takes no id, so the
        // numbering has no gap from it.
        if (!read.readXml(child, templates) || !(read.kindMask() & mask)) continue;
        read.id = read.factory ? nextFactory-- : nextUser++;
        // The values the layout's own tree and attributes show.
        read.readAllFrom(read);
        if (!m_haveReference) {
            m_layouts.push_back(std::move(read));
            continue;
        }
        // The tree stays that of the reference; the layout read gives its name, flag, id and
        // property values.
        Layout copy = m_reference;
        copy.name = read.name;
        copy.factory = read.factory;
        copy.id = read.id;
        copy.copyValues(read, &copy);
        m_layouts.push_back(std::move(copy));
    } while (child.nextElement());
    return any;
}

// ---- settings ----------------------------------------------------------------

String LayoutManager::writeLayoutText(const Layout& layout)
{
    // Blanks separate the fields, so those in the name are escaped to keep it one token. User
    // layout 2 gives its name, then " 2 0 ", then the property text.
    String name = layout.name;
    Hcy::GP::escapeWhitespace(name);
    String text = name;
    text += u' ';
    text += Hcy::GP::W(std::to_string(layout.id));
    text += layout.factory ? u" 1 " : u" 0 ";
    text += layout.writeText();
    return text;
}

bool LayoutManager::readLayoutText(const String& text, Layout& layout)
{
    size_t pos = 0;
    String name = nextToken(text, pos);
    if (name.empty()) return false;
    Hcy::GP::unescapeWhitespace(name);
    layout.name = name;
    int32_t number = 0;
    // Only the name is required. If the id or flag is no number, the rest is skipped and the
    // layout keeps the values the caller filled it with, yet the result is still true.
    if (toInt(nextToken(text, pos), number)) {
        layout.id = number;
        if (toInt(nextToken(text, pos), number)) {
            layout.factory = number != 0;
            layout.readText(String(text.substr(pos)));
        }
    }
    // Done even when no values were read, so the tree agrees with the property values in either
    // case.
    layout.applyAllTo(layout);
    return true;
}

// Version 1 holds lists of layout texts, and version 0, which includes a missing key, holds Base91
// coded XML under the old keys. Whatever was read, the list ends with at least two layouts and an
// index within it.
bool LayoutManager::loadFromSettings(SettingsStore& store)
{
    bool ok = true;
    const int32_t version = intValue(store, kVersionKey);
    if (version == 1) {
        m_layouts.clear();
        int32_t id = 0;
        for (const String& text : listValue(store, kUserLayoutsKey)) {
            Layout layout = m_reference;
            if (!readLayoutText(text, layout)) continue;
            // Ids follow the position in the saved list, not the number in the text: users get 0,
            // 1, 2 and factory layouts -1, -2. Entries that cannot be read leave no gap.
            layout.id = id++;
            layout.factory = false;
            m_layouts.push_back(std::move(layout));
        }
        id = -1;
        for (const String& text : listValue(store, kFactoryLayoutsKey)) {
            Layout layout = m_reference;
            if (!readLayoutText(text, layout)) continue;
            layout.id = id--;
            layout.factory = true;
            m_layouts.push_back(std::move(layout));
        }
        // The user's own lists are a source of their own: without the
        // built-in document (a damaged installation) they are still kept,
        // not replaced by the defaults and lost at the next save.
        if (m_layouts.size() >= 2) m_loaded = true;
        m_settingsState = 1;
    } else if (version == 0) {
        const String users = textValue(store, kOldUserLayoutsKey);
        if (!users.empty()) {
            // The built-in document may have set this already. Cleared, it comes back only if this
            // import succeeds, so a failed one ends in installDefaults below.
            m_loaded = false;
            m_layouts.clear();
            m_currentIndex = -1;
            const std::vector<uint8_t> document = decodeBase91(users);
            ok = loadXmlDocument(document.data(), document.size(), kFactoryMask | kUserMask);
            // Emptied so that a later load does not import the same document again.
            store.setValue(kOldUserLayoutsKey, SettingValue(String()), true);
        }
        const String factories = textValue(store, kOldFactoryLayoutsKey);
        if (!factories.empty()) {
            const std::vector<uint8_t> document = decodeBase91(factories);
            const bool read = loadXmlDocument(document.data(), document.size(), kFactoryMask | kUserMask);
            ok = ok && read;
            store.setValue(kOldFactoryLayoutsKey, SettingValue(String()), true);
        }
        m_currentIndex = 0;
        m_settingsState = 1;
    } else {
        writeLog(kLogWarning, "Layout has unknown version");
        // Makes saveToSettings leave the store untouched, so settings in an unknown format are not
        // overwritten.
        m_settingsState = -1;
    }
    if (m_layouts.size() < 2 || !m_loaded) installDefaults();
    // The index may date from an earlier, longer list: 3 with two layouts left becomes 0.
    if (m_currentIndex >= getLayoutCount()) m_currentIndex = 0;
    // The values in effect are the current layout's.
    if (const Layout* current = getCurrentLayout()) readAllFrom(*current);
    // Last, so that the sinks find the final list, index and property values.
    notify([](LayoutMgrSink* sink) { sink->layoutsReloaded(); });
    return ok;
}

// Builds one user layout, id 0, and one factory layout, id -1, from the reference. Both carry the
// same name, so only id and flag tell them apart; the user one comes first and is current.
void LayoutManager::installDefaults()
{
    m_layouts.clear();
    Layout user = m_reference;
    user.name = kDefaultLayoutName;
    user.factory = false;
    user.id = 0;
    m_layouts.push_back(user);
    m_currentIndex = 0;
    Layout factory = m_reference;
    factory.name = kDefaultLayoutName;
    factory.factory = true;
    factory.id = -1;
    m_layouts.push_back(std::move(factory));
    m_loaded = true;
}

bool LayoutManager::saveToSettings(SettingsStore& store)
{
    if (m_settingsState < 0) return true;
    // Old-format layouts are in the store but were not loaded by this manager. Saving now would
    // empty their keys below and lose them, so nothing is written.
    if (m_settingsState == 0 && intValue(store, kVersionKey) != 1 &&
        (!textValue(store, kOldUserLayoutsKey).empty() || !textValue(store, kOldFactoryLayoutsKey).empty()))
        return true;
    std::vector<const Layout*> users;
    std::vector<String> factoryTexts, userTexts;
    for (const Layout& layout : m_layouts) {
        if (layout.factory)
            factoryTexts.push_back(writeLayoutText(layout));
        else
            users.push_back(&layout);
    }
    // Loading numbers the users by position, and swapLayoutIds changes ids without moving entries,
    // so writing in id order is what preserves the user's order.
    std::stable_sort(users.begin(), users.end(), [](const Layout* a, const Layout* b) { return a->id < b->id; });
    for (const Layout* layout : users) userTexts.push_back(writeLayoutText(*layout));
    store.setValue(kVersionKey, SettingValue(int32_t(1)), true);
    store.setValue(kUserLayoutsKey, SettingValue(userTexts), true);
    store.setValue(kFactoryLayoutsKey, SettingValue(factoryTexts), true);
    store.setValue(kOldUserLayoutsKey, SettingValue(String()), true);
    store.setValue(kOldFactoryLayoutsKey, SettingValue(String()), true);
    return true;
}

// ---- the list ----------------------------------------------------------------

int32_t LayoutManager::countFactoryLayouts() const
{
    return int32_t(std::count_if(m_layouts.begin(), m_layouts.end(), [](const Layout& l) { return l.factory; }));
}

bool LayoutManager::isFactoryLayoutAt(int32_t index) const
{
    return index >= 0 && index < getLayoutCount() && m_layouts[size_t(index)].factory;
}

int32_t LayoutManager::getLayoutIdAt(int32_t index) const
{
    // The 0 for an index out of range is also the id of the first user layout, so a caller has to
    // check the index itself.
    return index >= 0 && index < getLayoutCount() ? m_layouts[size_t(index)].id : 0;
}

// The pointer goes into the vector: adding or deleting a layout can invalidate it.
Layout* LayoutManager::findLayoutById(int32_t id)
{
    for (Layout& layout : m_layouts)
        if (layout.id == id) return &layout;
    return nullptr;
}

const Layout* LayoutManager::findLayoutById(int32_t id) const
{
    return const_cast<LayoutManager*>(this)->findLayoutById(id);
}

bool LayoutManager::hasLayoutNamed(const String& name) const
{
    return std::any_of(m_layouts.begin(), m_layouts.end(), [&](const Layout& l) { return l.name == name; });
}

String LayoutManager::getLayoutName(int32_t id) const
{
    const Layout* layout = findLayoutById(id);
    return layout ? layout->name : String();
}

String LayoutManager::describeLayout(int32_t id) const
{
    const Layout* layout = findLayoutById(id);
    return layout ? layout->name : String(kNotFound);
}

bool LayoutManager::getLayoutFlag(int32_t id) const
{
    const Layout* layout = findLayoutById(id);
    return layout && layout->getValue(LP_ID_DECKS_CD) != 0;
}

Layout* LayoutManager::getCurrentLayout()
{
    // m_currentIndex is a position in the list, not an id. Null until something has set m_loaded,
    // even if the list already has entries.
    if (!m_loaded || m_currentIndex < 0 || m_currentIndex >= getLayoutCount()) return nullptr;
    return &m_layouts[size_t(m_currentIndex)];
}

const Layout* LayoutManager::getCurrentLayout() const { return const_cast<LayoutManager*>(this)->getCurrentLayout(); }

int32_t LayoutManager::getCurrentLayoutId() const
{
    const Layout* current = getCurrentLayout();
    // The -1 for no current layout is also the id of the first factory layout.
    return current ? current->id : -1;
}

// ---- operations --------------------------------------------------------------

bool LayoutManager::isValidName(const String& name)
{
    // Line breaks are refused, while spaces are allowed and escaped when the layout is written as
    // text.
    return !name.empty() && name.find(u'\n') == String::npos && name.find(u'\r') == String::npos;
}

// Switches to another layout while the decks keep their flavors. False for an unknown id or when
// the deck controls are missing or fail to answer.
bool LayoutManager::selectLayout(int32_t id)
{
    if (Layout* current = getCurrentLayout()) LayoutPropertySet::setValue(LP_ID_MAX_BROWSER, 0, current);
    int32_t decks[8];
    // Taken now because readAllFrom below replaces them with the new layout's values. The eight
    // flavor properties have consecutive ids.
    for (int32_t i = 0; i < 8; ++i) decks[i] = getValue(LP_ID_DECK_FLAVOR_A + i);
    int32_t index = -1;
    for (int32_t i = 0; i < getLayoutCount(); ++i)
        if (m_layouts[size_t(i)].id == id) {
            index = i;
            break;
        }
    if (index < 0) return false;
    // The deck state is checked before the switch: a failure leaves the
    // old layout current with the values read from it.
    if (!constrainDeckSizes(id)) return false;
    // Moved before readAllFrom: a change notice raised there is copied into the current layout,
    // which must already be the new one or its values would land in the old.
    m_currentIndex = index;
    m_loaded = true;
    updateDeckSizeChoices();
    Layout& layout = m_layouts[size_t(index)];
    readAllFrom(layout);
    // The first four flavors go back unchanged, the other four only as 0 or 1: a 3 kept for the
    // sixth deck returns as 1.
    for (int32_t i = 0; i < 4; ++i) LayoutPropertySet::setValue(LP_ID_DECK_FLAVOR_A + i, decks[i], &layout);
    for (int32_t i = 4; i < 8; ++i) LayoutPropertySet::setValue(LP_ID_DECK_FLAVOR_A + i, decks[i] != 0 ? 1 : 0, &layout);
    return true;
}

// Pair 0 is decks 0 and 1, pair 1 is decks 2 and 3. Where a deck of the pair has flavor 1 and the
// layout stores a size from 2 to 4, that size is replaced by the one the pair has now.
bool LayoutManager::constrainDeckSizes(int32_t id)
{
    Layout* layout = findLayoutById(id);
    if (!layout || !m_deckControls) return false;
    for (int32_t pair = 0; pair < 2; ++pair) {
        int32_t first = 0, second = 0;
        if (!m_deckControls->deckFlavor(2 * pair, first) || !m_deckControls->deckFlavor(2 * pair + 1, second))
            return false;
        if (first != 1 && second != 1) continue;
        const int32_t property = LP_ID_DECK_SIZE_AB + pair;
        const int32_t size = layout->getValue(property);
        if (size < 2 || size > 4) continue;
        int32_t current = 0;
        if (!m_deckControls->deckSize(pair, current)) return false;
        // Writes to the stored layout and not to the values in effect; selectLayout picks the new
        // size up with readAllFrom.
        layout->LayoutPropertySet::setValue(property, current, layout);
    }
    return true;
}

void LayoutManager::updateDeckSizeChoices()
{
    if (!m_deckControls) return;
    for (int32_t pair = 0; pair < 2; ++pair) {
        int32_t first = 0, second = 0;
        // A flavor that cannot be read counts as not 1 here, so the large sizes stay allowed,
        // whereas constrainDeckSizes gives up in that case.
        const bool sample = (m_deckControls->deckFlavor(2 * pair, first) && first == 1) ||
                            (m_deckControls->deckFlavor(2 * pair + 1, second) && second == 1);
        m_deckControls->allowLargeDeckSizes(pair, !sample);
    }
}

bool LayoutManager::duplicateLayout(int32_t sourceId, int32_t newId)
{
    const Layout* source = findLayoutById(sourceId);
    if (!source || hasLayout(newId) || !isValidName(source->name)) return false;
    Layout copy = *source;
    copy.factory = false;
    copy.id = newId;
    String name = source->name;
    // The source holds its own name, so at least one round runs. "Main" becomes "Copy 1 of Main",
    // or "Copy 2 of Main" if that is taken.
    for (int32_t n = 1; hasLayoutNamed(name); ++n)
        name = u"Copy " + Hcy::GP::W(std::to_string(n)) + u" of " + source->name;
    copy.name = name;
    // May move the whole list, so source must not be used after this. Sinks get layoutAdded first
    // and layoutChanged with the name second.
    addLayout(copy);
    notify([newId, &name](LayoutMgrSink* sink) { sink->layoutChanged(newId, name); });
    return true;
}

bool LayoutManager::renameLayout(int32_t id, const String& name)
{
    Layout* layout = findLayoutById(id);
    // A name already in use is accepted, so names are not unique and deleteLayout takes the first
    // match.
    if (!layout || !isValidName(name)) return false;
    layout->name = name;
    notify([id, &name](LayoutMgrSink* sink) { sink->layoutChanged(id, name); });
    return true;
}

void LayoutManager::deleteLayout(const String& name)
{
    if (!getCurrentLayout()) return;
    int32_t index = -1;
    for (int32_t i = 0; i < getLayoutCount(); ++i) {
        const Layout& layout = m_layouts[size_t(i)];
        // Factory layouts and the current one are passed over, so the current layout stays valid
        // through a deletion.
        if (layout.name == name && !layout.factory && i != m_currentIndex) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    // The current layout moves down one place when an earlier entry goes: with 3 current, deleting
    // 1 makes it 2.
    if (index < m_currentIndex) --m_currentIndex;
    const int32_t removed = m_layouts[size_t(index)].id;
    m_layouts.erase(m_layouts.begin() + index);
    if (removed >= 0) {
        for (Layout& layout : m_layouts) {
            // Closes the gap in the user ids: of 0, 1, 2, 3 without 1, the last two become 1 and
            // 2. Sinks are called inside this loop, so they must not add or delete layouts from
            // the callback.
            if (layout.factory || layout.id <= removed) continue;
            --layout.id;
            const int32_t id = layout.id;
            const String renamed = layout.name;
            notify([id, &renamed](LayoutMgrSink* sink) { sink->layoutChanged(id, renamed); });
        }
    }
    const int32_t count = countUserLayouts();
    notify([count](LayoutMgrSink* sink) { sink->userLayoutCountChanged(count); });
}

void LayoutManager::swapLayoutIds(int32_t a, int32_t b)
{
    Layout* first = findLayoutById(a);
    Layout* second = findLayoutById(b);
    // Factory and user layouts use separate id ranges, so an exchange between the two kinds is
    // refused.
    if (!first || !second || first->factory != second->factory) return;
    std::swap(first->id, second->id);
    // Looked up after the swap, so each id is reported with the name it has now: Main 0 and Club 1
    // are announced as 0 Club and 1 Main. The entries keep their places, and the current layout
    // stays the same one.
    const String nameA = getLayoutName(a), nameB = getLayoutName(b);
    notify([&](LayoutMgrSink* sink) { sink->layoutChanged(a, nameA); });
    notify([&](LayoutMgrSink* sink) { sink->layoutChanged(b, nameB); });
}

void LayoutManager::addLayout(const Layout& layout)
{
    m_layouts.push_back(layout);
    const int32_t id = layout.id;
    notify([id](LayoutMgrSink* sink) { sink->layoutAdded(id); });
}

// ---- properties and placement ------------------------------------------------

void LayoutManager::setPropertyValue(int32_t id, int32_t value)
{
    // The layout's own stored value follows through onLayoutPropertyChanged, provided the property
    // really changes.
    LayoutPropertySet::setValue(id, value, getCurrentLayout());
}

void LayoutManager::setFrameOption(uint8_t option)
{
    if (m_target) m_target->setFrameOption(option);
}

bool LayoutManager::arrange(LayoutRect& rect)
{
    // The rect as requested is kept, before the layout clamps it. A window asked to be 500 wide
    // and forced to 600 gets 500 again from rearrange once the minimum allows it.
    m_rect = rect;
    Layout* current = getCurrentLayout();
    return current && current->arrange(rect);
}

bool LayoutManager::rearrange()
{
    // A copy, because arrange writes the clamped size back and would otherwise overwrite the
    // requested one.
    LayoutRect rect = m_rect;
    return arrange(rect);
}

bool LayoutManager::applyToForms()
{
    Layout* current = getCurrentLayout();
    return current && m_target && current->applyToForms(*m_target);
}

LayoutSize LayoutManager::getMinimumSize() const
{
    const Layout* current = getCurrentLayout();
    // Without a current layout the size is 1 by 1, so callers do not get an empty one.
    return current ? current->getMinimumSize() : LayoutSize{1, 1};
}

LayoutSize LayoutManager::getArrangedSize() const
{
    const Layout* current = getCurrentLayout();
    return current ? current->getSize() : LayoutSize{1, 1};
}

void LayoutManager::onLayoutPropertyChanged(LayoutProperty& property)
{
    if (Layout* current = getCurrentLayout()) current->LayoutPropertySet::setValue(property.id(), property.value(), nullptr);
}

void LayoutManager::addSink(LayoutMgrSink* sink) { m_sinks->addSink(sink); }

void LayoutManager::removeSink(LayoutMgrSink* sink) { m_sinks->removeSink(sink); }

template <class Call>
void LayoutManager::notify(Call call)
{
    // The sinks come back as void pointers. addSink accepts only a LayoutMgrSink pointer, so this
    // cast returns to the type that was stored.
    m_sinks->notify([&call](void* sink) { call(static_cast<LayoutMgrSink*>(sink)); });
}
