#include "libs/uia/SelectionsX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/DragDropX11.h"
#include "libs/uia/UriList.h"
#include "libs/uia/WindowSystemX11.h"

namespace Hcy::UIA::DETAIL {

namespace {

using Clock = std::chrono::steady_clock;

// A requestor that took no INCR step for this long is gone or stuck.
constexpr std::chrono::seconds TransferPatience{5};

std::string latin1(const Hcy::GP::String& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        out.push_back(unit < 0x100 ? char(unit) : '?');
    }
    return out;
}

// UTF-8 as UTF-16; runs of ASCII are widened directly (a clipboard text
// runs to megabytes), the rest decoded as the base library does. An ASCII
// byte is never inside a multi-byte sequence, so the runs split cleanly.
Hcy::GP::String fromUtf8(std::string_view bytes)
{
    Hcy::GP::String text;
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t end = i;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80 && bytes[end] != 0) ++end;
        const size_t start = text.size();
        text.resize(start + (end - i));
        for (size_t k = i; k < end; ++k) text[start + (k - i)] = char16_t(static_cast<unsigned char>(bytes[k]));
        if (end < bytes.size() && bytes[end] == 0) break;
        i = end;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
        if (end > i) text.appendUtf8(bytes.data() + i, int32_t(end - i));
        i = end;
    }
    return text;
}

// The text block (UTF-16 and a zero unit) of a text.
MemoryHandle textBlock(const Hcy::GP::String& text)
{
    auto block = std::make_shared<MemoryBlock>((text.size() + 1) * 2);
    std::memcpy(block->data(), text.data(), text.size() * 2);
    return block;
}

// The text block of UTF-8 text, made in place when it is all ASCII (most
// clipboard texts): megabytes are not copied through a string first.
MemoryHandle textBlockFromUtf8(std::string_view bytes)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    // Eight bytes at a time: none with the top bit, none zero.
    size_t ascii = 0;
    constexpr uint64_t High = 0x8080808080808080ull, Low = 0x0101010101010101ull;
    for (uint64_t word; ascii + 8 <= bytes.size(); ascii += 8) {
        std::memcpy(&word, in + ascii, 8);
        if ((word & High) || ((word - Low) & ~word & High)) break;
    }
    while (ascii < bytes.size() && in[ascii] < 0x80 && in[ascii] != 0) ++ascii;
    if (ascii < bytes.size() && in[ascii] != 0) return textBlock(fromUtf8(bytes));
    auto block = std::make_shared<MemoryBlock>((ascii + 1) * 2);
    char16_t* out = reinterpret_cast<char16_t*>(block->data());
    for (size_t i = 0; i < ascii; ++i) out[i] = char16_t(in[i]);
    return block;
}

Hcy::GP::String fromLatin1(std::string_view bytes)
{
    Hcy::GP::String text;
    text.reserve(bytes.size());
    for (unsigned char c : bytes) text.push_back(char16_t(c));
    return text;
}

} // namespace

struct SelectionsX11::Owned {
    unsigned long selection = 0;
    std::shared_ptr<DataObject> object;
    unsigned long time = 0;
};

struct SelectionsX11::Outgoing {
    unsigned long requestor = 0;
    unsigned long property = 0;
    unsigned long type = 0;
    std::string bytes;
    size_t offset = 0;
    bool ended = false;
    Clock::time_point lastStep;
};

struct SelectionsX11::Incoming {
    unsigned long selection = 0;
    unsigned long target = 0;
    bool answered = false; // a SelectionNotify came
    bool done = false;
    bool ok = false;
    bool incr = false;
    // In a block: a reply of megabytes is written once into fresh memory.
    MemoryBlock data;
    unsigned long type = 0;
    int format = 0;
    Clock::time_point lastProgress;
};

