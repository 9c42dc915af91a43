/*
 * Holds the process's one drag state and turns a platform loop's moves, drops and leaves into
 * events for the controls. startDragDrop wraps the format in a data object and hands it to the
 * registered loop; dispatchDragOver then records which target accepted and with what effect, and
 * dispatchDrop and dispatchDragLeave use that record and clear it. A caller that needs the
 * accepted effect must therefore read acceptedEffect before either of those two. DropSource stands
 * apart: it keeps its own press per control and only answers whether a drag should start.
 */
#include "libs/uia/DragDrop.h"

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MillisecondClock.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/WindowBase.h"

namespace Hcy::UIA {

namespace {

// A non-null object marks a drag as running. The serial goes up before the loop runs, so a running
// drag's serial is not 0 and currentDragSerial can use 0 for "no drag".
struct DragState {
    EventTarget* target = nullptr;
    int32_t effect = 0;
    DETAIL::DragLoop* loop = nullptr;
    int32_t lastEffect = 0;
    std::shared_ptr<DataObject> object;
    uint64_t serial = 0;
};

DragState& state()
{
    static DragState s;
    return s;
}

int32_t effectCount(int32_t effects)
{
    return ((effects & DropEffectCopy) != 0) + ((effects & DropEffectMove) != 0) + ((effects & DropEffectLink) != 0);
}

} // namespace

// ---- the receiving control's side ----------------------------------------------------

bool DragDropEvent::hasFormat(uint16_t formatId) const { return data && data->hasFormat(formatId); }

bool DragDropEvent::getData(ClipBoardFormat& format) const { return data && data->getData(format); }

DragDropData* DragDropEvent::getInternalObject(uint32_t typeId) const
{
    InternalClipBoardFormat internal;
    if (!data || !data->getData(internal) || !internal.payload()) return nullptr;
    return internal.payload()->typeId == typeId ? internal.payload() : nullptr;
}

// Example: with copy and move (3) both requested and allowed, no key gives move (2) and Ctrl gives
// copy (1). A single remaining effect is returned whatever keys are held, and nothing in common
// gives 0.
int32_t DragDropEvent::chooseEffect(int32_t requestedEffects) const
{
    const int32_t effects = requestedEffects & allowedEffects;
    if (effectCount(effects) <= 1) return effects;
    const bool shift = keyFlags & ModifierShift, ctrl = keyFlags & ModifierCtrl;
    const uint32_t modifiers = keyFlags & (ModifierShift | ModifierCtrl | ModifierAlt);
    if ((effects & DropEffectLink) && ((shift && ctrl) || modifiers == ModifierAlt)) return DropEffectLink;
    if (ctrl && (effects & DropEffectCopy)) return DropEffectCopy;
    if (effects & DropEffectMove) return DropEffectMove;
    return DropEffectCopy;
}

int32_t DragDropEvent::setResult(EventTarget* target, int32_t requestedEffects)
{
    chosenEffect = chooseEffect(requestedEffects);
    if (chosenEffect != 0) acceptingTarget = target;
    return chosenEffect;
}

// ---- dispatch ------------------------------------------------------------------------

namespace DETAIL {

bool dispatchDragOver(WindowBase* window, DragDropEvent& event)
{
    DragState& s = state();
    // The old target is set aside and the record cleared before asking, so a refusal, a null
    // window or a window the payload is not meant for leaves no target behind.
    EventTarget* previous = s.target;
    s.target = nullptr;
    s.effect = 0;
    bool accepted = false;
    InternalClipBoardFormat internal;
    // A payload that names a source window is offered to that window alone; compared by native
    // handle, a mismatch skips the dispatch but still lets the previous target hear its leave
    // below.
    const bool foreignWindow = event.data && event.data->getData(internal) && internal.sourceWindow() &&
                               (!window || internal.sourceWindow()->getNativeHandle() != window->getNativeHandle());
    if (window && !foreignWindow) {
        accepted = window->dispatchEvent(EventDragOver, &event);
        if (accepted && event.acceptingTarget) {
            s.target = event.acceptingTarget;
            s.effect = event.chosenEffect & 0x7FFFFFFF;
        }
    }
    if (previous && previous != s.target) previous->dispatchEvent(EventDragLeave, &event);
    return accepted;
}

bool dispatchDrop(DragDropEvent& event)
{
    DragState& s = state();
    // The target is taken out of the state before its handlers run, so a dispatchDragLeave made
    // meanwhile or afterwards does not send it a second leave.
    EventTarget* target = s.target;
    s.target = nullptr;
    bool result = false;
    if (target) {
        event.chosenEffect = s.effect;
        if (event.chosenEffect != 0) result = target->dispatchEvent(EventDrop, &event);
        target->dispatchEvent(EventDragLeave, &event);
    }
    s.effect = 0;
    return result;
}

void dispatchDragLeave()
{
    DragState& s = state();
    EventTarget* target = s.target;
    s.target = nullptr;
    s.effect = 0;
    if (target) target->dispatchEvent(EventDragLeave, nullptr);
}

int32_t acceptedEffect() { return state().effect; }

void setDragLoop(DragLoop* loop) { state().loop = loop; }

int32_t lastDragEffect() { return state().lastEffect; }

std::shared_ptr<DataObject> currentDragObject() { return state().object; }

uint64_t currentDragSerial() { return state().object ? state().serial : 0; }

} // namespace DETAIL

// ---- starting a drag -------------------------------------------------------------------

void startDragDrop(const ClipBoardFormat& format, int32_t allowedEffects, const DragImage* image)
{
    DragState& s = state();
    // One drag at a time: a handler of the running drag cannot start one.
    if (s.object) return;
    auto object = std::make_shared<DETAIL::DirectDataObject>(format);
    s.object = object;
    ++s.serial;
    // Without a registered loop the drag ends at once with effect 0. The object stays in the state
    // while the loop runs, which is what lets currentDragObject find it.
    s.lastEffect = s.loop ? s.loop->run(object, allowedEffects, image) : 0;
    s.object.reset();
}

void startInternalDragDrop(DragDropData* payload, int32_t allowedEffects, WindowBase* sourceWindow,
                           const DragImage* image)
{
    startDragDrop(InternalClipBoardFormat(payload, sourceWindow), allowedEffects, image);
}

// ---- the drag source mixin ---------------------------------------------------------------

bool DropSource::arm(const MouseEvent& event)
{
    if (!canStartDrag(event)) return false;
    // 0 means "not armed": a clock reading of 0 counts as 1.
    const int64_t now = MillisecondClock::now();
    m_armedTime = now ? now : 1;
    m_x = event.x;
    m_y = event.y;
    return true;
}

int32_t DropSource::handleDragEvent(int32_t type, const void* event)
{
    switch (type) {
    case EventMouse: {
        const auto& mouse = *static_cast<const MouseEvent*>(event);
        if (m_enabled && mouse.button == MouseLeft && mouse.action != MouseUp && mouse.action != MouseDoubleClick &&
            arm(mouse)) {
            return Wait;
        }
        disarm();
        return NotHandled;
    }
    case EventMouseLeave: disarm(); return NotHandled;
    case EventMouseDrag:
    case EventMouseMove: {
        if (!isArmed()) return NotHandled;
        const auto& move = *static_cast<const MouseMoveEvent*>(event);
        const int64_t dx = move.x - m_x, dy = move.y - m_y;
        // Squared distance in pixels, so no root is needed: a move of (2, 1) gives 5 and still
        // waits, (2, 2) gives 8 and passes. The 64-bit differences keep the squares from
        // overflowing.
        if (dx * dx + dy * dy <= 7) return Wait;
        // The delay is checked only when a move arrives, since no timer runs: a press held still
        // past the delay starts the drag at the next move that is far enough.
        if (MillisecondClock::now() - m_armedTime < m_delay) return Wait;
        disarm();
        return StartDrag;
    }
    default: return NotHandled;
    }
}

} // namespace Hcy::UIA
