/*
 * Plays both ends of an X selection transfer, each as an event loop on a private thread. The owner
 * claims the selection in its constructor, then turns a SelectionRequest into a property on the
 * requestor's window followed by a SelectionNotify; data above the chunk size goes out in pieces,
 * one for each deletion of that property. The reader makes the same exchange from the other side.
 * Once a thread runs, it alone uses the connection until the destructor has joined it. The
 * reader's plain result fields may be read only after finished().
 */
#pragma once
// Another program on the test's X server, written with plain Xlib from the
// ICCCM's selection rules: one that owns CLIPBOARD and answers (or
// misbehaves as told), and one that reads a selection, INCR steps included.
// Each runs on a thread of its own with a connection of its own, so the
// program's GUI thread can serve or read meanwhile.
//
//     TestSupport::XSelectionOwner owner(server.display(), "UTF8_STRING", text);
//     ... getClipboard(...) on the test's thread ...
//
//     TestSupport::XSelectionReader reader(server.display(), "UTF8_STRING");
//     pumpUntil([&] { return reader.finished(); });

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class XSelectionOwner {
public:
    enum class Behaviour {
        Answer,        // TARGETS and the data, INCR above the chunk size
        Silent,        // owns the selection and never answers
        // Takes effect only when the bytes exceed the chunk size; smaller data goes out whole,
        // without INCR.
        DieMidIncr,    // the first INCR step, then the connection closes
        WrongType,     // the data as 32-bit INTEGERs
        Endless,       // INCR steps of the chunk size for ever
        // The steps then go on as for Endless: blocks of 'x', whatever bytes were given.
        HugeSizeHint,  // INCR announcing 1 GiB
    };

    XSelectionOwner(const std::string& display, std::string target, std::string bytes,
                    Behaviour behaviour = Behaviour::Answer, size_t chunk = 64 * 1024)
        : m_targetName(std::move(target)), m_bytes(std::move(bytes)), m_behaviour(behaviour), m_chunk(chunk)
    {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_display, m_window, PropertyChangeMask);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_target = XInternAtom(m_display, m_targetName.c_str(), False);
        m_targets = XInternAtom(m_display, "TARGETS", False);
        m_incr = XInternAtom(m_display, "INCR", False);
        // A time stamp from a property change, as ICCCM asks of owners.
        XChangeProperty(m_display, m_window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        // Blocks until the append is reported; even zero bytes give a PropertyNotify. The mask had
        // to be selected before the append, or no event would come.
        XWindowEvent(m_display, m_window, PropertyChangeMask, &event);
        XSetSelectionOwner(m_display, m_clipboard, m_window, event.xproperty.time);
        // Asked back from the server, which ignores a claim older than the selection's last
        // change. The value is fixed here: owns() stays true after another client takes over,
        // which lostSelection() reports.
        m_owned = XGetSelectionOwner(m_display, m_clipboard) == m_window;
        XSync(m_display, False);
        m_thread = std::thread([this] { serve(); });
    }
    ~XSelectionOwner()
    {
        // The thread polls for 20 ms at most, so it sees the flag soon. It must be joined before
        // the connection it uses is closed.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_display) XCloseDisplay(m_display);
    }
    XSelectionOwner(const XSelectionOwner&) = delete;
    XSelectionOwner& operator=(const XSelectionOwner&) = delete;

    bool owns() const { return m_owned; }
    int requestsSeen() const { return m_requests.load(); }
    bool lostSelection() const { return m_lost.load(); }

private:
    // An INCR transfer under way, found again by requestor and property. offset counts the bytes
    // of m_bytes already sent; the endless behaviours leave it at 0.
    struct Transfer {
        Window requestor;
        Atom property;
        size_t offset;
    };

    void serve()
    {
        const int fd = ConnectionNumber(m_display);
        while (!m_stop) {
            // Poll is entered only with an empty queue: events that Xlib has already read from the
            // socket would not wake it.
            if (XPending(m_display) == 0) {
                pollfd watch{fd, POLLIN, 0};
                ::poll(&watch, 1, 20);
                if (XPending(m_display) == 0) continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == SelectionClear) m_lost = true;
            if (event.type == SelectionRequest) answer(event.xselectionrequest);
            // Only deletions ask for a step. The owner's own writes are reported too, as
            // PropertyNewValue, and must not set off another one.
            if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) step(event.xproperty);
            if (m_closed) return;
        }
    }

    void answer(const XSelectionRequestEvent& request)
    {
        // Counted before the Silent return, so a test can tell that a request came though no reply
        // will.
        ++m_requests;
        if (m_behaviour == Behaviour::Silent) return;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = request.property;
        if (request.target == m_targets) {
            // Xlib takes format 32 data as an array of long, even where long has 64 bits.
            const long atoms[] = {long(m_targets), long(m_target)};
            XChangeProperty(m_display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms), 2);
        } else if (request.target != m_target) {
            reply.xselection.property = None;
        } else if (m_behaviour == Behaviour::WrongType) {
            const long numbers[] = {1, 2, 3};
            XChangeProperty(m_display, request.requestor, request.property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(numbers), 3);
        } else if (m_bytes.size() > m_chunk || m_behaviour == Behaviour::Endless ||
                   m_behaviour == Behaviour::HugeSizeHint) {
            // Must come before the INCR property is written, because its deletion starts the first
            // step and would otherwise go unreported. Event masks are kept per client, so the
            // requestor's own mask is unaffected.
            XSelectInput(m_display, request.requestor, PropertyChangeMask);
            const long size = m_behaviour == Behaviour::HugeSizeHint ? long(1) << 30 : long(m_bytes.size());
            XChangeProperty(m_display, request.requestor, request.property, m_incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            m_transfers.push_back({request.requestor, request.property, 0});
        } else {
            XChangeProperty(m_display, request.requestor, request.property, m_target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(m_bytes.data()), int(m_bytes.size()));
        }
        // Sent after the property is in place, since the requestor reads it on this event. An
        // empty event mask delivers to the client that created the window.
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_display);
    }

    // Sends one step for each deletion. With 150000 bytes and a chunk of 65536, deleting the INCR
    // property brings 65536 bytes, the next two deletions 65536 and 18928, and the fourth an empty
    // property, which marks the end. A deletion that matches no transfer, such as that of the
    // empty property, does nothing.
    void step(const XPropertyEvent& deleted)
    {
        for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
            if (it->requestor != deleted.window || it->property != deleted.atom) continue;
            if (m_behaviour == Behaviour::Endless || m_behaviour == Behaviour::HugeSizeHint) {
                const std::string block(m_chunk, 'x');
                XChangeProperty(m_display, it->requestor, it->property, m_target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(block.data()), int(block.size()));
                XFlush(m_display);
                return;
            }
            const size_t count = std::min(m_chunk, m_bytes.size() - it->offset);
            XChangeProperty(m_display, it->requestor, it->property, m_target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(m_bytes.data() + it->offset), int(count));
            it->offset += count;
            XFlush(m_display);
            if (m_behaviour == Behaviour::DieMidIncr) {
                // The program dies with the transfer half done.
                XDestroyWindow(m_display, m_window);
                XSync(m_display, False);
                m_closed = true;
                return;
            }
            // The erase invalidates the iterator, so the loop must be left at once.
            if (count == 0) m_transfers.erase(it);
            return;
        }
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_clipboard = 0, m_target = 0, m_targets = 0, m_incr = 0;
    std::string m_targetName;
    std::string m_bytes;
    Behaviour m_behaviour;
    size_t m_chunk;
    bool m_owned = false;
    bool m_closed = false;
    std::vector<Transfer> m_transfers;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_lost{false};
    std::thread m_thread;
};

