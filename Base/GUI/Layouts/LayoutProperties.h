#pragma once
// Layout properties: numbered integer settings of the main window's layout
// (whether the crossfader shows, the size of decks A and B, which browser
// items are visible, ...). Each writes its value into a layout (showing and
// hiding named cells, or storing a named attribute) and takes it back from
// one. Every layout and the layout manager own a complete table
// (LayoutPropertySet, built by buildTable): the manager's holds the values
// in effect, a layout's the values stored with it. This table is the one
// list of layout properties the panels and the view controls use.
//
// The five kinds:
//   Attribute              value := the layout's attribute of that name
//   VisibilitySingleSlot   the cells of one name shown when non-zero
//   VisibilityManySlots    the cells of every listed name, likewise
//   ToggleSingleSlot       value -> cell: the cell of the value shown, the
//                          others hidden; read: the smallest shown value
//   ToggleManySlots        value -> cells; mode 0 sets each name in
//                          ascending value (a name under several values
//                          ends as the highest of them says), mode 1 hides
//                          every other value's names and then shows the
//                          value's own; read: the value the layout stores
//                          (the tree cannot tell it)
//
// Text form: "id value" pairs in ascending id, single blanks between.
//
// GUI thread. A listener must not add or remove listeners of the same
// property from inside onLayoutPropertyChanged.

#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class Layout;
class LayoutProperty;

// Property ids (the per-deck ones rise with the deck letter A..D).
enum LayoutPropertyId : int32_t {
    LP_ID_MASTER_AREA = 1,
    LP_ID_MASTER_SCRATCH_AREAS = 2,
    LP_ID_MASTER_PANEL_LEFT = 3,
    LP_ID_MASTER_PANEL_RIGHT = 4,
    LP_ID_FX_PANEL_MODE_1 = 5,
    LP_ID_FX_PANEL_MODE_2 = 6,
    LP_ID_FX_PANEL_MODE_3 = 7,
    LP_ID_FX_PANEL_MODE_4 = 8,
    LP_ID_MASTER_PANEL_VIEW = 9,
    LP_ID_SHOW_EQ_FADER = 10,
    LP_ID_SHOW_FILTER_KEY_GAIN = 11,
    LP_ID_SEPARATORS_DECK_MIXER = 12,
    LP_ID_SEPARATORS_EQ_FILTER = 13,
    LP_ID_MIXER_SEPARATOR_CENTER = 14,
    LP_ID_CROSSFADER = 15,
    LP_ID_EQ_BANDS = 16,
    LP_ID_FX_COUNT_LEFT = 17,
    LP_ID_FX_COUNT_RIGHT = 18,
    LP_ID_BIG_CLOCK_RECORDER = 19,
    LP_ID_DECKS_CD = 22,
    LP_ID_BOTTOM_SHADOW_AB = 23,
    LP_ID_BOTTOM_SHADOW_CD = 24,
    LP_ID_ADVANCED_PANEL_A = 25,
    LP_ID_ADVANCED_PANEL_B = 26,
    LP_ID_ADVANCED_PANEL_C = 27,
    LP_ID_ADVANCED_PANEL_D = 28,
    LP_ID_SHOW_PHASE_METER = 29,
    LP_ID_TEMPO_FADERS = 30,
    LP_ID_DECK_COVER = 31,
    LP_ID_DECK_SIZE_AB = 33,
    LP_ID_DECK_SIZE_CD = 34,
    // "Deck Mode" of each deck as the layout keeps it (1: "Scratch Control"),
    // an attribute "Deck Mode A" .. "Deck Mode D": the deck's own panels show
    // the mode (a scratch-controlled deck hides its cue buttons), and the
    // scratch cells stay with "Platter / Scope Style" (70-73), which a
    // second property over the same cells would undo at every apply.
    LP_ID_DECK_MODE_A = 35,
    LP_ID_DECK_MODE_B = 36,
    LP_ID_DECK_MODE_C = 37,
    LP_ID_DECK_MODE_D = 38,
    LP_ID_DECK_FLAVOR_A = 39,
    LP_ID_DECK_FLAVOR_B = 40,
    LP_ID_DECK_FLAVOR_C = 41,
    LP_ID_DECK_FLAVOR_D = 42,
    LP_ID_DIRECT_THRU_A = 43,
    LP_ID_DIRECT_THRU_B = 44,
    LP_ID_DIRECT_THRU_C = 45,
    LP_ID_DIRECT_THRU_D = 46,
    LP_ID_MAX_BROWSER = 50,
    LP_ID_SHOW_BROWSER_COVER_ART = 51,
    LP_ID_SHOW_BROWSER_INFO = 52,
    LP_ID_BROWSER_PREVIEW_PLAYER = 53,
    LP_ID_SHOW_BROWSER_STATUS_BAR = 54,
    LP_ID_SHOW_BROWSER_SHORTCUTS = 55,
    LP_ID_TEMPO_FADER_A = 56,
    LP_ID_TEMPO_FADER_B = 57,
    LP_ID_TEMPO_FADER_C = 58,
    LP_ID_TEMPO_FADER_D = 59,
    LP_ID_SCRATCH_PANEL_A = 70,
    LP_ID_SCRATCH_PANEL_B = 71,
    LP_ID_SCRATCH_PANEL_C = 72,
    LP_ID_SCRATCH_PANEL_D = 73,
};

