#pragma once
// What the X windows of the display connection share: the atoms they name
// properties with, the table from X window ids to their implementations, the
// event pump that the GUI thread's loop runs (also when Xlib has read events
// into its queue outside the pump, or paints are due), the paints and the
// application's activation that end each pass, and whether a window manager
// runs.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace Hcy::UIA::DETAIL {

class WindowImplBaseX11;
class WindowImplX11;
class SelectionsX11;
class DragDropX11;

enum class AtomX11 : int {
    WmProtocols,
    WmDeleteWindow,
    WmState,
    WmName,
    NetWmName,
    Utf8String,
    NetWmIcon,
    NetWmPid,
    NetWmState,
    NetWmStateAbove,
    NetWmStateMaximizedVert,
    NetWmStateMaximizedHorz,
    NetWmStateHidden,
    NetWmStateModal,
    NetWmWindowType,
    NetWmWindowTypeNormal,
    NetWmWindowTypeUtility,
    NetWmWindowTypeDialog,
    NetFrameExtents,
    MotifWmHints,
    NetClientListStacking,
    NetSupportingWmCheck,
    NetActiveWindow,
    Count,
};

class WindowSystemX11 {
public:
    // The system of the live display connection, made on first use (atoms,
    // the loop watch); null without a connection or after it was lost.
    static WindowSystemX11* get();
    // The system as it is, without making one.
    static WindowSystemX11* existing();

    _XDisplay* display() const { return m_display; }
    uint64_t root() const { return m_root; }
    unsigned long atom(AtomX11 atom) const { return m_atoms[int(atom)]; }
    // A window manager announces itself on the root window.
    bool hasWindowManager() const;
    bool sharedMemoryAllowed() const;

    void add(uint64_t window, WindowImplBaseX11* impl);
    void remove(uint64_t window, WindowImplBaseX11* impl);
    WindowImplBaseX11* find(uint64_t window) const;
    // The implementations in creation order.
    std::vector<WindowImplBaseX11*> windows() const;

    // A paint of this window is due: it is delivered at the end of the
    // next pass (the loop does not sleep while one is due).
    void paintDue(WindowImplX11* impl);
    void flush();

    // One pass: every queued event, then paints and activation. A handler
    // may run a loop of its own (a modal dialog), which passes again.
    void process();
    // The first queued event of this type for this window, handled as the
    // loop would; everything else stays queued. False when none is queued.
    bool dispatchWindowEvent(uint64_t window, int type);

    // While a modal dialog runs, its owner window and the windows inside it
    // get no input (keys, buttons, moves); counted, so dialogs may nest.
    void disableInput(uint64_t topLevel);
    void enableInput(uint64_t topLevel);
    bool isInputDisabled(uint64_t topLevel) const;
    // The window of ours that has the keyboard focus (0: none).
    uint64_t focusWindow() const { return m_focus; }
    // The window ids of the root's stacking order, bottom first (with a
    // window manager its list of clients; else the root's children).
    std::vector<uint64_t> stackingOrder() const;

    // ---- properties ---------------------------------------------------------
    std::vector<unsigned long> readCardinals(uint64_t window, AtomX11 property, unsigned long type,
                                             long maxItems = 64) const;
    std::string readUtf8(uint64_t window, AtomX11 property) const;

    // The clipboard and drag data, and the drag and drop protocol (each
    // made on first use); both end with the system.
    SelectionsX11& selections();
    DragDropX11& dragDrop();

    // Ends the system: windows destroyed (or, with the connection lost,
    // dropped), loop watch removed.
    void shutDown(bool connectionLost);

    ~WindowSystemX11();

private:
    explicit WindowSystemX11(_XDisplay* display);
    void ensureWatch();
    void dispatch(_XEvent& event);
    void rootEvent(const _XEvent& event);
    void connectionLost();
    void updateActivation();
    // Input events: the state they carry is noted, keys go to the window
    // with the focus, and windows a dialog disabled get nothing. The
    // implementation to hand the event to, or null.
    WindowImplBaseX11* inputTarget(_XEvent& event, WindowImplBaseX11* impl);
    void trackFocus(const _XEvent& event);

    _XDisplay* m_display;
    uint64_t m_root = 0;
    unsigned long m_atoms[int(AtomX11::Count)] = {};
    uint32_t m_watch = 0;
    std::vector<std::pair<uint64_t, WindowImplBaseX11*>> m_windows;
    std::vector<WindowImplX11*> m_paints;
    bool m_appActive = false;
    uint64_t m_top = 0;
    uint64_t m_focus = 0;
    std::vector<std::pair<uint64_t, int>> m_disabled;
    bool m_lost = false;
    std::unique_ptr<SelectionsX11> m_selections;
    std::unique_ptr<DragDropX11> m_dragDrop;
};

} // namespace Hcy::UIA::DETAIL
