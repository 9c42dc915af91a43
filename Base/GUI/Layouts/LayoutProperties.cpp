/*
 * Keeps a table of numbered integer properties and translates each one to and from a layout, as an
 * attribute or as the visibility of named cells. buildTable decides which id drives which cells;
 * apply writes a value into a layout and read takes it back. LayoutPropertySet looks the ids up,
 * copies values between sets and turns them into text and back. Values change through
 * LayoutProperty::setValue, which tells the listeners, so reading a layout or a text notifies as
 * well. A changed value does not reach a layout by itself: that takes apply, through
 * LayoutPropertySet::setValue with a layout or through applyAllTo.
 */
#include "Base/GUI/Layouts/LayoutProperties.h"

#include "Base/GUI/Layouts/Layout.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string>

using Hcy::GP::String;
using Names = LayoutProperty::Names;

void LayoutProperty::setValue(int32_t value)
{
    // Setting the value already held tells nobody. This also ends the recursion when a listener
    // sets the same value again from its callback.
    if (value == m_value) return;
    // Stored before the listeners are called, so that value() already gives them the new number.
    m_value = value;
    notifyListeners();
}

void LayoutProperty::removeListener(LayoutPropertyChangeListener* listener)
{
    // Drops every entry of this listener, even if it was added more than once; one that was not
    // added changes nothing.
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

void LayoutProperty::notifyListeners()
{
    // Goes by index and asks for the size each round, because a callback may change the list and
    // iterators would not survive that.
    for (size_t i = 0; i < m_listeners.size(); ++i) m_listeners[i]->onLayoutPropertyChanged(*this);
}

namespace {

// A property stored in the layout as a named attribute. The integer passes through unchanged in
// both directions, without a range check.
class AttributeProperty : public LayoutProperty {
public:
    AttributeProperty(int32_t id, String name) : LayoutProperty(id, Kind::Attribute), m_name(std::move(name)) {}
    void apply(Layout& layout) const override { layout.setAttribute(m_name, value()); }
    void read(const Layout& layout) override { setValue(layout.getAttribute(m_name)); }

private:
    String m_name;
};

class VisibilitySingleSlot : public LayoutProperty {
public:
    VisibilitySingleSlot(int32_t id, String cell) : LayoutProperty(id, Kind::VisibilitySingleSlot), m_cell(std::move(cell)) {}
    void apply(Layout& layout) const override { layout.setSlotVisible(m_cell, value() != 0); }
    // Goes through setValue, so listeners hear of it only when the visibility differs from the
    // value held.
    void read(const Layout& layout) override { setValue(layout.isSlotVisible(m_cell) ? 1 : 0); }
    Names cellNames() const override { return {m_cell}; }

private:
    String m_cell;
};

// One switch for a group of cells: any non-zero value shows them all, 0 hides them all.
class VisibilityManySlots : public LayoutProperty {
public:
    VisibilityManySlots(int32_t id, Names cells) : LayoutProperty(id, Kind::VisibilityManySlots), m_cells(std::move(cells)) {}
    void apply(Layout& layout) const override
    {
        for (const String& cell : m_cells) layout.setSlotVisible(cell, value() != 0);
    }
    void read(const Layout& layout) override
    {
        // The first cell stands for the whole group, so the order of the names matters for
        // reading. A group without cells reads as 0.
        setValue(!m_cells.empty() && layout.isSlotVisible(m_cells.front()) ? 1 : 0);
    }
    Names cellNames() const override { return m_cells; }

private:
    Names m_cells;
};

// Shows one cell out of several, chosen by the value. A value without an entry hides all of them.
class ToggleSingleSlot : public LayoutProperty {
public:
    ToggleSingleSlot(int32_t id, std::map<int32_t, String> cells)
        : LayoutProperty(id, Kind::ToggleSingleSlot), m_cells(std::move(cells))
    {
    }
    void apply(Layout& layout) const override
    {
        for (const auto& [v, cell] : m_cells) layout.setSlotVisible(cell, value() == v);
    }
    void read(const Layout& layout) override
    {
        // The map runs in ascending order, so the lowest value whose cell is visible wins. When no
        // cell is visible the property keeps the value it had.
        for (const auto& [v, cell] : m_cells)
            if (layout.isSlotVisible(cell)) {
                setValue(v);
                return;
            }
    }
    Names cellNames() const override
    {
        Names names;
        for (const auto& entry : m_cells) names.push_back(entry.second);
        return names;
    }

private:
    std::map<int32_t, String> m_cells;
};

// Shows one list of cells out of several, chosen by the value. The mode matters when the same cell
// stands in more than one list: it decides which list has the last word.
class ToggleManySlots : public LayoutProperty {
public:
    ToggleManySlots(int32_t id, std::map<int32_t, Names> cells, uint8_t mode)
        : LayoutProperty(id, Kind::ToggleManySlots), m_cells(std::move(cells)), m_mode(mode)
    {
    }
    void apply(Layout& layout) const override
    {
        // Mode 0 writes every list in ascending order of its value, so a cell found in several
        // lists keeps the state given by the last of them. It suits lists that share no cells.
        if (m_mode == 0) {
            for (const auto& [v, names] : m_cells)
                for (const String& cell : names) layout.setSlotVisible(cell, value() == v);
            return;
        }
        // Any other mode hides the lists of the other values first and shows the own list last, so
        // shared cells end up visible. With deck size 3, "Deck Full Area A" is hidden by the lists
        // of 2 and 4 and then shown by that of 3. In the opposite order it would stay hidden.
        for (const auto& [v, names] : m_cells)
            if (v != value())
                for (const String& cell : names) layout.setSlotVisible(cell, false);
        const auto own = m_cells.find(value());
        // A value without a list leaves every cell of the property hidden.
        if (own != m_cells.end())
            for (const String& cell : own->second) layout.setSlotVisible(cell, true);
    }
    // Asks the layout for its value of this id instead of looking at the cells: where lists share
    // cells, a visible cell does not tell which value is set.
    void read(const Layout& layout) override { setValue(layout.getPropertyValue(id())); }
    Names cellNames() const override
    {
        Names names;
        // Joins the lists as they are, so a cell shared by several values appears several times.
        for (const auto& entry : m_cells) names.insert(names.end(), entry.second.begin(), entry.second.end());
        return names;
    }

private:
    std::map<int32_t, Names> m_cells;
    uint8_t m_mode;
};

// The order is relied on: the index is added to the ids of deck A, and indices 0 and 1 form the
// pair A/B, 2 and 3 the pair C/D.
constexpr char kDecks[] = {'A', 'B', 'C', 'D'};

// The name with the deck letter put in for "A" at the marked place: the
// pattern holds a '#' where the letter goes.
String deckName(const char* pattern, char deck)
{
    std::string text = pattern;
    const size_t at = text.find('#');
    // Only the first '#' is replaced: "Mixer EQ # 3Band" with deck B gives "Mixer EQ B 3Band". A
    // pattern without one is returned unchanged.
    if (at != std::string::npos) text[at] = deck;
    return Hcy::GP::W(text);
}

// Each pattern for the four decks, pattern by pattern.
Names allDecks(std::initializer_list<const char*> patterns)
{
    Names names;
    for (const char* pattern : patterns)
        for (char deck : kDecks) names.push_back(deckName(pattern, deck));
    return names;
}

// The same patterns for a single deck, one name per pattern, for the properties that exist once
// per deck.
Names oneDeck(std::initializer_list<const char*> patterns, char deck)
{
    Names names;
    for (const char* pattern : patterns) names.push_back(deckName(pattern, deck));
    return names;
}

Names names(std::initializer_list<const char*> list)
{
    Names out;
    for (const char* n : list) out.push_back(Hcy::GP::W(n));
    return out;
}

// The effect-unit names of one channel with "(chained)" or "(adv)".
Names fxPanel(std::initializer_list<const char*> patterns, const char* mode)
{
    Names out;
    for (const char* pattern : patterns) {
        std::string text = pattern;
        // Every pattern must hold a '%'; without one, find returns npos and replace throws
        // std::out_of_range. "Global Effect % Big Left" with "(adv)" becomes "Global Effect (adv)
        // Big Left".
        text.replace(text.find('%'), 1, mode);
        out.push_back(Hcy::GP::W(text));
    }
    return out;
}

// The cells a deck pair shows at one size. Size 0 for A and B gives four names: "Deck Micro Area
// A" and "B", then "Deck Micro Direct Thru A" and "B". Sizes 2, 3 and 4 have cells in common,
// among them "Deck Full Area", so the property built from these lists needs mode 1.
Names deckSizes(char first, char second, int32_t size)
{
    auto pair = [&](const char* pattern) { return Names{deckName(pattern, first), deckName(pattern, second)}; };
    auto join = [](std::initializer_list<Names> parts) {
        Names out;
        for (const Names& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    switch (size) {
    case 0: return join({pair("Deck Micro Area #"), pair("Deck Micro Direct Thru #")});
    case 1: return join({pair("Deck Small Area #"), pair("Deck Small Direct Thru #")});
    case 2:
        return join({pair("Deck Full Essential Area #"), pair("Deck Full Area #"), pair("Deck Bottom Shadow #"),
                     pair("Deck Full Direct Thru #")});
    case 3:
        return join({pair("Deck Full Area #"), pair("Deck Bottom Shadow #"), pair("Deck Full Full Area #"),
                     pair("Deck Full Direct Thru #")});
    // Meant for size 4; any other number outside 0 to 3 would get the same cells.
    default:
        return join({pair("Deck Advanced Group #"), pair("Deck Full Area #"), pair("Deck Full Full Area #"),
                     pair("Deck Full Direct Thru #")});
    }
}

} // namespace

LayoutPropertySet::LayoutPropertySet() { buildTable(); }

LayoutPropertySet::~LayoutPropertySet() = default;

LayoutPropertySet::LayoutPropertySet(const LayoutPropertySet& other)
{
    // The properties are polymorphic and owned by their set, so the copy builds its own objects
    // and takes over only the values. Listeners of the source are not carried over.
    buildTable();
    // at() relies on both sets having the ids that buildTable gives them; a missing one would
    // throw.
    for (const auto& [id, property] : other.m_properties) m_properties.at(id)->setValue(property->value());
}

LayoutPropertySet& LayoutPropertySet::operator=(const LayoutPropertySet& other)
{
    if (this != &other)
        for (const auto& [id, property] : other.m_properties) m_properties.at(id)->setValue(property->value());
    // Assignment keeps the property objects of this set, so its listeners stay registered and are
    // told of each value that changes.
    return *this;
}

void LayoutPropertySet::buildTable()
{
    // The map takes ownership of the new object. emplace keeps the first entry for an id, so a
    // second property with the same id would be destroyed at once.
    auto add = [this](LayoutProperty* p) { m_properties.emplace(p->id(), std::unique_ptr<LayoutProperty>(p)); };
    auto attribute = [&](int32_t id, const char* name) { add(new AttributeProperty(id, Hcy::GP::W(name))); };
    auto many = [&](int32_t id, Names cells) { add(new VisibilityManySlots(id, std::move(cells))); };
    auto toggle = [&](int32_t id, std::map<int32_t, Names> cells, uint8_t mode = 0) {
        add(new ToggleManySlots(id, std::move(cells), mode));
    };

    attribute(LP_ID_SHOW_BROWSER_COVER_ART, "Show Browser Cover Art");
    attribute(LP_ID_SHOW_BROWSER_INFO, "Show Browser Info");
    attribute(LP_ID_BROWSER_PREVIEW_PLAYER, "Browser Preview Player");
    attribute(LP_ID_SHOW_BROWSER_STATUS_BAR, "Show Browser Status Bar");
    attribute(LP_ID_SHOW_BROWSER_SHORTCUTS, "Show Browser Shortcuts");
    attribute(LP_ID_SHOW_PHASE_METER, "Deck Show Phase Meter");
    // Reading goes by the first name, here "Deck Area C".
    many(LP_ID_DECKS_CD, names({"Deck Area C", "Deck Area D"}));
    // Three patterns for four decks give twelve cells switched together; the first, "Mixer Slim
    // EQ3 A", decides the value when a layout is read.
    many(LP_ID_SHOW_EQ_FADER, allDecks({"Mixer Slim EQ3 #", "Deck Full EQ Area #", "Mixer Micro Volume #"}));
    many(LP_ID_SHOW_FILTER_KEY_GAIN, allDecks({"Deck Full Filter Area #", "Mixer Slim Effects #", "Mixer Micro Cue #"}));
    many(LP_ID_SEPARATORS_DECK_MIXER, allDecks({"Mixer Big # Separator Deck Mixer", "Mixer Slim # Separator Deck Mixer",
                                                "Mixer Micro # Separator Deck Mixer"}));
    many(LP_ID_SEPARATORS_EQ_FILTER, allDecks({"Mixer Big # Separator EQ Filter", "Mixer Slim # Separator EQ Filter",
                                               "Mixer Micro # Separator EQ Filter"}));
    add(new VisibilitySingleSlot(LP_ID_MIXER_SEPARATOR_CENTER, u"Mixer Separator Center"));
    add(new VisibilitySingleSlot(LP_ID_CROSSFADER, u"Crossfader"));
    add(new VisibilitySingleSlot(LP_ID_MASTER_AREA, u"Master Area"));
    many(LP_ID_BIG_CLOCK_RECORDER, names({"Global Clock Big", "Global Recorder Big"}));
    many(LP_ID_MASTER_SCRATCH_AREAS, names({"Master Scratch Area Left", "Master Scratch Area Right"}));
    for (int32_t d = 0; d < 4; ++d) {
        const char deck = kDecks[d];
        // Adding the deck index requires the four ids from A to D to be consecutive. The same
        // holds for the other ids formed with + d or + pair below.
        add(new ToggleSingleSlot(LP_ID_ADVANCED_PANEL_A + d, {{0, deckName("Deck Advanced Move #", deck)},
                                                              {1, deckName("Deck Advanced Cue #", deck)},
                                                              {2, deckName("Deck Advanced Grid #", deck)}}));
    }
    const Names shadowsAB = names({"Deck Bottom Shadow A", "Deck Bottom Shadow B"});
    const Names shadowsCD = names({"Deck Bottom Shadow C", "Deck Bottom Shadow D"});
    // There is no list for 2, so that value hides the shadow cells and the advanced groups alike.
    toggle(LP_ID_BOTTOM_SHADOW_AB, {{0, shadowsAB}, {1, shadowsAB}, {3, shadowsAB},
                                    {4, names({"Deck Advanced Group A", "Deck Advanced Group B"})}});
    toggle(LP_ID_BOTTOM_SHADOW_CD, {{0, shadowsCD}, {1, shadowsCD}, {3, shadowsCD},
                                    {4, names({"Deck Advanced Group C", "Deck Advanced Group D"})}});
    // Sets all decks at once and drives cells that the per-deck properties below also drive. When
    // both are applied to a layout, the later one decides.
    toggle(LP_ID_TEMPO_FADERS,
           {{0, allDecks({"Deck Border #", "Deck Essential Border #", "Deck Small Border #"})},
            {1, allDecks({"Deck Pitch #", "Deck Essential Pitch #", "Deck Small Pitch #", "Deck Full Sample Pitch #"})}});
    for (int32_t d = 0; d < 4; ++d) {
        const char deck = kDecks[d];
        toggle(LP_ID_TEMPO_FADER_A + d,
               {{0, oneDeck({"Deck Border #", "Deck Essential Border #", "Deck Small Border #"}, deck)},
                {1, oneDeck({"Deck Pitch #", "Deck Essential Pitch #", "Deck Small Pitch #", "Deck Full Sample Pitch #",
                             "Deck Small Sample Pitch #"},
                            deck)}});
    }
    for (int32_t d = 0; d < 4; ++d) add(new AttributeProperty(LP_ID_DECK_MODE_A + d, deckName("Deck Mode #", kDecks[d])));
    toggle(LP_ID_DECK_COVER, {{0, allDecks({"Deck NoCover #", "Deck Small NoCover #", "Deck Small Sample NoCover #"})},
                              {1, allDecks({"Deck Cover #", "Deck Small Cover #", "Deck Small Sample Cover #"})}});
    for (int32_t d = 0; d < 4; ++d) {
        const char deck = kDecks[d];
        // Value 0 has an empty list: it shows nothing, and the lists of 1 to 3 are hidden.
        toggle(LP_ID_SCRATCH_PANEL_A + d, {{0, {}},
                                           {1, oneDeck({"Deck Scratch Minimized #", "Deck Essential Scratch Minimized #"}, deck)},
                                           {2, oneDeck({"Deck Scratch Platter #", "Deck Essential Scratch Platter #"}, deck)},
                                           {3, oneDeck({"Deck Scratch Scope #", "Deck Essential Scratch Scope #"}, deck)}});
    }
    toggle(LP_ID_EQ_BANDS, {{0, allDecks({"Mixer EQ # 3Band"})}, {1, allDecks({"Mixer EQ # 4Band"})}});
    toggle(LP_ID_MASTER_PANEL_VIEW, {{0, names({"Master Area Left Small", "Master Area Right Small"})},
                                     {1, names({"Master Area Left Small HD", "Master Area Right Small HD"})}});
    toggle(LP_ID_MASTER_PANEL_LEFT, {{0, names({"Global Effect1 Small"})}, {1, names({"Global Clock Small"})}});
    toggle(LP_ID_MASTER_PANEL_RIGHT, {{0, names({"Global Effect2 Small"})}, {1, names({"Global Recorder Small"})}});
    for (int32_t pair = 0; pair < 2; ++pair) {
        std::map<int32_t, Names> cells;
        // Pair 0 takes decks 0 and 1 (A, B), pair 1 takes decks 2 and 3 (C, D). All five sizes
        // need a list, since a size without one would hide the whole pair.
        for (int32_t v = 0; v < 5; ++v) cells[v] = deckSizes(kDecks[2 * pair], kDecks[2 * pair + 1], v);
        // Mode 1 is required here because the larger sizes share cells; in mode 0 a later list
        // would hide what the chosen one had shown.
        toggle(LP_ID_DECK_SIZE_AB + pair, std::move(cells), 1);
    }
    for (int32_t d = 0; d < 4; ++d) {
        const char deck = kDecks[d];
        // The values are the deck flavours: 0 track deck, 1 sample deck, 2 live input. The last
        // has no essential cell, so it hides both "Deck Essential" and "Deck Full Essential
        // Sample" without showing a counterpart.
        toggle(LP_ID_DECK_FLAVOR_A + d,
               {{0, oneDeck({"Deck Full #", "Deck Essential #", "Deck Small #", "Deck Micro #", "Deck Advanced Area #"},
                            deck)},
                {1, oneDeck({"Deck Full Sample #", "Deck Full Essential Sample #", "Deck Small Sample #",
                             "Deck Micro Sample #", "Deck Sample Advanced Area #"},
                            deck)},
                {2, oneDeck({"Deck Full Live Input #", "Deck Small Live Input #", "Deck Micro Live Input #",
                             "Deck Dummy Advanced Area #"},
                            deck)}},
               1);
    }
    for (int32_t d = 0; d < 4; ++d) {
        const char deck = kDecks[d];
        toggle(LP_ID_DIRECT_THRU_A + d, {{0, oneDeck({"Deck Normal #"}, deck)}, {1, oneDeck({"Deck Direct Thru #"}, deck)}},
               1);
    }
    toggle(LP_ID_FX_COUNT_LEFT,
           {{0, names({"Global Effect1 2FX", "Global Effect1 Small 2FX", "Global Effect Big 2FX Left"})},
            {1, names({"Global Effect1 4FX", "Global Effect1 Small 4FX", "Global Effect Big 4FX Left"})}});
    toggle(LP_ID_FX_COUNT_RIGHT,
           {{0, names({"Global Effect2 2FX", "Global Effect2 Small 2FX", "Global Effect Big 2FX Right"})},
            {1, names({"Global Effect2 4FX", "Global Effect2 Small 4FX", "Global Effect Big 4FX Right"})}});
    // A named initializer_list keeps its array alive as long as the variable itself, so each
    // pattern list can be expanded twice below, once per mode.
    const std::initializer_list<const char*> fx1 = {"Global Effect1 %",          "Global 4FX Effect1 %",
                                                    "Global Effect % Big Left",  "Global 4FX Effect % Big Left",
                                                    "Global Effect1 % Small",    "Global 4FX Effect1 % Small"};
    const std::initializer_list<const char*> fx2 = {"Global Effect2 %",           "Global Effect % Big Right",
                                                    "Global Effect2 % Small",     "Global 4FX Effect2 %",
                                                    "Global 4FX Effect % Big Right", "Global 4FX Effect2 % Small"};
    const std::initializer_list<const char*> fx3 = {"Global 4FX Effect3 %", "Global 4FX Effect2 % Big Left",
                                                    "Global 4FX Effect3 % Small"};
    const std::initializer_list<const char*> fx4 = {"Global 4FX Effect4 %", "Global 4FX Effect2 % Big Right",
                                                    "Global 4FX Effect4 % Small"};
    toggle(LP_ID_FX_PANEL_MODE_1, {{0, fxPanel(fx1, "(chained)")}, {1, fxPanel(fx1, "(adv)")}});
    toggle(LP_ID_FX_PANEL_MODE_2, {{0, fxPanel(fx2, "(chained)")}, {1, fxPanel(fx2, "(adv)")}});
    toggle(LP_ID_FX_PANEL_MODE_3, {{0, fxPanel(fx3, "(chained)")}, {1, fxPanel(fx3, "(adv)")}});
    toggle(LP_ID_FX_PANEL_MODE_4, {{0, fxPanel(fx4, "(chained)")}, {1, fxPanel(fx4, "(adv)")}});
    // The normal and the maximised view exclude each other; a value other than 0 or 1 would hide
    // both.
    add(new ToggleSingleSlot(LP_ID_MAX_BROWSER, {{0, u"Main GUI Slot Normal"}, {1, u"Main GUI Slot Max Browser"}}));
}

void LayoutPropertySet::setValue(int32_t id, int32_t value, Layout* layout)
{
    // An unknown id is ignored, so a text holding ids this table lacks can still be read.
    LayoutProperty* p = property(id);
    if (!p) return;
    p->setValue(value);
    // Applied even when the value did not change, which brings a layout that differs back in line.
    // Listeners have been called by then, so during their callback the layout still has its old
    // state.
    if (layout) p->apply(*layout);
}

int32_t LayoutPropertySet::getValue(int32_t id) const
{
    const LayoutProperty* p = property(id);
    // An unknown id gives 0, which a caller cannot tell from a property whose value is 0.
    return p ? p->value() : 0;
}

LayoutProperty* LayoutPropertySet::property(int32_t id) const
{
    const auto it = m_properties.find(id);
    return it == m_properties.end() ? nullptr : it->second.get();
}

void LayoutPropertySet::addListener(int32_t id, LayoutPropertyChangeListener* listener)
{
    if (LayoutProperty* p = property(id)) p->addListener(listener);
}

void LayoutPropertySet::removeListener(int32_t id, LayoutPropertyChangeListener* listener)
{
    if (LayoutProperty* p = property(id)) p->removeListener(listener);
}

void LayoutPropertySet::readAllFrom(const Layout& layout)
{
    // Each read ends in setValue, so listeners are called one by one while later properties still
    // hold their old values.
    for (auto& entry : m_properties) entry.second->read(layout);
}

void LayoutPropertySet::applyAllTo(Layout& layout) const
{
    // Some cells belong to more than one property, such as "Deck Bottom Shadow A" to the shadow
    // and the deck size; the property applied last settles their state.
    for (const auto& entry : m_properties) entry.second->apply(layout);
}

void LayoutPropertySet::copyValues(const LayoutPropertySet& other, Layout* layout)
{
    // With a layout, every value is also applied to it, changed or not; with null only the values
    // and their listeners are concerned.
    for (const auto& [id, p] : other.m_properties) setValue(id, p->value(), layout);
}

String LayoutPropertySet::writeText() const
{
    std::string text;
    for (const auto& [id, p] : m_properties) {
        // The blank goes between numbers only, so the text has none at either end and readText can
        // take it back as it is.
        if (!text.empty()) text += ' ';
        text += std::to_string(id);
        text += ' ';
        text += std::to_string(p->value());
    }
    return Hcy::GP::W(text);
}

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The next whitespace-delimited token as a decimal integer; false at the
// end or for a token that is not one.
bool nextNumber(const String& text, size_t& pos, int32_t& out)
{
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !isBlank(text[pos])) ++pos;
    // Only blanks were left, or nothing at all. Past this point the token has at least one
    // character, which the look at its first one below needs.
    if (start == pos) return false;
    std::string token;
    for (size_t i = start; i < pos; ++i) {
        // Refused before the narrowing to char, which could turn a foreign character into a digit:
        // U+0131 would be cut to 0x31, the digit 1.
        if (text[i] > 127) return false;
        token += char(text[i]);
    }
    const char* first = token.data();
    // std::from_chars accepts a minus sign but no plus sign, so a leading plus is skipped by hand.
    if (*first == '+') ++first;
    const auto [end, error] = std::from_chars(first, token.data() + token.size(), out);
    // The whole token must be a number that fits: "12x" fails because characters are left over,
    // "99999999999" because it exceeds 32 bits.
    return error == std::errc() && end == token.data() + token.size();
}

} // namespace

// Takes the pairs up to the first token that is not a number or an id without a value; pairs read
// before that stay in effect. "22 1 5" sets property 22 to 1, stops at the lone 5 and returns 1.
// Properties not named in the text keep their values.
int32_t LayoutPropertySet::readText(const String& text)
{
    size_t pos = 0;
    int32_t pairs = 0;
    int32_t id = 0, value = 0;
    while (nextNumber(text, pos, id) && nextNumber(text, pos, value)) {
        // No layout is passed, so only the values change; the caller has to apply them to a tree
        // afterwards.
        setValue(id, value, nullptr);
        // Pairs with an unknown id are counted too, although setValue ignores them.
        ++pairs;
    }
    return pairs;
}
