#include "libs/uia/SelectionsX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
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

// The text block (UTF-16 and a zero unit) of a text.
MemoryHandle textBlock(const Hcy::GP::String& text)
{
    auto block = std::make_shared<MemoryBlock>((text.size() + 1) * 2);
    std::memcpy(block->data(), text.data(), text.size() * 2);
    return block;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes as UTF-16 units of the same value, sixteen at a time; with
// `asciiOnly` up to the first byte with the top bit or zero. Answers how
// many were widened.
size_t widenInto(char16_t* out, const unsigned char* bytes, size_t count, bool asciiOnly)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (asciiOnly) {
            if (const int stop = _mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) {
                count = i + size_t(__builtin_ctz(unsigned(stop)));
                break;
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < count; ++i) {
        if (asciiOnly && (bytes[i] >= 0x80 || bytes[i] == 0)) break;
        out[i] = char16_t(bytes[i]);
    }
    return i;
}

} // namespace

// ---- what a transfer holds ------------------------------------------------------

size_t transferPieceRoom(size_t capacityBytes, size_t usedBytes, size_t bytesPerByte)
{
    constexpr size_t kLimit = SelectionsX11::MaximumSize;
    if (bytesPerByte == 0 || usedBytes > capacityBytes || capacityBytes > kLimit) return 0;
    // Kept in place: the piece goes into the free room, beside the store.
    const size_t inPlace = std::min((capacityBytes - usedBytes) / bytesPerByte, kLimit - capacityBytes);
    // The store grown to exactly what is needed, the old one still there
    // while the kept bytes move over: old + used + piece x bytesPerByte +
    // the piece itself.
    const size_t grown =
        capacityBytes + usedBytes <= kLimit ? (kLimit - capacityBytes - usedBytes) / (bytesPerByte + 1) : 0;
    return std::max(inPlace, grown);
}

size_t transferGrowth(size_t capacity, size_t needed, size_t pieceBytes, size_t bytesPerItem)
{
    constexpr size_t kLimit = SelectionsX11::MaximumSize;
    if (needed <= capacity) return capacity;
    // Doubling keeps the number of moves small; it stops where the old
    // store, the new one and the piece would pass the limit together.
    const size_t spent = capacity * bytesPerItem + pieceBytes;
    const size_t most = spent < kLimit ? (kLimit - spent) / bytesPerItem : 0;
    return std::max(needed, std::min(capacity * 2, most));
}

// ---- text in pieces -------------------------------------------------------------

void IncomingText::start(bool latin1, size_t expectedBytes, size_t pieceBytes)
{
    m_started = true;
    m_latin1 = latin1;
    // Room for the first piece at least, and no more than leaves the piece
    // room beside it.
    const size_t most = pieceBytes < SelectionsX11::MaximumSize ? (SelectionsX11::MaximumSize - pieceBytes) / 2 : 0;
    makeRoom(std::min({std::max(expectedBytes, pieceBytes), MaximumUnits, most}), pieceBytes);
}

size_t IncomingText::pieceRoom() const
{
    return transferPieceRoom(m_text.capacity() * 2, (m_text.size() + m_waitingCount) * 2, 2);
}

void IncomingText::makeRoom(size_t units, size_t pieceBytes)
{
    if (units <= m_text.capacity()) return;
    // The library would double a string's room at least, to 512 MiB at
    // the limit: a fresh string of the chosen size takes the text instead,
    // no larger than the old one and the piece leave room for.
    const size_t room = transferGrowth(m_text.capacity(), units, pieceBytes, 2);
    Hcy::GP::String larger;
    larger.reserve(room);
    larger.append(m_text);
    m_text.swap(larger);
}

size_t IncomingText::widen(const unsigned char* bytes, size_t count, bool asciiOnly)
{
    // Widened on the stack and appended: growing the string by resize
    // would first write zeros over megabytes that are written again.
    char16_t units[4096];
    size_t done = 0;
    while (done < count) {
        const size_t step = std::min(count - done, std::size(units));
        const size_t widened = widenInto(units, bytes + done, step, asciiOnly);
        m_text.append(units, widened);
        done += widened;
        if (widened < step) break;
    }
    return done;
}

