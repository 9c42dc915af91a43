/*
 * Answers tooltip requests from two parallel arrays, sorted keys and their string ids, which build
 * fills from the parsed entries. A request walks from the outer form down into hosted forms and
 * takes the first entry found on the way back up, resolves its text and tells the listeners.
 * Requests are refused until build has supplied a form manager, and again after reset.
 */
#include "Base/GUI/Panels/TooltipTable.h"

#include "Base/GUI/Panels/PanelHost.h"
#include "Base/GUI/Panels/TooltipEntries.h"
#include "Base/GUI/Panels/TooltipFormBase.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormContainer.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/SubFormControl.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A plain pointer that install sets without taking ownership; whoever made the table must keep it
// alive while it is installed.
TooltipTable* g_installed = nullptr;

// The form a sub-form control of one of the hosting kinds shows; null for
// any other control.
Hcy::TKL::Form* hostedFormOf(const Hcy::TKL::Control& control)
{
    // The comparison is by exact type name, so a control registered under another name is not
    // descended into even if it derives from one of these three.
    const std::string& type = control.typeName();
    if (type != Hcy::TKL::PanelSubFormControl::registeredTypeName() &&
        type != Hcy::TKL::MultiSubFormControl::registeredTypeName() &&
        type != Hcy::TKL::TabSubFormControl::registeredTypeName())
        return nullptr;
    const auto* host = dynamic_cast<const Hcy::TKL::SubFormControl*>(&control);
    return host ? host->hostedForm() : nullptr;
}

uint32_t formIdOf(const Hcy::TKL::Form& form) { return uint32_t(panelFormIdOf(form)); }

} // namespace

TooltipTable::TooltipTable() = default;

TooltipTable::~TooltipTable()
{
    // Keeps forms from asking a destroyed table. If another table has been installed since, that
    // one stays.
    if (g_installed == this) g_installed = nullptr;
    m_keys.clear();
    m_ids.clear();
}

void TooltipTable::install(TooltipTable* table) { g_installed = table; }

TooltipTable* TooltipTable::installed() { return g_installed; }

bool TooltipTable::build(PanelEngine* engine, PanelFormManager* forms)
{
    m_engine = engine;
    m_forms = forms;
    std::vector<TooltipEntryLine> lines;
    int32_t badLine = 0;
    // A line that does not read is only logged: the entries before it are still added below, and
    // the table is attached either way.
    if (!parseTooltipEntries(builtInTooltipEntries(), lines, &badLine))
        writeLog(kLogError, "Tooltips: line " + std::to_string(badLine) +
                                " of the built-in entries does not read; the entries after it are missing");
    for (const TooltipEntryLine& line : lines)
        for (const auto& [widget, stringId] : line.widgets) {
            if (line.formCount == 1)
                add(line.firstFormId, widget, stringId, false);
            else
                addRange(line.firstFormId, widget, stringId, line.formCount, false);
        }
    return true;
}

void TooltipTable::reset()
{
    m_engine = nullptr;
    m_forms = nullptr;
    m_keys.clear();
    m_ids.clear();
}

void TooltipTable::add(uint32_t formId, uint32_t widgetId, std::string_view stringId, bool replace)
{
    // Form 108 with widget 14 gives 108 * 65536 + 14 = 7077902, so sorting by key groups the
    // entries by form, with a form's own entry (widget 0) first.
    const uint32_t k = key(formId, widgetId);
    const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), k);
    // Taken before the insert, which invalidates the iterator. The id must go in at the same index
    // as its key, or every later key would name the wrong string.
    const size_t index = size_t(at - m_keys.begin());
    if (at != m_keys.end() && *at == k) {
        if (replace) m_ids[index].assign(stringId);
        return;
    }
    m_keys.insert(at, k);
    m_ids.insert(m_ids.begin() + std::ptrdiff_t(index), std::string(stringId));
}

void TooltipTable::addRange(uint32_t firstFormId, uint32_t widgetId, std::string_view stringId, uint32_t count,
                            bool replace)
{
    for (uint32_t i = 0; i < count; ++i) add(firstFormId + i, widgetId, stringId, replace);
}