class LayoutPropertyChangeListener {
public:
    virtual ~LayoutPropertyChangeListener() = default;
    virtual void onLayoutPropertyChanged(LayoutProperty& property) = 0;
};

class LayoutProperty {
public:
    enum class Kind { Attribute, VisibilitySingleSlot, VisibilityManySlots, ToggleSingleSlot, ToggleManySlots };
    using Names = std::vector<Hcy::GP::String>;

    LayoutProperty(int32_t id, Kind kind) : m_id(id), m_kind(kind) {}
    virtual ~LayoutProperty() = default;
    LayoutProperty(const LayoutProperty&) = delete;
    LayoutProperty& operator=(const LayoutProperty&) = delete;

    // Writes the value into the layout; takes it back from the layout
    // (through setValue: the listeners hear of a change).
    virtual void apply(Layout& layout) const = 0;
    virtual void read(const Layout& layout) = 0;
    // Every cell name the property addresses (none for an attribute).
    virtual Names cellNames() const { return {}; }

    int32_t id() const { return m_id; }
    Kind kind() const { return m_kind; }
    int32_t value() const { return m_value; }
    // Nothing when equal; else stores it and tells the listeners in order.
    void setValue(int32_t value);
    void addListener(LayoutPropertyChangeListener* listener) { m_listeners.push_back(listener); }
    // Every occurrence.
    void removeListener(LayoutPropertyChangeListener* listener);

private:
    void notifyListeners();

    int32_t m_id;
    Kind m_kind;
    int32_t m_value = 0;
    std::vector<LayoutPropertyChangeListener*> m_listeners;
};

class LayoutPropertySet {
public:
    // Builds the full table (values 0).
    LayoutPropertySet();
    virtual ~LayoutPropertySet();
    // A copy has its own table with the same values and no listeners.
    LayoutPropertySet(const LayoutPropertySet& other);
    LayoutPropertySet& operator=(const LayoutPropertySet& other);

    // Ids not in the table are ignored by every operation.
    // The property's setValue, then (with a layout) apply, even unchanged.
    void setValue(int32_t id, int32_t value, Layout* layout);
    int32_t getValue(int32_t id) const;
    bool hasProperty(int32_t id) const { return m_properties.count(id) != 0; }
    LayoutProperty* property(int32_t id) const;
    void addListener(int32_t id, LayoutPropertyChangeListener* listener);
    void removeListener(int32_t id, LayoutPropertyChangeListener* listener);
    void readAllFrom(const Layout& layout);
    void applyAllTo(Layout& layout) const;
    void copyValues(const LayoutPropertySet& other, Layout* layout);
    // "1 0 2 0 ... 73 0".
    Hcy::GP::String writeText() const;
    // Reads "id value" pairs until a token is not a number; ids not in the
    // table are skipped. The number of pairs read.
    int32_t readText(const Hcy::GP::String& text);

    const std::map<int32_t, std::unique_ptr<LayoutProperty>>& properties() const { return m_properties; }

private:
    void buildTable();

    std::map<int32_t, std::unique_ptr<LayoutProperty>> m_properties;
};
