/*
 * Keeps the list of window layouts in one vector, turns it to and from settings texts, and tells
 * observers about changes. Loading splits each text into blank-separated tokens and numbers the
 * layouts by their place in the list, so the ids in the texts are not relied on. The edits lean on
 * one order: user layouts first, with ids equal to their indexes, then factory layouts with
 * negative ids. Loading, adding and removing finish changing the vector before they notify, so an
 * observer that queries the manager sees the new state.
 */
#include "Base/GUI/Frame/LayoutManager.h"

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"

#include <algorithm>
#include <charconv>

namespace {

// Set only by create, which owns the object through it; a manager constructed directly is not
// registered here.
LayoutManager* g_instance = nullptr;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The next whitespace-delimited token from `pos` on; empty at the end.
Hcy::GP::String nextToken(const Hcy::GP::String& text, size_t& pos)
{
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    // With only blanks left, start equals the text's size, and substr from there gives an empty
    // string instead of throwing.
    const size_t start = pos;
    while (pos < text.size() && !isBlank(text[pos])) ++pos;
    return Hcy::GP::String(text.substr(start, pos - start));
}

bool readList(const SettingsStore& store, const char* key, std::vector<Hcy::GP::String>& out)
{
    SettingValue value;
    if (!store.getValue(key, value)) return false;
    value.getStringList(out);
    return true;
}

} // namespace

LayoutManager* LayoutManager::create(const Hcy::GP::FileName& layoutsFile, const Hcy::GP::FileName& factoriesFile)
{
    // The old manager goes before the new one exists, so pointers kept from instance() dangle
    // after this, and its observers are not carried over.
    destroyInstance();
    g_instance = new LayoutManager(layoutsFile, factoriesFile);
    return g_instance;
}

LayoutManager* LayoutManager::instance() { return g_instance; }

void LayoutManager::destroyInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

LayoutManager::LayoutManager(const Hcy::GP::FileName& layoutsFile, const Hcy::GP::FileName& factoriesFile)
    : m_layoutsFile(layoutsFile), m_factoriesFile(factoriesFile), m_sinks(std::make_unique<CallbackSink>())
{
}

LayoutManager::~LayoutManager()
{
    // A manager that is not the registered one leaves the process-wide pointer alone when it dies.
    if (g_instance == this) g_instance = nullptr;
}

Hcy::GP::String LayoutManager::writeLayoutText(const Layout& layout)
{
    Hcy::GP::String name = layout.name;
    // The reader splits at blanks, so a name must be a single token: user layout 0 named "My Mix"
    // with properties "1 0" becomes "My\wMix 0 0 1 0".
    Hcy::GP::escapeWhitespace(name);
    Hcy::GP::String text = name;
    text += u' ';
    text += Hcy::GP::W(std::to_string(layout.id));
    text += layout.factory ? u" 1" : u" 0";
    if (!layout.properties.empty()) {
        text += u' ';
        text += layout.properties;
    }
    return text;
}

bool LayoutManager::readLayoutText(const Hcy::GP::String& text, Layout& out)
{
    size_t pos = 0;
    Hcy::GP::String name = nextToken(text, pos);
    // Leaves before out is touched, so the caller's layout keeps its old content on failure.
    if (name.empty()) return false;
    Hcy::GP::unescapeWhitespace(name);
    const std::string id = Hcy::GP::toUtf8(nextToken(text, pos));
    const Hcy::GP::String factory = nextToken(text, pos);
    out = Layout{};
    out.name = name;
    // An id that is missing or no number leaves the 0 that Layout{} set; the text is still
    // accepted.
    std::from_chars(id.data(), id.data() + id.size(), out.id);
    // A missing flag means a user layout; a token other than "0" means factory.
    out.factory = !factory.empty() && factory != u"0";
    // The rest, its blanks made single: the property pairs.
    for (Hcy::GP::String token = nextToken(text, pos); !token.empty(); token = nextToken(text, pos)) {
        if (!out.properties.empty()) out.properties += u' ';
        out.properties += token;
    }
    return true;
}

