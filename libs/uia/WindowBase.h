#pragma once
// The base of every window, as far as the application needs its main
// window: an event target that can be asked to close and that takes
// command events posted to it.
//
// A posted command travels through the GUI thread's event queue under the
// window's own asynchronous id and arrives later as a command event
// (EventCommand with the command id) through dispatchEvent; a window
// destroyed in between gets nothing.
//
// GUI thread, except postCommandEvent.

#include <cstdint>

#include "libs/uia/AsyncEvent.h"

namespace Hcy::UIA {

class WindowBase : public AsyncEventTarget<EventTarget> {
public:
    WindowBase() = default;
    ~WindowBase() override = default;

    // Asks the window to close; it may refuse through its close question
    // (EventQueryClose).
    virtual void close() = 0;

    // Queues a command event for this window; false when the queue refused
    // it (not running, or full). Any thread.
    bool postCommandEvent(int32_t commandId) const;
};

} // namespace Hcy::UIA