void IncomingText::decodeUtf8(const unsigned char* bytes, size_t count)
{
    // Runs of ASCII are widened directly; the rest goes through the base
    // library's decoder. An ASCII byte is never inside a multi-byte
    // sequence, so the runs split cleanly.
    size_t i = 0;
    while (i < count) {
        i += widen(bytes + i, count - i, true);
        if (i < count && bytes[i] == 0) {
            m_ended = true;
            return;
        }
        size_t end = i;
        while (end < count && bytes[end] >= 0x80) ++end;
        if (end > i) m_text.appendUtf8(reinterpret_cast<const char*>(bytes + i), int32_t(end - i));
        i = end;
    }
}

bool IncomingText::add(const unsigned char* bytes, size_t count)
{
    if (m_ended || count == 0) return true;
    // Room for every byte as a unit, and for a sequence that waits.
    const size_t most = m_text.size() + m_waitingCount + count;
    if (most > MaximumUnits) return false;
    makeRoom(most, count);
    if (m_latin1) {
        const auto* zero = static_cast<const unsigned char*>(std::memchr(bytes, 0, count));
        widen(bytes, zero ? size_t(zero - bytes) : count, false);
        m_ended = zero != nullptr;
        return true;
    }
    // Every byte but a continuation byte starts the decoder afresh, so the
    // text may be cut before any of them. A sequence the last piece cut
    // takes this piece's continuation bytes first; it is complete at the
    // next other byte or at four bytes (the longest sequence).
    if (m_waitingCount > 0) {
        size_t taken = 0;
        while (taken < count && m_waitingCount < 4 && isContinuation(bytes[taken]))
            m_waiting[m_waitingCount++] = bytes[taken++];
        bytes += taken;
        count -= taken;
        if (count == 0 && m_waitingCount < 4) return true;
        decodeUtf8(m_waiting, m_waitingCount);
        m_waitingCount = 0;
        if (m_ended) return true;
    }
    // A byte starting a sequence within the last three may be cut by the
    // piece's end: from there the bytes wait for the next piece. Further
    // back, a sequence ends inside the piece.
    size_t cut = count;
    for (size_t back = 1; back <= 3 && back <= count; ++back)
        if (!isContinuation(bytes[count - back])) {
            cut = count - back;
            break;
        }
    decodeUtf8(bytes, cut);
    if (m_ended) return true;
    m_waitingCount = count - cut;
    std::memcpy(m_waiting, bytes + cut, m_waitingCount);
    return true;
}