bool LayoutManager::loadFromSettings(SettingsStore& store)
{
    std::vector<Hcy::GP::String> user, factory;
    const bool haveUser = readList(store, kUserLayoutsKey, user);
    const bool haveFactory = readList(store, kFactoryLayoutsKey, factory);
    // Cleared even when neither key was found, so a false result still leaves an empty list and a
    // notification.
    m_layouts.clear();
    Layout layout;
    for (const Hcy::GP::String& text : user) {
        if (!readLayoutText(text, layout)) continue;
        // Only user layouts are in the vector yet, so skipped texts leave no gap: of three texts
        // with the second blank, the others get 0 and 1.
        layout.id = int32_t(m_layouts.size());
        layout.factory = false;
        m_layouts.push_back(layout);
    }
    int32_t factoryId = -1;
    for (const Hcy::GP::String& text : factory) {
        if (!readLayoutText(text, layout)) continue;
        layout.id = factoryId--;
        layout.factory = true;
        m_layouts.push_back(layout);
    }
    notify([](LayoutMgrSink* sink) { sink->layoutsChanged(); });
    return haveUser || haveFactory;
}

bool LayoutManager::saveToSettings(SettingsStore& store) const
{
    std::vector<Hcy::GP::String> user, factory;
    for (const Layout& layout : m_layouts) (layout.factory ? factory : user).push_back(writeLayoutText(layout));
    store.setValue(kUserLayoutsKey, SettingValue(user), true);
    store.setValue(kFactoryLayoutsKey, SettingValue(factory), true);
    store.setValue(kVersionKey, SettingValue(int32_t(1)), true);
    return true;
}

int32_t LayoutManager::countFactoryLayouts() const
{
    return int32_t(std::count_if(m_layouts.begin(), m_layouts.end(), [](const Layout& l) { return l.factory; }));
}

// The pointer goes into the vector and holds only until the list next changes.
const Layout* LayoutManager::find(int32_t id) const
{
    for (const Layout& layout : m_layouts)
        if (layout.id == id) return &layout;
    return nullptr;
}

// Gives -1 for a factory id as well as an unknown one, which is how removeUserLayout refuses
// factory layouts.
int32_t LayoutManager::userPosition(int32_t id) const
{
    int32_t position = 0;
    for (const Layout& layout : m_layouts) {
        if (layout.factory) continue;
        if (layout.id == id) return position;
        ++position;
    }
    return -1;
}

Hcy::GP::String LayoutManager::getLayoutName(int32_t id) const
{
    const Layout* layout = find(id);
    return layout ? layout->name : Hcy::GP::String();
}

int32_t LayoutManager::addUserLayout(const Hcy::GP::String& name)
{
    if (name.empty()) return -1;
    // The count is both the new id and the insertion index: with 2 user and 3 factory layouts it
    // is 2, just before the first factory layout.
    const int32_t id = countUserLayouts();
    Layout layout;
    layout.id = id;
    layout.name = name;
    // User layouts stay ahead of the factory layouts, in id order.
    m_layouts.insert(m_layouts.begin() + id, layout);
    notify([id](LayoutMgrSink* sink) { sink->layoutInserted(id); });
    return id;
}

bool LayoutManager::renameLayout(int32_t id, const Hcy::GP::String& name)
{
    if (name.empty()) return false;
    for (Layout& layout : m_layouts) {
        if (layout.id != id) continue;
        layout.name = name;
        const int32_t position = userPosition(id);
        if (position >= 0) {
            // Observers get a copy because a reference into the vector would dangle if one of them
            // added or removed a layout.
            const Layout copy = layout;
            notify([position, &copy](LayoutMgrSink* sink) { sink->layoutTitleChanged(position, copy); });
        }
        return true;
    }
    return false;
}

bool LayoutManager::removeUserLayout(int32_t id)
{
    const int32_t position = userPosition(id);
    if (position < 0) return false;
    // The position among user layouts is also the vector index, as no factory layout stands before
    // them.
    m_layouts.erase(m_layouts.begin() + position);
    // Closes the gap in the ids: removing 1 from 0, 1, 2, 3 turns 2 into 1 and 3 into 2.
    for (Layout& layout : m_layouts)
        if (!layout.factory && layout.id > id) --layout.id;
    notify([position](LayoutMgrSink* sink) { sink->layoutRemoved(position); });
    return true;
}

void LayoutManager::addSink(LayoutMgrSink* sink) { m_sinks->addSink(sink); }

void LayoutManager::removeSink(LayoutMgrSink* sink) { m_sinks->removeSink(sink); }

template <class Call>
void LayoutManager::notify(Call call)
{
    // The cast back from void* is valid because addSink takes a LayoutMgrSink pointer, so the same
    // type went in.
    m_sinks->notify([&call](void* sink) { call(static_cast<LayoutMgrSink*>(sink)); });
}
