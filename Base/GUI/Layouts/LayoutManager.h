#pragma once
// The one object that owns every layout of the main window: it reads the
// built-in layouts from the XML document carried as resource "STAB" 115,
// loads the user's and the factory layouts from the settings and writes them
// back, keeps the current layout, and offers the operations of the layout
// preferences (select, duplicate, rename, delete, reorder). Its own property
// set holds the values in effect; the current layout's tree follows them.
// It arranges the current layout and hands the placed forms to the panel
// form manager (a LayoutFormTarget).
//
// Identity: factory layouts have the ids -1, -2, ...; user layouts 0, 1, 2,
// ... (dense: a deletion renumbers), which is also the order they are saved
// and listed in. Ids read from documents or settings are replaced.
//
// Settings (all in the view/layout category):
//   "Gui.Layouts.Version"  1: the two lists below are in use; 0: the older
//                          form (basE91 XML in "Gui.Layouts" and
//                          "Gui.LayoutFactories"), converted on load and
//                          then emptied
//   "Gui.Layouts2"         one layout text per user layout, ascending id
//   "Gui.LayoutFactories2" one layout text per factory layout
// A layout text: the name with "\" written "\b" and blanks and tabs "\w",
// the id, the factory flag (0/1), then the property pairs ("1 0 2 0 ...").
// Every layout read from the settings starts as a copy of the built-in
// layout, so only its name, flag and property values come from there. No
// layout file is read or written: the two file names the start-up gives
// are kept only as names.
//
// A name must not be empty and must not hold a line break: it would not
// survive its settings text. Rename and duplicate refuse such names.
//
// GUI thread.

#include "Base/GUI/Layouts/Layout.h"
#include "Base/GUI/Layouts/LayoutProperties.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Resources.h"
#include "libs/gp/String.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CallbackSink;
class LayoutFormTarget;
class SettingsStore;
class XmlNodeRef;

// Observers of the layout list; every operation does nothing unless
// overridden.
class LayoutMgrSink {
public:
    virtual ~LayoutMgrSink() = default;
    // A layout got a new name or id (rename, duplicate, swap, renumbering).
    virtual void layoutChanged(int32_t id, const Hcy::GP::String& name) { (void)id, (void)name; }
    // After a deletion: the number of user layouts.
    virtual void userLayoutCountChanged(int32_t count) { (void)count; }
    // A layout was appended.
    virtual void layoutAdded(int32_t id) { (void)id; }
    // The list was rebuilt from the settings.
    virtual void layoutsReloaded() {}
};

// The decks' state the layouts follow, registered by the application (the
// engine's "Deck Flavor" and "Deck Size" controls). Pairs: 0 = A/B, 1 = C/D.
class LayoutDeckControls {
public:
    // 0 track deck, 1 sample deck, 2 live input; false when unknown.
    virtual bool deckFlavor(int32_t deck, int32_t& flavor) const = 0;
    // 0 micro, 1 small, 2 essential, 3 full, 4 advanced; false when unknown.
    virtual bool deckSize(int32_t pair, int32_t& size) const = 0;
    // Whether the pair may take the sizes 2, 3 and 4.
    virtual void allowLargeDeckSizes(int32_t pair, bool allow) = 0;

protected:
    ~LayoutDeckControls() = default;
};

class LayoutManager : public LayoutPropertyChangeListener, public LayoutPropertySet {
public:
    static constexpr const char* kVersionKey = "Gui.Layouts.Version";
    static constexpr const char* kUserLayoutsKey = "Gui.Layouts2";
    static constexpr const char* kFactoryLayoutsKey = "Gui.LayoutFactories2";
    static constexpr const char* kOldUserLayoutsKey = "Gui.Layouts";
    static constexpr const char* kOldFactoryLayoutsKey = "Gui.LayoutFactories";
    static constexpr const char* kBuiltInType = "STAB";
    static constexpr uint32_t kBuiltInId = 115;
    static constexpr const char16_t* kDefaultLayoutName = u"default layout";
    static constexpr const char16_t* kNotFound = u"Layout Not Found!";
    static constexpr int32_t kFactoryMask = 1;
    static constexpr int32_t kUserMask = 2;

    // Makes the process-wide manager (replacing one that exists) and reads
    // the built-in document of the module (null: the program's own).
    static LayoutManager* create(const Hcy::GP::FileName& layoutsFile, const Hcy::GP::FileName& factoriesFile,
                                 Hcy::GP::ModuleHandle module = nullptr);
    // Null before create and after destroyInstance.
    static LayoutManager* instance();
    static void destroyInstance();

    LayoutManager(const Hcy::GP::FileName& layoutsFile, const Hcy::GP::FileName& factoriesFile);
    ~LayoutManager() override;
    LayoutManager(const LayoutManager&) = delete;
    LayoutManager& operator=(const LayoutManager&) = delete;

    const Hcy::GP::FileName& layoutsFile() const { return m_layoutsFile; }
    const Hcy::GP::FileName& factoriesFile() const { return m_factoriesFile; }

