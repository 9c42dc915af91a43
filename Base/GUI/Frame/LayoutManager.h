#pragma once
// The main window's layouts as the application shell sees them: one
// process-wide manager that holds the list of layouts (factory layouts and
// the user's own), reads and writes them in the settings and tells its
// observers when a layout is added, removed, renamed or the list is read
// anew. The panels that arrange a layout in the window extend it.
//
// Identity: user layouts have the ids 0, 1, 2, ... in list order (kept dense:
// a removal renumbers those after it); factory layouts -1, -2, -3, ... The
// observers are told positions among the user layouts, which are the ids.
//
// Settings: "Gui.Layouts2" holds one text per user layout in ascending id,
// "Gui.LayoutFactories2" one per factory layout; "Gui.Layouts.Version" 1 says
// the lists are in use. A layout's text is its name with "\" written "\b" and
// blanks and tabs "\w", its id, its factory flag (0 or 1) and then its
// property pairs. The pairs belong to the layout properties of the panels:
// they are kept as read and written back unchanged, so nothing the manager
// does not interpret is lost.
//
// GUI thread.

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CallbackSink;
class SettingsStore;

struct Layout {
    int32_t id = 0;
    Hcy::GP::String name;
    bool factory = false;
    // The property pairs of the layout's settings text, as read ("1 0 2 0 ...").
    Hcy::GP::String properties;
};

// Observers of the layout list; every operation does nothing unless
// overridden. Indexes are positions among the user layouts.
class LayoutMgrSink {
public:
    virtual ~LayoutMgrSink() = default;
    // The layout at the index has a new name.
    virtual void layoutTitleChanged(int32_t index, const Layout& layout) { (void)index, (void)layout; }
    // The layout at the index has gone; those after it moved down by one.
    virtual void layoutRemoved(int32_t index) { (void)index; }
    // A layout was inserted at the index.
    virtual void layoutInserted(int32_t index) { (void)index; }
    // The whole list was read anew.
    virtual void layoutsChanged() {}
};

class LayoutManager {
public:
    static constexpr const char* kUserLayoutsKey = "Gui.Layouts2";
    static constexpr const char* kFactoryLayoutsKey = "Gui.LayoutFactories2";
    static constexpr const char* kVersionKey = "Gui.Layouts.Version";

    // Makes the process-wide manager (replacing one that exists) with the
    // names of the layouts file and the layout-factories file; the list
    // starts empty.
    static LayoutManager* create(const Hcy::GP::FileName& layoutsFile, const Hcy::GP::FileName& factoriesFile);
    // Null before create and after destroyInstance.
    static LayoutManager* instance();
    static void destroyInstance();

    LayoutManager(const Hcy::GP::FileName& layoutsFile, const Hcy::GP::FileName& factoriesFile);
    ~LayoutManager();
    LayoutManager(const LayoutManager&) = delete;
    LayoutManager& operator=(const LayoutManager&) = delete;

    const Hcy::GP::FileName& layoutsFile() const { return m_layoutsFile; }
    const Hcy::GP::FileName& factoriesFile() const { return m_factoriesFile; }

    // Rebuilds the list from the two settings lists (user layouts first,
    // then the factory layouts), numbering them anew; texts without a name
    // are skipped. Then layoutsChanged. False when the store knows neither
    // key.
    bool loadFromSettings(SettingsStore& store);
    // Writes both lists and version 1. True.
    bool saveToSettings(SettingsStore& store) const;

    int32_t getLayoutCount() const { return int32_t(m_layouts.size()); }
    int32_t countFactoryLayouts() const;
    int32_t countUserLayouts() const { return getLayoutCount() - countFactoryLayouts(); }
    bool hasLayout(int32_t id) const { return find(id) != nullptr; }
    // Empty for an unknown id.
    Hcy::GP::String getLayoutName(int32_t id) const;

    // Appends a user layout; its id (the user layout count before); then
    // layoutInserted. An empty name is refused (-1): it would not survive
    // the settings text.
    int32_t addUserLayout(const Hcy::GP::String& name);
    // A new name (not empty); layoutTitleChanged for a user layout. False for
    // an unknown id or an empty name.
    bool renameLayout(int32_t id, const Hcy::GP::String& name);
    // Removes a user layout, renumbers those after it, then layoutRemoved.
    bool removeUserLayout(int32_t id);

    // Observers (LayoutMgrSink); adding and removing during a notification
    // is allowed.
    void addSink(LayoutMgrSink* sink);
    void removeSink(LayoutMgrSink* sink);

    // The settings text of one layout, and its reading (false without a
    // name).
    static Hcy::GP::String writeLayoutText(const Layout& layout);
    static bool readLayoutText(const Hcy::GP::String& text, Layout& out);

private:
    const Layout* find(int32_t id) const;
    int32_t userPosition(int32_t id) const;
    template <class Call>
    void notify(Call call);

    Hcy::GP::FileName m_layoutsFile;
    Hcy::GP::FileName m_factoriesFile;
    std::vector<Layout> m_layouts; // user layouts by id, then factory layouts
    std::unique_ptr<CallbackSink> m_sinks;
};
