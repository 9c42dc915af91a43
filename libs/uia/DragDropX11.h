#pragma once
// Drag and drop between X clients: XDND version 5.
//
// Our top-level windows carry XdndAware. A drag of ours owns XdndSelection
// (SelectionsX11.h), lists its targets in XdndTypeList and its effects in
// XdndActionList on the source window, grabs pointer and keyboard, and
// follows the pointer: over a window of this program the offer goes to it
// directly (the same events and effect choice as from another program);
// over another program's XdndAware window as Enter, Position (the proposed
// action from the effect choice and the modifier keys), Leave, Drop, and
// the drag ends with that program's Finished (five seconds at most).
// Escape cancels; the drag image is an override-redirect window at the
// hot spot (an ARGB visual for a picture with alpha, else a shape mask that
// leaves out the colour 0xC0C0C0).
//
// From another program: Enter (three types, or XdndTypeList), Position,
// Leave and Drop become events 1300, 1301 and 1303 for our window under the
// point; the source's XdndActionList gives the allowed effects (else the
// Position's action), the pointer's modifier state the key flags. Each
// Position is answered with a Status (an empty rectangle: send every
// move), each Drop with a Finished naming the action taken.
//
// The in-process payload's addresses never go over X: its target carries
// a token (process id, drag serial) that only this process's running drag
// resolves; from anywhere else getInternalObject is null.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/uia/DragDrop.h"

struct _XDisplay;
union _XEvent;

namespace Hcy::UIA::DETAIL {

class WindowSystemX11;
class WindowImplBaseX11;

// Marks a new top-level window as a drop target.
void announceDropTargetX11(_XDisplay* display, uint64_t window);
// The token that names the running drag's payload to other programs.
std::string internalDragTokenX11();
// The running drag's object when the token names it; else null.
std::shared_ptr<DataObject> resolveInternalDragTokenX11(const std::string& token);
// Registers the X drag loop as the library's (DragDrop.h); the display
// connection does this while it is open.
void registerDragLoopX11(bool on);

class DragDropX11 {
public:
    explicit DragDropX11(WindowSystemX11& system);
    ~DragDropX11();
    DragDropX11(const DragDropX11&) = delete;
    DragDropX11& operator=(const DragDropX11&) = delete;

    // XDND messages, and the pointer and keys while our drag runs; true
    // when the event was taken.
    bool handleEvent(_XEvent& event);
    // Our drag; the effect the drop took (0: none or cancelled).
    int32_t runDrag(std::shared_ptr<DataObject> object, int32_t allowedEffects, const DragImage* image);

    unsigned long actionAtom(int32_t effect) const;
    int32_t effectOfAction(unsigned long action) const;
    // The drag image window while a drag with an image runs (0: none).
    uint64_t imageWindow() const { return m_image; }

private:
    struct Source;
    struct Target;
    class ForeignData;

    // ---- our drag ----
    void sourceMotion(int rootX, int rootY, uint32_t keyFlags, unsigned long time);
    void sourceRelease(unsigned long time);
    void sourceCancel();
    void leaveCurrent();
    void sendPosition();
    // The top-level window under a root point, the drag image left out; 0
    // for none.
    uint64_t topLevelAt(int rootX, int rootY) const;
    // From a top-level window down to the deepest window of ours at the
    // point (0 when the top-level window is not ours).
    WindowImplBaseX11* ourWindowAt(uint64_t topLevel, int rootX, int rootY, int& clientX, int& clientY) const;
    unsigned long awareVersion(uint64_t window) const;
    void sendMessage(uint64_t window, unsigned long type, long l0, long l1, long l2, long l3, long l4);
    void showImage(const DragImage& image, int rootX, int rootY);
    void hideImage();

    // ---- another program's drag ----
    void targetEnter(const _XEvent& event);
    void targetPosition(const _XEvent& event);
    void targetLeave(const _XEvent& event);
    void targetDrop(const _XEvent& event);
    int32_t allowedFromSource(unsigned long proposed);

    WindowSystemX11& m_system;
    unsigned long m_aware = 0, m_enter = 0, m_position = 0, m_status = 0, m_leave = 0, m_drop = 0, m_finished = 0,
                  m_selection = 0, m_typeList = 0, m_actionList = 0, m_copy = 0, m_move = 0, m_link = 0, m_ask = 0,
                  m_private = 0;
    std::unique_ptr<Source> m_source;
    std::unique_ptr<Target> m_target;
    uint64_t m_image = 0;
    int32_t m_hotX = 0, m_hotY = 0;
};

} // namespace Hcy::UIA::DETAIL