const std::string* TooltipTable::find(uint32_t k) const
{
    const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), k);
    // The pointer goes into m_ids, so it holds only until the next add that inserts or until the
    // entries are cleared.
    return at != m_keys.end() && *at == k ? &m_ids[size_t(at - m_keys.begin())] : nullptr;
}

bool TooltipTable::requestTooltip(TooltipFormBase* form, const Hcy::TKL::TooltipRequest& request,
                                  TooltipAnswer& answer)
{
    if (!m_forms || !form) return false;
    return findTooltip(form, Hcy::UIA::Point{request.x, request.y}, 1, true, answer);
}

bool TooltipTable::findTooltip(Hcy::TKL::Form* form, Hcy::UIA::Point point, int32_t depth, bool inFormCoordinates,
                               TooltipAnswer& answer)
{
    if (form) {
        // Only the outermost request arrives in the form's own coordinates; a hosted form first
        // converts the point from those of the form around it.
        if (!inFormCoordinates)
            if (const Hcy::TKL::FormContainer* container = form->formContainer())
                point = container->fromContainerPoint(form, point);
        const Hcy::TKL::Control* control = form->findControlAt(point, false);
        // A hosted form converts from the coordinates of the form its host
        // sits in: this form's, at any depth.
        if (control)
            if (Hcy::TKL::Form* hosted = hostedFormOf(*control))
                if (findTooltip(hosted, point, depth + 1, false, answer)) return true;
        // The widget's entry is tried before the form's own. With no control under the point the
        // first call already asks for the form's own entry, so there is no second one. When a
        // hosted form has answered, its own call has told the listeners, and the return above does
        // not tell them again.
        if (getTooltip(form, control, answer) || (control && getTooltip(form, nullptr, answer))) {
            tellFound(answer);
            return true;
        }
    }
    // Deeper levels stay silent on a miss because an outer level may still have an answer. A null
    // form at depth 1 ends here as well.
    if (depth == 1) tellNothing();
    return false;
}

bool TooltipTable::getTooltip(Hcy::TKL::Form* form, const Hcy::TKL::Control* widget, TooltipAnswer& answer)
{
    if (!form) return false;
    const uint32_t formId = formIdOf(*form);
    const std::string* stringId = find(key(formId, widget ? uint32_t(widget->getId()) : 0));
    if (!stringId) return false;
    // A dynamic entry asks the form for its text, which fills the body and no title from here. If
    // the form is not a TooltipFormBase or declines, the form's own entry stands in for the
    // widget's.
    if (*stringId == kDynamic) {
        auto* panel = dynamic_cast<TooltipFormBase*>(form);
        if (panel && panel->getDynamicTooltip(answer.text)) return true;
        stringId = find(key(formId, 0));
        // The form's own entry being dynamic too would only ask again.
        if (!stringId || *stringId == kDynamic) return false;
    }
    return resolveText(stringId->c_str(), answer);
}

bool TooltipTable::resolveText(const char* stringId, TooltipAnswer& answer)
{
    if (!stringId || !StringTable::contains(stringId)) return false;
    const Hcy::GP::String& text = StringTable::lookup(stringId);
    const size_t lineBreak = text.find(u'\n');
    if (lineBreak == Hcy::GP::String::npos) {
        answer.text = text;
    } else {
        // Only the first line break splits: "Cue\nSets a point\nHold to play" gives the title
        // "Cue" and a two-line text.
        answer.title.assign(text, 0, lineBreak);
        answer.text.assign(text, lineBreak + 1, Hcy::GP::String::npos);
    }
    return true;
}

void TooltipTable::tellFound(const TooltipAnswer& answer)
{
    m_listeners.notify([&](void* sink) { static_cast<TooltipSink*>(sink)->onTooltip(answer.title, answer.text); });
}

void TooltipTable::tellNothing()
{
    m_listeners.notify([](void* sink) { static_cast<TooltipSink*>(sink)->onNoTooltip(); });
}
