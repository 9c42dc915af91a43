#include "Base/App/ViewControls.h"

#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/Utils/ControlValue.h"

namespace ViewControls {

int32_t registerControls(ControlManager& controls)
{
    int32_t registered = 0;
    const auto I = [](int32_t v) { return ControlValue::fromInt(v); };
    // Kind 2 is a switch: any value above 0 is on.
    if (controls.addControl(ControlManager::kUIList, u"Tool Tips Toggle", kToolTipsToggle, 1, 2, I(0), I(1), I(1),
                            [](int32_t, const ControlValue& value) {
                                PanelFormManager::setTooltipsSwitchedOn(value.payload.i > 0);
                            }))
        ++registered;
    // The update lists are built from the registered controls: a control
    // added after the last build would never have its changes dispatched.
    if (registered > 0) controls.prepareUpdateLists();
    return registered;
}

} // namespace ViewControls
