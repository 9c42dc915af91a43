/*
 * Plays both sides of a drag as an exchange of client messages, with the data fetched through the
 * XdndSelection selection. The drop side remembers the source from XdndEnter, answers positions
 * with its fixed action, and on XdndDrop converts the selection before it sends XdndFinished. The
 * drag side owns the selection from construction on, but answers requests only once dragTo() has
 * started its thread, which serves them while it waits for the target's messages. On either side a
 * flag set last, dropped() or finished(), tells the test that the results are there.
 */
#pragma once
// Another program that takes part in drag and drop, written with plain
// Xlib from the XDND protocol (version 5): a drop target window that
// accepts with a chosen action and reads the dropped text, and a drag
// source that drags its offers onto a window by client messages. Each runs
// on a thread and connection of its own beside the program's GUI thread.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

namespace XdndPeerDetail {

// The sender's window travels in l0, since the event's window field names the receiver. The empty
// event mask delivers to the client that created the window, and the flush sends the message
// without waiting for a later request.
inline void send(Display* display, Window to, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = to;
    message.xclient.message_type = type;
    message.xclient.format = 32;
    message.xclient.data.l[0] = l0;
    message.xclient.data.l[1] = l1;
    message.xclient.data.l[2] = l2;
    message.xclient.data.l[3] = l3;
    message.xclient.data.l[4] = l4;
    XSendEvent(display, to, False, NoEventMask, &message);
    XFlush(display);
}

// Gives one event, or false after about waitMs without one, so callers loop and check their own
// conditions in between. stop counts only when the queue is empty: events already received are
// still handed out.
inline bool nextEvent(Display* display, XEvent& event, const std::atomic<bool>& stop, int waitMs = 20)
{
    if (XPending(display) > 0) {
        XNextEvent(display, &event);
        return true;
    }
    if (stop) return false;
    pollfd watch{ConnectionNumber(display), POLLIN, 0};
    ::poll(&watch, 1, waitMs);
    if (XPending(display) == 0) return false;
    XNextEvent(display, &event);
    return true;
}

} // namespace XdndPeerDetail

// A window of another program at (x, y) that takes drops.
class XdndDropPeer {
public:
    XdndDropPeer(const std::string& display, int x, int y, int width, int height,
                 std::string action = "XdndActionCopy")
        : m_actionName(std::move(action))
    {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) return;
        XSetWindowAttributes attributes{};
        // Window managers leave such a window alone, so it stays unframed at the given x and y.
        attributes.override_redirect = True;
        attributes.event_mask = StructureNotifyMask | PropertyChangeMask;
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, unsigned(width), unsigned(height), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask,
                                 &attributes);
        // The protocol version, stored as an atom-typed value. It is set before the window is
        // mapped, so a source that finds the window on screen also finds the property.
        const long version = 5;
        XChangeProperty(m_display, m_window, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XMapRaised(m_display, m_window);
        XEvent event;
        // Returns only when the window is mapped, so a drag begun right after construction can hit
        // it. Other structure events may come first and are passed over.
        do XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSync(m_display, False);
        m_thread = std::thread([this] { run(); });
    }
    ~XdndDropPeer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_display) XCloseDisplay(m_display);
    }
    XdndDropPeer(const XdndDropPeer&) = delete;
    XdndDropPeer& operator=(const XdndDropPeer&) = delete;

    Window window() const { return m_window; }
    bool dropped() const { return m_dropped.load(); }
    int positions() const { return m_positions.load(); }
    // After dropped(): what came.
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    std::vector<std::string> typeNames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_types;
    }

