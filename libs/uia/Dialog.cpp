#include "libs/uia/Dialog.h"

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DialogImplX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowImpl.h"

namespace Hcy::UIA {

Dialog::~Dialog()
{
    // Does nothing for a dialog's window: a Dialog is destroyed only after
    // its run has returned.
    WindowBase::close();
}

bool Dialog::runModal(const WindowParams& params) { return runModalWith(DETAIL::createDialogImpl(this), params); }

bool Dialog::close()
{
    setCloseFlags(DialogCloseFromFrame | DialogCloseByCancel);
    if (isGuiThread()) {
        auto* impl = dynamic_cast<DETAIL::DialogImplX11*>(getImpl());
        if (!impl) return false;
        impl->requestEnd();
        return true;
    }
    if (!isRunning()) return false;
    // The close request, then the cancel command: what the dialog allows
    // of them ends it, on its own thread.
    postToImplementation(EventQueryClose, 0);
    postToImplementation(EventCommand, CommandCancel);
    return true;
}

void Dialog::endDialog()
{
    if (auto* impl = dynamic_cast<DETAIL::DialogImplX11*>(getImpl())) impl->endDialog();
}

bool Dialog::handleEvent(int32_t type, void* event)
{
    if (type == EventQueryClose) {
        if (event) *static_cast<bool*>(event) = (getCloseFlags() & DialogCloseFromFrame) != 0;
        return true;
    }
    if (type == EventQueryCancelDialog) {
        if (event) *static_cast<bool*>(event) = (getCloseFlags() & DialogCloseByCancel) != 0;
        return true;
    }
    return WindowBase::handleEvent(type, event);
}

} // namespace Hcy::UIA
