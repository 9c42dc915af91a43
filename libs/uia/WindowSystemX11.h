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
#include <string>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace Hcy::UIA::DETAIL {

class WindowImplBaseX11;
class WindowImplX11;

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
    NetWmWindowType,
    NetWmWindowTypeNormal,
    NetWmWindowTypeUtility,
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

    // One pass: every queued event, then paints and activation.
    void process();
    // The window ids of the root's stacking order, bottom first (with a
    // window manager its list of clients; else the root's children).
    std::vector<uint64_t> stackingOrder() const;

    // ---- properties ---------------------------------------------------------
    std::vector<unsigned long> readCardinals(uint64_t window, AtomX11 property, unsigned long type,
                                             long maxItems = 64) const;
    std::string readUtf8(uint64_t window, AtomX11 property) const;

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

    _XDisplay* m_display;
    uint64_t m_root = 0;
    unsigned long m_atoms[int(AtomX11::Count)] = {};
    uint32_t m_watch = 0;
    std::vector<std::pair<uint64_t, WindowImplBaseX11*>> m_windows;
    std::vector<WindowImplX11*> m_paints;
    bool m_appActive = false;
    uint64_t m_top = 0;
    bool m_processing = false;
    bool m_lost = false;
};

} // namespace Hcy::UIA::DETAIL
