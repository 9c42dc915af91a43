/*
 * Turns a tooltip request event into a lookup in the installed table and writes the joined answer
 * back into the request that the event points to. Other events go on to the toolkit's form.
 */
#include "Base/GUI/Panels/TooltipFormBase.h"

#include "Base/GUI/Panels/TooltipTable.h"
#include "libs/tkl/ControlEvents.h"

Hcy::GP::String TooltipFormBase::joinTooltip(const TooltipAnswer& answer)
{
    if (answer.title.empty()) return answer.text;
    Hcy::GP::String joined;
    // Room for both parts and the line break between them: a title of 5 and a text of 12
    // characters need 18.
    joined.reserve(answer.title.size() + 1 + answer.text.size());
    joined.append(answer.title).append(1, u'\n').append(answer.text);
    return joined;
}

bool TooltipFormBase::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::TKL::EventTooltipRequest && event)
        if (TooltipTable* table = TooltipTable::installed()) {
            auto* request = static_cast<Hcy::TKL::TooltipRequest*>(event);
            TooltipAnswer answer;
            if (table->requestTooltip(this, *request, answer)) {
                request->text = joinTooltip(answer);
                request->needsResolving = false;
                return true;
            }
        }
    return Form::handleEvent(type, event);
}