SelectionsX11::SelectionsX11(WindowSystemX11& system) : m_system(system)
{
    Display* display = system.display();
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    m_window = XCreateWindow(display, system.root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                             &attributes);
    const char* names[] = {"CLIPBOARD",   "TARGETS",
                           "TIMESTAMP",   "MULTIPLE",
                           "INCR",        "UTF8_STRING",
                           "text/plain;charset=utf-8", "STRING",
                           "text/uri-list", "HCY_SELECTION",
                           "HCY_TIMESTAMP", "ATOM",
                           "INTEGER"};
    Atom atoms[13] = {};
    XInternAtoms(display, const_cast<char**>(names), 13, False, atoms);
    unsigned long* targets[] = {&m_clipboard, &m_targets,  &m_timestamp,    &m_multiple, &m_incr,
                                &m_utf8,      &m_textPlain, &m_string,      &m_uriList,  &m_property,
                                &m_timeProperty, &m_atom,   &m_integer};
    for (int i = 0; i < 13; ++i) *targets[i] = atoms[i];
    // Requests larger than this are refused by the server: the reply then
    // goes in INCR steps.
    const long limit = XMaxRequestSize(display) * 4 - 100;
    m_chunk = size_t(std::max<long>(limit, 4096));
}

SelectionsX11::~SelectionsX11()
{
    Display* display = m_system.display();
    if (!display || isDisplayLostX11()) return;
    XErrorTrapX11 trap;
    for (const auto& transfer : m_outgoing) XSelectInput(display, transfer->requestor, NoEventMask);
    if (m_window) XDestroyWindow(display, m_window);
    trap.sync();
}

unsigned long SelectionsX11::internAtom(const std::string& name) const
{
    return XInternAtom(m_system.display(), name.c_str(), False);
}

std::vector<unsigned long> SelectionsX11::targetsFor(uint16_t formatId) const
{
    if (formatId == ClipboardFormatText) return {m_utf8, m_textPlain, m_string};
    if (formatId == ClipboardFormatFileList) return {m_uriList};
    const std::string name = clipboardFormatName(formatId);
    if (name.empty()) return {};
    return {internAtom(name)};
}

uint16_t SelectionsX11::formatOfTarget(unsigned long target) const
{
    if (target == m_utf8 || target == m_textPlain || target == m_string) return ClipboardFormatText;
    if (target == m_uriList) return ClipboardFormatFileList;
    return 0;
}

unsigned long SelectionsX11::serverTime()
{
    Display* display = m_system.display();
    XChangeProperty(display, m_window, m_timeProperty, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    struct Match {
        unsigned long window, atom;
    } match{m_window, m_timeProperty};
    XEvent event;
    // The server answers a property change at once; only that event is
    // taken from the queue.
    XIfEvent(
        display, &event,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
            const auto* m = reinterpret_cast<const Match*>(arg);
            return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->atom;
        },
        reinterpret_cast<XPointer>(&match));
    return event.xproperty.time;
}

// ---- owning ------------------------------------------------------------------------

bool SelectionsX11::own(unsigned long selection, std::shared_ptr<DataObject> object, unsigned long time)
{
    Display* display = m_system.display();
    if (!time) time = serverTime();
    XSetSelectionOwner(display, selection, m_window, time);
    if (XGetSelectionOwner(display, selection) != m_window) return false;
    disown(selection);
    auto owned = std::make_unique<Owned>();
    owned->selection = selection;
    owned->object = std::move(object);
    owned->time = time;
    m_owned.push_back(std::move(owned));
    return true;
}

void SelectionsX11::disown(unsigned long selection)
{
    m_owned.erase(std::remove_if(m_owned.begin(), m_owned.end(),
                                 [&](const auto& o) { return o->selection == selection; }),
                  m_owned.end());
}

bool SelectionsX11::owns(unsigned long selection) const
{
    const bool held = std::any_of(m_owned.begin(), m_owned.end(), [&](const auto& o) { return o->selection == selection; });
    return held && XGetSelectionOwner(m_system.display(), selection) == m_window;
}

bool SelectionsX11::convertFor(Owned& owned, unsigned long target, std::string& bytes, unsigned long& type,
                               int& format)
{
    const std::vector<uint16_t> formats = owned.object->formats();
    if (target == m_targets) {
        std::vector<long> list = {long(m_targets), long(m_timestamp)};
        for (uint16_t id : formats)
            for (unsigned long t : targetsFor(id)) list.push_back(long(t));
        bytes.assign(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(long));
        type = m_atom;
        format = 32;
        return true;
    }
    if (target == m_timestamp) {
        const long time = long(owned.time);
        bytes.assign(reinterpret_cast<const char*>(&time), sizeof time);
        type = m_integer;
        format = 32;
        return true;
    }
    for (uint16_t id : formats) {
        const std::vector<unsigned long> targets = targetsFor(id);
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) continue;
        const MemoryHandle block = owned.object->getData(id);
        if (!block) return false;
        type = target;
        format = 8;
        if (id == ClipboardFormatText) {
            TextClipBoardFormat text;
            text.readFromHandle(*block);
            bytes = target == m_string ? latin1(text.text()) : Hcy::GP::toUtf8(text.text());
        } else if (id == ClipboardFormatFileList) {
            FileListClipBoardFormat list;
            if (!list.readFromHandle(*block)) return false;
            bytes = encodeUriList(list.files());
        } else if (id == InternalClipBoardFormat::formatIdValue()) {
            // Addresses never leave the process: the running drag's token
            // goes in their place (DragDropX11.h).
            if (owned.object != currentDragObject()) return false;
            bytes = internalDragTokenX11();
        } else {
            bytes.assign(block->begin(), block->end());
        }
        return true;
    }
    return false;
}