// Reads CLIPBOARD as the given target the way a bare Xlib program does:
// XConvertSelection, then the property, in INCR steps when the owner sends
// them.
class XSelectionReader {
public:
    XSelectionReader(const std::string& display, const std::string& target)
    {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) {
            // Finished without success, so a test waiting on finished() does not hang.
            m_finished = true;
            return;
        }
        m_target = XInternAtom(m_display, target.c_str(), False);
        m_thread = std::thread([this] { read(); });
    }
    ~XSelectionReader()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_display) XCloseDisplay(m_display);
    }
    XSelectionReader(const XSelectionReader&) = delete;
    XSelectionReader& operator=(const XSelectionReader&) = delete;

    bool finished() const { return m_finished.load(); }
    // After finished: whether the data came, its type and bytes.
    bool succeeded() const { return m_ok; }
    const std::string& bytes() const { return m_bytes; }
    const std::string& typeName() const { return m_typeName; }
    bool usedIncr() const { return m_incr; }

private:
    // Waits for the next event of whatever type. The 20 seconds start anew with each call, so a
    // long transfer may go on while events keep coming. False means that time ran out or the
    // destructor set m_stop.
    bool next(XEvent& event)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            if (XPending(m_display) > 0) {
                XNextEvent(m_display, &event);
                return true;
            }
            pollfd watch{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&watch, 1, 20);
        }
        return false;
    }

    // Appends the property's data to out and deletes the property, which asks an INCR owner for
    // the next step. The length is in 4-byte units, 134217727 of them or just under 512 MiB; the
    // server deletes only when nothing is left unread.
    bool readProperty(Window window, Atom property, std::string& out, Atom& type)
    {
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, property, 0, 0x7FFFFFF, True, AnyPropertyType, &type, &format,
                               &items, &after, &data) != Success)
            return false;
        if (data) {
            out.append(reinterpret_cast<const char*>(data), items * size_t(format / 8));
            XFree(data);
        }
        return true;
    }

    void read()
    {
        const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_display, window, PropertyChangeMask);
        const Atom property = XInternAtom(m_display, "PEER_DATA", False);
        const Atom incr = XInternAtom(m_display, "INCR", False);
        XConvertSelection(m_display, XInternAtom(m_display, "CLIPBOARD", False), m_target, property, window,
                          CurrentTime);
        XFlush(m_display);
        XEvent event;
        // Drops property events that precede the SelectionNotify, among them the one for the INCR
        // property itself, which the step loop below would take for data.
        for (;;) {
            if (!next(event)) return done();
            if (event.type == SelectionNotify) break;
        }
        // None means that the owner refused the target or that nobody owns the selection.
        if (event.xselection.property == None) return done();
        Atom type = None;
        std::string first;
        if (!readProperty(window, property, first, type)) return done();
        if (type != incr) {
            m_bytes = std::move(first);
            return done(true, type);
        }
        m_incr = true;
        Atom stepType = None;
        for (;;) {
            if (!next(event)) return done();
            // The reader's own deletions arrive here as well, as PropertyDelete, and are no steps.
            if (event.type != PropertyNotify || event.xproperty.atom != property ||
                event.xproperty.state != PropertyNewValue)
                continue;
            const size_t before = m_bytes.size();
            if (!readProperty(window, property, m_bytes, stepType)) return done();
            // A step that adds nothing ends the transfer, and its type is the one reported.
            if (m_bytes.size() == before) return done(true, stepType);
        }
    }

    // The defaults stand for failure and leave the type name empty, though bytes() may still hold
    // steps read before it. m_finished must be set last, as it is the atomic that publishes the
    // plain fields to the test's thread.
    void done(bool ok = false, Atom type = None)
    {
        m_ok = ok;
        if (type != None) {
            char* name = XGetAtomName(m_display, type);
            if (name) {
                m_typeName = name;
                XFree(name);
            }
        }
        m_finished = true;
    }

    Display* m_display = nullptr;
    Atom m_target = 0;
    std::string m_bytes;
    std::string m_typeName;
    bool m_ok = false;
    bool m_incr = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace TestSupport
