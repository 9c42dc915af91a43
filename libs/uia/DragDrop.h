#pragma once
// Drag and drop: a control moves a ClipBoardFormat to a window of this
// program or of another one, and windows take drops from other programs.
//
// Starting a drag runs a loop nested in the GUI thread's until the mouse
// button is released or Escape cancels. Meanwhile the window under the
// mouse gets EventDragOver (1300) with a DragDropEvent and answers through
// it (setResult); the control that accepted gets EventDrop (1301) when the
// drag ends over it, and EventDragLeave (1303) when the offer goes to
// another target or the drag ends. Payloads inside the program travel in
// the internal format and are recognised by type id (getInternalObject).
//
// Effects: copy 1, move 2, link 4. Key flags: the modifier bits of
// KeyState.h (Shift, Ctrl, Alt).
//
// DropSource lets a control tell, from its mouse events, when a press has
// turned into a drag.
//
// GUI thread only; the drag state is the process's one drag at a time.

#include <cstdint>
#include <memory>

#include "libs/uia/ClipBoardFormat.h"
#include "libs/uia/DataObject.h"

namespace Hcy::UIA {

class EventTarget;
class Picture;
class WindowBase;
struct MouseEvent;

constexpr int32_t EventDragOver = 1300;  // DragDropEvent
constexpr int32_t EventDrop = 1301;      // DragDropEvent
constexpr int32_t EventDragLeave = 1303; // DragDropEvent or null

constexpr int32_t DropEffectNone = 0;
constexpr int32_t DropEffectCopy = 1;
constexpr int32_t DropEffectMove = 2;
constexpr int32_t DropEffectLink = 4;

// The record of events 1300 and 1301; it begins with the mouse position in
// client coordinates of the window, as the toolkit routes it.
struct DragDropEvent {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t keyFlags = 0;
    DataObjectReader* data = nullptr;
    int32_t chosenEffect = 0;   // set by setResult; 0 refused
    int32_t allowedEffects = 0; // what the source allows; 0 during a drop
    EventTarget* acceptingTarget = nullptr;
    uint32_t reserved[4] = {};

    bool hasFormat(uint16_t formatId) const;
    bool getData(ClipBoardFormat& format) const;
    // The payload of a drag inside the program when its type id is the
    // given one; else null.
    DragDropData* getInternalObject(uint32_t typeId) const;
    // The chosen effect (chooseEffect) stored, and the target with it when
    // it is not 0.
    int32_t setResult(EventTarget* target, int32_t requestedEffects);
    // requested and allowed; of several: link with Shift and Ctrl or with
    // Alt alone, else copy with Ctrl, else move, else copy.
    int32_t chooseEffect(int32_t requestedEffects) const;
};

// What the drag image shows, and where the mouse sits in it.
struct DragImage {
    const Picture* picture = nullptr;
    int32_t hotSpotX = 0;
    int32_t hotSpotY = 0;
};

// Runs a drag of the format until it ends; the outcome goes to the targets.
void startDragDrop(const ClipBoardFormat& format, int32_t allowedEffects, const DragImage* image);
// A payload of the program; with a source window only targets in that
// window are offered it.
void startInternalDragDrop(DragDropData* payload, int32_t allowedEffects, WindowBase* sourceWindow,
                           const DragImage* image);

class DropSource {
public:
    enum Answer : int32_t { NotHandled = 0, Wait = 1, StartDrag = 2 };

    virtual ~DropSource() = default;
    // Whether a press at this point may start a drag (the control decides).
    virtual bool canStartDrag(const MouseEvent& event) = 0;
    // A drag starts only when the mouse moved this long after the press.
    virtual void setDragDelay(int64_t milliseconds) { m_delay = milliseconds; }

    // Mouse events 1000-1005 (MouseEvent.h); the answer says what to do.
    int32_t handleDragEvent(int32_t type, const void* event);
    bool isArmed() const { return m_armedTime != 0; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    // The press a drag starts from.
    int32_t pressX() const { return m_x; }
    int32_t pressY() const { return m_y; }

private:
    bool arm(const MouseEvent& event);
    void disarm() { m_armedTime = 0; }

    int32_t m_x = 0;
    int32_t m_y = 0;
    int64_t m_armedTime = 0;
    int64_t m_delay = 0;
    bool m_enabled = true;
};

namespace DETAIL {

// Event 1300 for the window: the previous accepting target, when another
// one takes the offer, hears 1303. True when accepted.
bool dispatchDragOver(WindowBase* window, DragDropEvent& event);
// The drop goes to the accepting target (1301, with the accepted effect),
// which then hears 1303. True when the target took it.
bool dispatchDrop(DragDropEvent& event);
void dispatchDragLeave();
// The effect the current target accepted (0: none).
int32_t acceptedEffect();

// The platform's drag loop: runs the drag of the object until it ends and
// answers the effect the drop took (0: none, or cancelled).
class DragLoop {
public:
    virtual int32_t run(std::shared_ptr<DataObject> object, int32_t allowedEffects, const DragImage* image) = 0;

protected:
    ~DragLoop() = default;
};
void setDragLoop(DragLoop* loop);
// The effect the last drag ended with (0: refused or cancelled).
int32_t lastDragEffect();

// The drag running in this process: its object, and a serial that names it
// to other programs in place of its addresses.
std::shared_ptr<DataObject> currentDragObject();
uint64_t currentDragSerial();

} // namespace DETAIL

} // namespace Hcy::UIA