void SelectionsX11::answerRequest(const XEvent& event)
{
    const XSelectionRequestEvent& request = event.xselectionrequest;
    Display* display = m_system.display();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Obsolete clients name no property: the target is used.
    const Atom property = request.property ? request.property : request.target;

    Owned* owned = nullptr;
    for (auto& o : m_owned)
        if (o->selection == request.selection) owned = o.get();
    std::string bytes;
    unsigned long type = 0;
    int format = 8;
    const bool inTime = owned && (request.time == CurrentTime || request.time >= owned->time);
    XErrorTrapX11 trap;
    if (inTime && request.target != m_multiple && convertFor(*owned, request.target, bytes, type, format)) {
        if (format == 8 && bytes.size() > m_chunk) {
            // INCR: the size first, the steps when the requestor deleted
            // each one (PropertyNotify on its window).
            XSelectInput(display, request.requestor, PropertyChangeMask);
            const long size = long(bytes.size());
            XChangeProperty(display, request.requestor, property, m_incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            auto transfer = std::make_unique<Outgoing>();
            transfer->requestor = request.requestor;
            transfer->property = property;
            transfer->type = type;
            transfer->bytes = std::move(bytes);
            transfer->lastStep = Clock::now();
            m_outgoing.push_back(std::move(transfer));
        } else {
            const int unit = format == 32 ? int(sizeof(long)) : format / 8;
            XChangeProperty(display, request.requestor, property, type, format, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size() / size_t(unit)));
        }
        reply.xselection.property = property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    // A requestor that went away meanwhile is no fault of ours.
    if (trap.sync() != 0) {
        m_outgoing.erase(std::remove_if(m_outgoing.begin(), m_outgoing.end(),
                                        [&](const auto& t) { return t->requestor == request.requestor; }),
                         m_outgoing.end());
    }
}

void SelectionsX11::sendNextChunk(Outgoing& transfer)
{
    Display* display = m_system.display();
    const size_t count = std::min(m_chunk, transfer.bytes.size() - transfer.offset);
    XErrorTrapX11 trap;
    XChangeProperty(display, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer.bytes.data() + transfer.offset), int(count));
    transfer.offset += count;
    // The empty step ends the transfer.
    if (count == 0) transfer.ended = true;
    transfer.lastStep = Clock::now();
    if (trap.sync() != 0) transfer.ended = true;
}

void SelectionsX11::dropStaleTransfers()
{
    const auto now = Clock::now();
    Display* display = m_system.display();
    for (auto it = m_outgoing.begin(); it != m_outgoing.end();) {
        if ((*it)->ended || now - (*it)->lastStep > TransferPatience) {
            const unsigned long requestor = (*it)->requestor;
            it = m_outgoing.erase(it);
            const bool more = std::any_of(m_outgoing.begin(), m_outgoing.end(),
                                          [&](const auto& t) { return t->requestor == requestor; });
            if (!more) {
                XErrorTrapX11 trap;
                XSelectInput(display, requestor, NoEventMask);
                trap.sync();
            }
        } else {
            ++it;
        }
    }
}

// ---- events ----------------------------------------------------------------------