private:
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    void run()
    {
        using XdndPeerDetail::send;
        // The window named by the latest XdndEnter. Statuses and XdndFinished go to it, so an
        // Enter has to precede them.
        Window source = 0;
        XEvent event;
        while (!m_stop) {
            if (!XdndPeerDetail::nextEvent(m_display, event, m_stop)) continue;
            if (event.type != ClientMessage) continue;
            const Atom type = event.xclient.message_type;
            if (type == atom("XdndEnter")) {
                source = Window(event.xclient.data.l[0]);
                std::vector<std::string> names;
                // Slots 2 to 4 hold the types, 0 where unused, so typeNames() gives three names at
                // most.
                for (int i = 2; i <= 4; ++i)
                    if (event.xclient.data.l[i]) {
                        char* name = XGetAtomName(m_display, Atom(event.xclient.data.l[i]));
                        names.emplace_back(name ? name : "");
                        if (name) XFree(name);
                    }
                std::lock_guard<std::mutex> lock(m_mutex);
                m_types = names;
            } else if (type == atom("XdndPosition")) {
                ++m_positions;
                // Flag 1 accepts the drop and 2 asks for further positions; the zeros give an
                // empty rectangle. The action is the constructor's, whatever the source proposed.
                send(m_display, source, atom("XdndStatus"), long(m_window), 1 | 2, 0, 0,
                     long(atom(m_actionName.c_str())));
            } else if (type == atom("XdndDrop")) {
                const Time time = Time(event.xclient.data.l[2]);
                const Atom property = atom("PEER_DROP");
                XConvertSelection(m_display, atom("XdndSelection"), atom("UTF8_STRING"), property, m_window, time);
                XFlush(m_display);
                std::string text;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // Other events that arrive during this wait are dropped, drag messages included.
                // After 10 seconds, or when the source refuses with None, text stays empty and the
                // drop is finished all the same.
                while (std::chrono::steady_clock::now() < deadline) {
                    XEvent reply;
                    if (!XdndPeerDetail::nextEvent(m_display, reply, m_stop)) continue;
                    if (reply.type != SelectionNotify) continue;
                    if (reply.xselection.property != None) {
                        Atom got = None;
                        int format = 0;
                        unsigned long items = 0, after = 0;
                        unsigned char* data = nullptr;
                        // Reads at most 1048576 units of 4 bytes, which is 4 MiB, and deletes the
                        // property once nothing is left unread.
                        XGetWindowProperty(m_display, m_window, property, 0, 1 << 20, True, AnyPropertyType, &got,
                                           &format, &items, &after, &data);
                        if (data) {
                            text.assign(reinterpret_cast<char*>(data), items);
                            XFree(data);
                        }
                    }
                    break;
                }
                send(m_display, source, atom("XdndFinished"), long(m_window), 1, long(atom(m_actionName.c_str())), 0,
                     0);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_text = text;
                }
                // Set after the text is stored, so a test that sees dropped() finds it. It is not
                // cleared again; a later drop just replaces the text.
                m_dropped = true;
            }
        }
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    std::string m_actionName;
    // Guards m_text and m_types, which the thread may replace while the test copies them. Mutable
    // so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::string m_text;
    std::vector<std::string> m_types;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dropped{false};
    std::atomic<int> m_positions{0};
    std::thread m_thread;
};

// Another program dragging its offers (target name, bytes) onto a window:
// Enter, one Position at the root point, then Drop when the Status accepted
// (else Leave), and the Finished awaited. XdndSelection is served all along.
class XdndDragPeer {
public:
    // A source that owns XdndSelection but never answers its requests
    // (hung, or gone without a word) when `answers` is false.
    XdndDragPeer(const std::string& display, std::vector<std::pair<std::string, std::string>> offers,
                 std::vector<std::string> actions = {"XdndActionCopy", "XdndActionMove"}, bool answers = true)
        : m_offers(std::move(offers)), m_answers(answers)
    {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_display, m_window, PropertyChangeMask);
        std::vector<long> list;
        for (const auto& a : actions) list.push_back(long(atom(a.c_str())));
        if (!list.empty())
            XChangeProperty(m_display, m_window, atom("XdndActionList"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        // Appends nothing, for the sake of the PropertyNotify and its server time. With actions
        // given, the XdndActionList change is reported first and the wait below takes that one;
        // without them, only this append keeps the wait from blocking for ever.
        XChangeProperty(m_display, m_window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent(m_display, m_window, PropertyChangeMask, &event);
        m_time = event.xproperty.time;
        // The same time goes into the position and drop messages, so a target that converts the
        // selection with it refers to this ownership.
        XSetSelectionOwner(m_display, atom("XdndSelection"), m_window, m_time);
        XSync(m_display, False);
    }
    ~XdndDragPeer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_display) XCloseDisplay(m_display);
    }
    XdndDragPeer(const XdndDragPeer&) = delete;
    XdndDragPeer& operator=(const XdndDragPeer&) = delete;