Hcy::GP::String IncomingText::finish()
{
    if (!m_ended && m_waitingCount > 0) decodeUtf8(m_waiting, m_waitingCount);
    m_waitingCount = 0;
    m_ended = true;
    return std::move(m_text);
}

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
    // Text goes here instead, decoded step by step (when its type is text).
    IncomingText* text = nullptr;
    // The bytes taken so far (the size limit counts them).
    size_t received = 0;
    // The size an INCR owner announced (0: none).
    size_t announced = 0;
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
    // At most what the limit leaves room for, in one round trip: a larger
    // property leaves bytes after it and is deleted without being taken.
    // The limit holds for all the transfer holds at once: what it has kept,
    // the property as Xlib hands it over, and a larger store beside the old
    // one while it grows (an owner sending for ever once took 265 MiB
    // against the 256 MiB limit).
    size_t room = MaximumSize - std::min(in.received, MaximumSize);
    if (in.text && in.text->started()) room = std::min(room, in.text->pieceRoom());
    // The first piece of a text, and the text made of it: two bytes a byte.
    else if (in.text && (!append || in.type == 0)) room = std::min(room, MaximumSize / 3);
    else room = std::min(room, transferPieceRoom(in.data.capacity(), append ? in.data.size() : 0, 1));
    if (XGetWindowProperty(display, m_window, m_property, 0, long((room + 3) / 4), True, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success) {
        return false;
    }
    const size_t wireBytes = items * size_t(format / 8);
    if (after > 0 || wireBytes > room) {
        if (data) XFree(data);
        XDeleteProperty(display, m_window, m_property);
        return false;
    }
    if (!append || in.type == 0) {
        in.type = type;
        in.format = format;
        if (in.text && !in.text->started() && format == 8 && isTextTarget(type))
            in.text->start(type == m_string, in.announced ? in.announced : wireBytes, wireBytes);
    }
    // An INCR step of another type or format than the first is no part of
    // this transfer.
    bool same = type == in.type && format == in.format;
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data) {
        if (!append) {
            in.data.clear();
            in.received = 0;
        }
        if (same && !in.text) {
            const size_t bytes = items * unit;
            in.data.reserve(transferGrowth(in.data.capacity(), in.data.size() + bytes, bytes, 1));
            in.data.insert(in.data.end(), data, data + bytes);
        }
        else if (same && in.text->started()) same = in.text->add(data, items);
        in.received += items * unit;
        XFree(data);
    }
    return same;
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
        if (hint < 0 || size_t(hint) > MaximumSize) {
            in->done = true;
        } else {
            in->announced = size_t(hint);
            if (!in->text) in->data.reserve(size_t(hint));
        }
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
    const size_t before = in->received;
    const bool first = in->type == 0;
    if (!takeProperty(*in, !first)) {
        in->done = true;
        return;
    }
    if (in->received == before) {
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

bool SelectionsX11::isTextTarget(unsigned long target) const
{
    return target == m_utf8 || target == m_textPlain || target == m_string;
}

bool SelectionsX11::offeredTargets(unsigned long selection, uint16_t formatId, unsigned long time,
                                   std::vector<unsigned long>& order)
{
    order = targetsFor(formatId);
    if (order.empty()) return false;
    Incoming listing;
    const bool listed = request(selection, m_targets, time, listing);
    // An owner that does not answer at all is not asked again.
    if (!listing.answered) return false;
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
    return true;
}

bool SelectionsX11::fetchText(unsigned long selection, unsigned long time, Hcy::GP::String& text)
{
    std::vector<unsigned long> order;
    if (!offeredTargets(selection, ClipboardFormatText, time, order)) return false;
    for (unsigned long target : order) {
        IncomingText incoming;
        Incoming in;
        in.text = &incoming;
        if (!request(selection, target, time, in)) {
            if (!in.answered || in.incr) return false;
            continue;
        }
        // The reply must be 8-bit text (UTF-8 is also sent typed as one of
        // its siblings): anything else was not decoded.
        if (!incoming.started()) continue;
        text = incoming.finish();
        return true;
    }
    return false;
}

std::shared_ptr<DataObject> SelectionsX11::fetch(unsigned long selection, uint16_t formatId, unsigned long time)
{
    if (formatId == ClipboardFormatText) {
        Hcy::GP::String text;
        if (!fetchText(selection, time, text)) return nullptr;
        auto direct = std::make_shared<DirectDataObject>();
        direct->setData(formatId, textBlock(text), true);
        return direct;
    }
    std::vector<unsigned long> order;
    if (!offeredTargets(selection, formatId, time, order)) return nullptr;
    for (unsigned long target : order) {
        Incoming in;
        if (!request(selection, target, time, in)) {
            if (!in.answered || in.incr) return nullptr;
            continue;
        }
        // The reply must be what was asked for: 8-bit data of the target.
        if (in.format != 8 || in.type != target) continue;
        MemoryHandle block;
        if (formatId == ClipboardFormatFileList) {
            std::vector<Hcy::GP::FileName> files;
            const std::string_view list(reinterpret_cast<const char*>(in.data.data()), in.data.size());
            for (auto& path : decodeUriList(list)) files.emplace_back(path);
            if (files.empty()) continue;
            block = FileListClipBoardFormat(std::move(files)).createHandle();
        } else {
            block = std::make_shared<MemoryBlock>(std::move(in.data));
        }
        auto direct = std::make_shared<DirectDataObject>();
        direct->setData(formatId, std::move(block), true);
        return direct;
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
    bool read(ClipBoardFormat& format) override
    {
        WindowSystemX11* system = WindowSystemX11::get();
        if (!system || format.formatId() == InternalClipBoardFormat::formatIdValue()) return false;
        SelectionsX11& selections = system->selections();
        // Text is decoded straight into the format's string: a clipboard
        // text runs to megabytes, and a block between would copy it twice.
        if (auto* text = dynamic_cast<TextClipBoardFormat*>(&format)) {
            Hcy::GP::String value;
            if (!selections.fetchText(selections.clipboardAtom(), 0, value)) return false;
            text->setText(std::move(value));
            return true;
        }
        const std::shared_ptr<DataObject> object = selections.fetch(selections.clipboardAtom(), format.formatId(), 0);
        return object && DataObjectReader(object).getData(format);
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