bool SelectionsX11::handleEvent(const XEvent& event)
{
    if (event.type == PropertyNotify && event.xproperty.window != m_window) {
        bool ours = false;
        for (auto& transfer : m_outgoing) {
            if (transfer->requestor != event.xproperty.window || transfer->property != event.xproperty.atom) continue;
            ours = true;
            if (event.xproperty.state == PropertyDelete && !transfer->ended) sendNextChunk(*transfer);
        }
        if (ours || !m_outgoing.empty()) dropStaleTransfers();
        return ours;
    }
    if (event.xany.window != m_window) return false;
    switch (event.type) {
    case SelectionRequest:
        dropStaleTransfers();
        answerRequest(event);
        break;
    case SelectionClear:
        for (auto& o : m_owned) {
            if (o->selection != event.xselectionclear.selection || event.xselectionclear.time < o->time) continue;
            disown(event.xselectionclear.selection);
            if (event.xselectionclear.selection == m_clipboard) clipboardOwnershipLost();
            break;
        }
        break;
    case SelectionNotify: received(event); break;
    case PropertyNotify: incrStep(event); break;
    // The window is also a drag's source window: its client messages
    // belong to the drag.
    default: return false;
    }
    return true;
}

// ---- reading -----------------------------------------------------------------------

bool SelectionsX11::takeProperty(Incoming& in, bool append)
{
    Display* display = m_system.display();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The size first: a property larger than we take is deleted unread.
    if (XGetWindowProperty(display, m_window, m_property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success) {
        return false;
    }
    if (data) XFree(data);
    data = nullptr;
    if (after > MaximumSize || in.data.size() + after > MaximumSize) {
        XDeleteProperty(display, m_window, m_property);
        return false;
    }
    if (XGetWindowProperty(display, m_window, m_property, 0, long((after + 3) / 4), True, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success) {
        return false;
    }
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data) {
        if (!append) in.data.clear();
        in.data.insert(in.data.end(), data, data + items * unit);
        XFree(data);
    }
    if (!append || in.type == 0) {
        in.type = type;
        in.format = format;
    }
    // An INCR step of another type or format than the first is no part of
    // this transfer.
    return type == in.type && format == in.format;
}

void SelectionsX11::received(const XEvent& event)
{
    Incoming* in = m_incoming;
    const XSelectionEvent& reply = event.xselection;
    if (!in || in->answered || reply.selection != in->selection || reply.target != in->target) return;
    in->answered = true;
    in->lastProgress = Clock::now();
    if (reply.property == None) {
        in->done = true;
        return;
    }
    Display* display = m_system.display();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, m_window, m_property, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success) {
        in->done = true;
        return;
    }
    const bool incr = type == m_incr;
    long hint = 0;
    if (incr && data && format == 32 && items == 1) std::memcpy(&hint, data, sizeof hint);
    if (data) XFree(data);
    if (incr) {
        in->incr = true;
        // Deleting the size starts the steps. The size is a lower bound, so
        // one above the limit ends the read at once.
        XDeleteProperty(display, m_window, m_property);
        XFlush(display);
        if (hint < 0 || size_t(hint) > MaximumSize) in->done = true;
        else in->data.reserve(size_t(hint));
        return;
    }
    in->ok = takeProperty(*in, false);
    in->done = true;
}

void SelectionsX11::incrStep(const XEvent& event)
{
    Incoming* in = m_incoming;
    if (!in || !in->incr || in->done || event.xproperty.atom != m_property ||
        event.xproperty.state != PropertyNewValue) {
        return;
    }
    in->lastProgress = Clock::now();
    const size_t before = in->data.size();
    const bool first = in->type == 0;
    if (!takeProperty(*in, !first)) {
        in->done = true;
        return;
    }
    if (in->data.size() == before) {
        in->ok = true;
        in->done = true;
    }
}

bool SelectionsX11::request(unsigned long selection, unsigned long target, unsigned long time, Incoming& in)
{
    // One read at a time: a nested one would take the other's replies.
    if (m_incoming) return false;
    Display* display = m_system.display();
    in.selection = selection;
    in.target = target;
    in.lastProgress = Clock::now();
    XDeleteProperty(display, m_window, m_property);
    XConvertSelection(display, selection, target, m_property, m_window, time ? time : CurrentTime);
    XFlush(display);
    m_incoming = &in;
    WindowSystemX11& system = m_system;
    // The GUI thread's loop runs on meanwhile (posts, timers, our windows'
    // events); the display's watch brings the reply here.
    while (!in.done) {
        const auto idle = Clock::now() - in.lastProgress;
        if (idle >= Patience) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Patience - idle).count();
        waitAndProcessEvents(int(std::clamp<long long>(left, 1, 50)));
        if (XPending(display) > 0) system.process();
        // The connection broke and the window system went with us.
        if (WindowSystemX11::existing() != &system) return false;
    }
    m_incoming = nullptr;
    if (!in.done && in.incr) XDeleteProperty(display, m_window, m_property);
    if (!in.done || !in.ok) in.data.clear();
    return in.done && in.ok;
}

