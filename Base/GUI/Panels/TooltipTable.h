#pragma once
// Every tooltip of the main window comes from one table: a widget of a panel
// form (the form's id, its widget's id) names a text of the string tables.
// The main window fills it once when it starts (build) and installs it as
// the process-wide table the panel forms ask (TooltipFormBase); its
// shut-down empties it (reset). A text is a title and a body split at the
// first line break.
//
// Key: (form id << 16) | widget id. Widget id 0 is the form's own entry,
// which answers for every point of the form no widget entry covers. The
// string id "TT_DYNAMIC" asks the form for its text at request time
// (TooltipFormBase::getDynamicTooltip).
//
// A lookup descends into forms hosted by sub-form controls of the form
// ("Sorvane.PanelSubForm", "MultiSubForm", "Sorvane.TabSubForm"): the
// hosted form's entries win over the sub-form control's own entry, which
// wins over the outer form's own entry. The outcome of each request goes to
// the listeners (TooltipSink): found, or (from the outermost lookup only)
// nothing found.
//
// GUI thread: the entries are filled before the first request and read
// without a lock. Listeners may be added and removed from any thread.

#include "Base/Utils/CallbackSink.h"
#include "libs/gp/String.h"
#include "libs/uia/Geometry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PanelFormManager;
class PanelEngine;
class TooltipFormBase;
namespace Hcy::TKL {
class Control;
class Form;
struct TooltipRequest;
}

// The answer to a request: title, then text. Callers pass both empty.
struct TooltipAnswer {
    Hcy::GP::String title;
    Hcy::GP::String text;
};

class TooltipSink {
public:
    virtual void onTooltip(const Hcy::GP::String& title, const Hcy::GP::String& text) = 0;
    virtual void onNoTooltip() = 0;

protected:
    ~TooltipSink() = default;
};

class TooltipTable {
public:
    static constexpr const char* kDynamic = "TT_DYNAMIC";
    static constexpr uint32_t key(uint32_t formId, uint32_t widgetId) { return (formId << 16) | widgetId; }

    TooltipTable();
    ~TooltipTable();
    TooltipTable(const TooltipTable&) = delete;
    TooltipTable& operator=(const TooltipTable&) = delete;

    // Attaches the table to the main window's panel form manager (null: not
    // attached, every request answers nothing) and adds the built-in entries
    // (TooltipEntries.txt), none replacing one present. True.
    bool build(PanelEngine* engine, PanelFormManager* forms);
    // Forgets engine and form manager and removes every entry.
    void reset();
    // Unless the key is present and replace is false.
    void add(uint32_t formId, uint32_t widgetId, std::string_view stringId, bool replace);
    // add for form ids first .. first + count - 1; count 0 adds nothing.
    void addRange(uint32_t firstFormId, uint32_t widgetId, std::string_view stringId, uint32_t count, bool replace);

    // A request to the form: false (no listener told) while not attached or
    // for a null form; else the lookup at the request's point.
    bool requestTooltip(TooltipFormBase* form, const Hcy::TKL::TooltipRequest& request, TooltipAnswer& answer);
    // The lookup at a point of the form (in its container's coordinates
    // when inFormCoordinates is false); depth 1 is the outermost.
    bool findTooltip(Hcy::TKL::Form* form, Hcy::UIA::Point point, int32_t depth, bool inFormCoordinates,
                     TooltipAnswer& answer);
    // The entry of the widget (null: the form's own entry).
    bool getTooltip(Hcy::TKL::Form* form, const Hcy::TKL::Control* widget, TooltipAnswer& answer);
    // The text of a string id into the answer; false, the answer unchanged,
    // when the string tables lack it. Without a line break the whole text
    // is the text and the title stays as it was.
    static bool resolveText(const char* stringId, TooltipAnswer& answer);

    // Any thread.
    void addListener(TooltipSink* sink) { m_listeners.addSink(sink); }
    // Any thread but the notifying one's callers; returns once the sink is
    // not being called.
    void removeListener(TooltipSink* sink) { m_listeners.removeSink(sink); }

    bool isAttached() const { return m_forms != nullptr; }
    PanelEngine* engine() const { return m_engine; }
    PanelFormManager* formManager() const { return m_forms; }
    size_t size() const { return m_keys.size(); }
    // Every key, ascending.
    const std::vector<uint32_t>& keys() const { return m_keys; }
    // The string id under the key; null when none.
    const std::string* find(uint32_t key) const;

    // The table the panel forms ask; null while none is installed. GUI
    // thread.
    static void install(TooltipTable* table);
    static TooltipTable* installed();

private:
    void tellFound(const TooltipAnswer& answer);
    void tellNothing();

    CallbackSink m_listeners{true};
    PanelEngine* m_engine = nullptr;
    PanelFormManager* m_forms = nullptr;
    // The entries as an ordered map kept in two sorted arrays: the lookup's
    // binary search reads 4 KB of keys, not a tree of 1,012 nodes (the
    // table is filled once; an insertion's shift is paid then).
    std::vector<uint32_t> m_keys;
    std::vector<std::string> m_ids;
};