    // Starts the drag onto `target` at the root point, proposing `action`.
    void dragTo(Window target, int rootX, int rootY, const std::string& action = "XdndActionCopy")
    {
        // The lambda copies action, as the caller's string may be gone before the thread reads it.
        // Call dragTo() once per object: assigning to a thread that is still joinable ends the
        // program.
        m_thread = std::thread([=, this] { run(target, rootX, rootY, action); });
    }
    bool finished() const { return m_finished.load(); }
    // After finished(): the last Status and the Finished.
    bool statusAccepted() const { return m_accepted; }
    std::string statusAction() const { return m_statusAction; }
    bool finishedAccepted() const { return m_finishedAccepted; }
    std::string finishedAction() const { return m_finishedAction; }
    bool gotFinished() const { return m_gotFinished; }

private:
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }
    std::string nameOf(Atom a)
    {
        // 0 is None, which names no atom, so the server is not asked.
        if (!a) return "";
        char* name = XGetAtomName(m_display, a);
        std::string text = name ? name : "";
        if (name) XFree(name);
        return text;
    }

    void serve(const XSelectionRequestEvent& request)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // Stays None, a refusal, unless one of the branches below writes the property.
        reply.xselection.property = None;
        if (request.target == atom("TARGETS")) {
            // TARGETS lists itself first, so two offers give three atoms.
            std::vector<long> atoms = {long(atom("TARGETS"))};
            for (const auto& offer : m_offers) atoms.push_back(long(atom(offer.first.c_str())));
            XChangeProperty(m_display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
            reply.xselection.property = request.property;
        }
        // The loop does not stop at a match: if a target is offered twice, the later bytes replace
        // the earlier ones.
        for (const auto& offer : m_offers)
            if (request.target == atom(offer.first.c_str())) {
                XChangeProperty(m_display, request.requestor, request.property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offer.second.data()), int(offer.second.size()));
                reply.xselection.property = request.property;
            }
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_display);
    }

    // Waits for a client message of the type, serving selection requests.
    bool await(Atom type, XEvent& out)
    {
        // One deadline for the whole wait, however many events come. Client messages of other
        // types are dropped, so a message that arrives before its await is lost.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && !m_stop) {
            XEvent event;
            if (!XdndPeerDetail::nextEvent(m_display, event, m_stop)) continue;
            // Lets the target fetch the data while XdndFinished is awaited. With m_answers false
            // the request is taken from the queue and gets no reply.
            if (event.type == SelectionRequest && m_answers) serve(event.xselectionrequest);
            if (event.type == ClientMessage && event.xclient.message_type == type) {
                out = event;
                return true;
            }
        }
        return false;
    }

    void run(Window target, int rootX, int rootY, const std::string& action)
    {
        using XdndPeerDetail::send;
        long types[3] = {0, 0, 0};
        // XdndEnter has room for three types. Further offers are not announced here but are still
        // listed in TARGETS and served.
        for (size_t i = 0; i < m_offers.size() && i < 3; ++i) types[i] = long(atom(m_offers[i].first.c_str()));
        // The version sits in the top byte: 5 shifted by 24 is 83886080. The lowest bit, which
        // would announce more than three types, stays 0.
        send(m_display, target, atom("XdndEnter"), long(m_window), 5L << 24, types[0], types[1], types[2]);
        // Packs x into the upper and y into the lower 16 bits: (300, 200) becomes 19661000. rootY
        // must lie between 0 and 65535, or it would change the x half.
        send(m_display, target, atom("XdndPosition"), long(m_window), 0, (long(rootX) << 16) | rootY, long(m_time),
             long(atom(action.c_str())));
        XEvent status;
        // The first status decides. If none comes within 20 seconds, m_accepted stays false and
        // the drag ends with XdndLeave.
        if (await(atom("XdndStatus"), status)) {
            m_accepted = status.xclient.data.l[1] & 1;
            m_statusAction = nameOf(Atom(status.xclient.data.l[4]));
        }
        if (m_accepted) {
            send(m_display, target, atom("XdndDrop"), long(m_window), 0, long(m_time), 0, 0);
            XEvent finished;
            if (await(atom("XdndFinished"), finished)) {
                m_gotFinished = true;
                // Bit 0 tells whether the target took the drop; m_gotFinished tells apart a
                // refusal from no answer at all.
                m_finishedAccepted = finished.xclient.data.l[1] & 1;
                m_finishedAction = nameOf(Atom(finished.xclient.data.l[2]));
            }
        } else {
            send(m_display, target, atom("XdndLeave"), long(m_window), 0, 0, 0, 0);
        }
        // Publishes the plain result fields, which are not written after this. The loop below
        // awaits a message type outside the exchange, so each await serves requests until its
        // deadline or m_stop.
        m_finished = true;
        // Keeps serving until the test ends, as a real program would.
        XEvent ignored;
        while (!m_stop) await(atom("XdndNothing"), ignored);
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    Time m_time = CurrentTime;
    // Unchanged after construction, so the thread reads it without a lock.
    std::vector<std::pair<std::string, std::string>> m_offers;
    bool m_answers = true;
    bool m_accepted = false;
    std::string m_statusAction;
    bool m_gotFinished = false;
    bool m_finishedAccepted = false;
    std::string m_finishedAction;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace TestSupport