    // ---- documents ----
    // Resource "STAB" 115 of the module; false when missing or unreadable.
    // The first layout read becomes the reference every later layout
    // copies, and the current one.
    bool loadDefaultLayouts(Hcy::GP::ModuleHandle module = nullptr);
    // A whole layout document; mask: 1 factory layouts, 2 user layouts.
    bool loadXmlDocument(const void* bytes, size_t length, int32_t mask);
    bool readLayoutDocument(XmlNodeRef& node, Hcy::GP::String& currentName, int32_t mask);
    bool readTemplates(const XmlNodeRef& node, std::vector<Layout>& templates);
    bool readLayouts(const XmlNodeRef& node, Hcy::GP::String& currentName, const std::vector<Layout>& templates,
                     int32_t mask);
    const Layout& reference() const { return m_reference; }
    bool hasReference() const { return m_haveReference; }

    // ---- settings ----
    // Rebuilds the list from the settings; with fewer than two layouts the
    // two "default layout" entries (user 0, current, and factory -1). Then
    // layoutsReloaded.
    bool loadFromSettings(SettingsStore& store);
    // Writes version 1 and both lists (and empties the older keys). After a
    // load that met an unknown version, or without a load while the store
    // still holds an older text not yet converted, nothing is written: the
    // store keeps what this program cannot read. True.
    bool saveToSettings(SettingsStore& store);
    static Hcy::GP::String writeLayoutText(const Layout& layout);
    // Reads the text into the layout (a copy of the reference): name, id,
    // flag, the pairs, then every value applied to its tree. False without
    // a name.
    static bool readLayoutText(const Hcy::GP::String& text, Layout& layout);

    // ---- the list ----
    bool isLoaded() const { return m_loaded; }
    int32_t getLayoutCount() const { return int32_t(m_layouts.size()); }
    int32_t countFactoryLayouts() const;
    int32_t countUserLayouts() const { return getLayoutCount() - countFactoryLayouts(); }
    bool isFactoryLayoutAt(int32_t index) const;
    int32_t getLayoutIdAt(int32_t index) const;
    Layout* findLayoutById(int32_t id);
    const Layout* findLayoutById(int32_t id) const;
    bool hasLayout(int32_t id) const { return findLayoutById(id) != nullptr; }
    bool hasLayoutNamed(const Hcy::GP::String& name) const;
    // Empty for an unknown id.
    Hcy::GP::String getLayoutName(int32_t id) const;
    // "Layout Not Found!" for an unknown id.
    Hcy::GP::String describeLayout(int32_t id) const;
    // The layout's own value of property 22 (decks C and D) is non-zero.
    bool getLayoutFlag(int32_t id) const;
    Layout* getCurrentLayout();
    const Layout* getCurrentLayout() const;
    // -1 without a current layout.
    int32_t getCurrentLayoutId() const;

    // ---- operations ----
    // Resets the maximised browser of the outgoing layout, keeps the decks'
    // flavour and direct-thru values, constrains the new layout's deck sizes
    // to the decks (a sample deck cannot be shown essential, full or
    // advanced) and only then makes it current and reads its values. False
    // for an unknown id or when the deck state cannot be read; the old
    // layout then stays current.
    bool selectLayout(int32_t id);
    // A user copy of the source under the given new id, named "Copy n of
    // <name>" (the first n free). False for an unknown source, an id in use
    // or a source whose name cannot be saved.
    bool duplicateLayout(int32_t sourceId, int32_t newId);
    // False for an unknown id or a name that cannot be saved (empty, a line
    // break).
    bool renameLayout(int32_t id, const Hcy::GP::String& name);
    // The first user layout of that name that is not the current one; those
    // after it renumbered. Only with a current layout.
    void deleteLayout(const Hcy::GP::String& name);
    // Exchanges the ids of two layouts of the same kind.
    void swapLayoutIds(int32_t a, int32_t b);
    void addLayout(const Layout& layout);
    static bool isValidName(const Hcy::GP::String& name);

    // ---- properties and placement ----
    int32_t getPropertyValue(int32_t id) const { return getValue(id); }
    // The manager's value (listeners told on a change), then applied to the
    // current layout.
    void setPropertyValue(int32_t id, int32_t value);
    void setPanelFormManager(LayoutFormTarget* target) { m_target = target; }
    LayoutFormTarget* panelFormManager() const { return m_target; }
    void setFrameOption(uint8_t option);
    void setDeckControls(LayoutDeckControls* controls) { m_deckControls = controls; }
    // Stores rect and arranges the current layout in it.
    bool arrange(LayoutRect& rect);
    bool rearrange();
    bool applyToForms();
    // 1 x 1 without a current layout.
    LayoutSize getMinimumSize() const;
    LayoutSize getArrangedSize() const;
    bool constrainDeckSizes(int32_t id);
    void updateDeckSizeChoices();

    void onLayoutPropertyChanged(LayoutProperty& property) override;

    // Observers; adding and removing during a notification is allowed.
    void addSink(LayoutMgrSink* sink);
    void removeSink(LayoutMgrSink* sink);

private:
    void installDefaults();
    template <class Call>
    void notify(Call call);

    Hcy::GP::FileName m_layoutsFile;
    Hcy::GP::FileName m_factoriesFile;
    std::unique_ptr<CallbackSink> m_sinks;
    std::vector<Layout> m_layouts;
    Layout m_reference;
    bool m_haveReference = false;
    bool m_loaded = false;
    int32_t m_currentIndex = -1;
    LayoutFormTarget* m_target = nullptr;
    LayoutDeckControls* m_deckControls = nullptr;
    LayoutRect m_rect{0, 0, 1400, 1200};
    // What the last load found: 1 lists read or an older text converted
    // (or nothing to keep), -1 an unknown version, 0 no load yet.
    int32_t m_settingsState = 0;
};
