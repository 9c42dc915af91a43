#include "libs/uia/WindowBase.h"

#include "libs/uia/Events.h"

namespace Hcy::UIA {

bool WindowBase::postCommandEvent(int32_t commandId) const
{
    return postAsyncEvent(getAsyncId(), EventCommand, commandId);
}

} // namespace Hcy::UIA