std::vector<unsigned long> SelectionsX11::fetchTargets(unsigned long selection, unsigned long time)
{
    Incoming in;
    std::vector<unsigned long> targets;
    if (!request(selection, m_targets, time, in) || in.format != 32) return targets;
    const auto* atoms = reinterpret_cast<const long*>(in.data.data());
    for (size_t i = 0; i < in.data.size() / sizeof(long); ++i) targets.push_back(static_cast<unsigned long>(atoms[i]));
    return targets;
}

std::shared_ptr<DataObject> SelectionsX11::fetch(unsigned long selection, uint16_t formatId, unsigned long time)
{
    const std::vector<unsigned long> candidates = targetsFor(formatId);
    if (candidates.empty()) return nullptr;
    Incoming listing;
    const bool listed = request(selection, m_targets, time, listing);
    // An owner that does not answer at all is not asked again.
    if (!listing.answered) return nullptr;
    std::vector<unsigned long> order = candidates;
    if (listed && listing.format == 32) {
        std::vector<unsigned long> offered;
        const auto* atoms = reinterpret_cast<const long*>(listing.data.data());
        for (size_t i = 0; i < listing.data.size() / sizeof(long); ++i)
            offered.push_back(static_cast<unsigned long>(atoms[i]));
        order.erase(std::remove_if(order.begin(), order.end(),
                                   [&](unsigned long t) {
                                       return std::find(offered.begin(), offered.end(), t) == offered.end();
                                   }),
                    order.end());
    }
    for (unsigned long target : order) {
        Incoming in;
        if (!request(selection, target, time, in)) {
            if (!in.answered || in.incr) return nullptr;
            continue;
        }
        // The reply must be what was asked for: 8-bit text of the target's
        // kind (UTF-8 text is also sent typed as STRING's sibling).
        const bool textual = in.type == target || (formatId == ClipboardFormatText &&
                                                   (in.type == m_utf8 || in.type == m_textPlain || in.type == m_string));
        if (in.format != 8 || !textual) continue;
        MemoryHandle block;
        if (formatId == ClipboardFormatText) {
            const std::string_view bytes(reinterpret_cast<const char*>(in.data.data()), in.data.size());
            block = in.type == m_string ? textBlock(fromLatin1(bytes)) : textBlockFromUtf8(bytes);
        } else if (formatId == ClipboardFormatFileList) {
            std::vector<Hcy::GP::FileName> files;
            const std::string_view list(reinterpret_cast<const char*>(in.data.data()), in.data.size());
            for (auto& path : decodeUriList(list)) files.emplace_back(path);
            if (files.empty()) continue;
            block = FileListClipBoardFormat(std::move(files)).createHandle();
        } else {
            block = std::make_shared<MemoryBlock>(std::move(in.data));
        }
        auto object = std::make_shared<DirectDataObject>();
        object->setData(formatId, std::move(block), true);
        return object;
    }
    return nullptr;
}

// ---- the library's clipboard -------------------------------------------------------

namespace {

class ClipboardBackendX11 final : public ClipboardBackend {
public:
    bool take(std::shared_ptr<DataObject> object) override
    {
        WindowSystemX11* system = WindowSystemX11::get();
        return system && system->selections().own(system->selections().clipboardAtom(), std::move(object));
    }
    bool ownsClipboard() const override
    {
        WindowSystemX11* system = WindowSystemX11::get();
        return system && system->selections().owns(system->selections().clipboardAtom());
    }
    std::shared_ptr<DataObject> fetch(uint16_t formatId) override
    {
        WindowSystemX11* system = WindowSystemX11::get();
        if (!system || formatId == InternalClipBoardFormat::formatIdValue()) return nullptr;
        return system->selections().fetch(system->selections().clipboardAtom(), formatId, 0);
    }
};

ClipboardBackendX11 g_backend;

} // namespace

void registerClipboardBackendX11(bool on)
{
    setClipboardBackend(on ? &g_backend : nullptr);
    if (!on) clipboardOwnershipLost();
}

} // namespace Hcy::UIA::DETAIL
