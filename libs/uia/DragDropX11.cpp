/*
 * Carries drags over X11 in both directions, speaking the XDND protocol with other programs and
 * calling the dispatch functions of DragDrop.h directly for this program's own windows. As a
 * source, runDrag publishes the types and actions, owns the XDND selection, grabs the input and
 * loops; handleEvent feeds it motion, release, keys and the target's replies until Source::done is
 * set. As a target, Enter builds a Target with a lazily read ForeignData, Position offers it and
 * answers with a Status, and Leave or Drop ends it. m_source and m_target keep the two roles
 * apart. Handlers can run nested loops, so state that may vanish meanwhile is held locally or
 * checked again afterwards.
 */
#include "libs/uia/DragDropX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/InputX11.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Picture.h"
#include "libs/uia/SelectionsX11.h"
#include "libs/uia/WindowBase.h"
#include "libs/uia/WindowImplX11.h"
#include "libs/uia/WindowSystemX11.h"

namespace Hcy::UIA::DETAIL {

namespace {

using Clock = std::chrono::steady_clock;

// Both the version announced on our windows and the ceiling for what is spoken to a foreign
// target.
constexpr long XdndVersion = 5;
// A target that never finishes a drop does not hold the drag longer.
constexpr std::chrono::seconds FinishPatience{5};
constexpr uint32_t KeyFlagMask = ModifierShift | ModifierCtrl | ModifierAlt;

// Translates the modifier bits of an X event or pointer query. Alt is taken to be Mod1, and
// buttons and lock keys in the state are dropped.
uint32_t keyFlagsOfState(unsigned int state)
{
    uint32_t flags = 0;
    if (state & ShiftMask) flags |= ModifierShift;
    if (state & ControlMask) flags |= ModifierCtrl;
    if (state & Mod1Mask) flags |= ModifierAlt;
    return flags;
}

} // namespace

void announceDropTargetX11(_XDisplay* display, uint64_t window)
{
    const Atom aware = XInternAtom(display, "XdndAware", False);
    // Xlib takes format 32 property data as an array of C longs, even where a long has 64 bits, so
    // a 32-bit variable here would be read past its end.
    const long version = XdndVersion;
    XChangeProperty(display, window, aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
}

// ---- the payload token ------------------------------------------------------------------

std::string internalDragTokenX11()
{
    // Sixteen bytes, the process id and then the drag's serial, in place of the payload's address.
    // Without a running drag the serial is 0, which the resolver refuses.
    const uint64_t words[2] = {uint64_t(::getpid()), currentDragSerial()};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

std::shared_ptr<DataObject> resolveInternalDragTokenX11(const std::string& token)
{
    uint64_t words[2] = {};
    if (token.size() != sizeof words) return nullptr;
    std::memcpy(words, token.data(), sizeof words);
    // The token resolves only in the process that made it and only while that same drag runs; one
    // kept from an earlier drag carries an older serial and gives null.
    if (words[0] != uint64_t(::getpid()) || words[1] == 0 || words[1] != currentDragSerial()) return nullptr;
    return currentDragObject();
}

// ---- state -------------------------------------------------------------------------------

struct DragDropX11::Source {
    // The object is shared with the selection, which serves it to other programs, while the reader
    // gives our own windows access to the same data without going through the server.
    std::shared_ptr<DataObject> object;
    std::shared_ptr<DataObjectReader> reader;
    int32_t allowed = 0;
    bool done = false;
    int32_t effect = 0;
    int rootX = 0, rootY = 0;
    uint32_t keyFlags = 0;
    unsigned long time = CurrentTime;
    // Another program's window the drag is over, and its XDND version.
    uint64_t foreign = 0;
    long foreignVersion = 0;
    // Flow control: statusPending means a Position is unanswered, positionPending that the mouse
    // has moved since. At most one Position is outstanding for a target, and the moves in between
    // collapse into one with the latest coordinates.
    bool statusPending = false;
    bool positionPending = false;
    bool accepted = false;
    unsigned long statusAction = 0;
    // Our window the drag is over.
    uint64_t ours = 0;
    // Once the Drop is sent, motion, release and keys are swallowed without effect; only the
    // target's Finished or the timeout ends the drag.
    bool dropSent = false;
    Clock::time_point dropTime;
};

// Another program's drag data: the types it listed, read on demand through
// XdndSelection.
class DragDropX11::ForeignData final : public DataObject {
public:
    ForeignData(SelectionsX11& selections, unsigned long selection, const std::vector<unsigned long>& types)
        : m_selections(selections), m_selection(selection)
    {
        Display* display = displayX11();
        // Each listed atom becomes a format id, first through the known targets and then by its
        // name. Types that match no format are left out, and several atoms that map to one id are
        // listed once, in the source's order.
        const std::string& internalName = InternalClipBoardFormat::formatName();
        for (unsigned long type : types) {
            uint16_t id = selections.formatOfTarget(type);
            if (!id) {
                char* name = XGetAtomName(display, type);
                if (name) {
                    // Names of other programs are looked up, never registered.
                    id = name == internalName ? InternalClipBoardFormat::formatIdValue() : findClipboardFormat(name);
                    XFree(name);
                }
            }
            if (id && std::find(m_formats.begin(), m_formats.end(), id) == m_formats.end()) m_formats.push_back(id);
        }
    }

    MemoryHandle getData(uint16_t formatId) override
    {
        if (!queryGetData(formatId)) return nullptr;
        // The cache holds null results too, so a format that failed to arrive is not requested
        // again during this drag, however often the handlers ask for it on each move.
        if (const auto it = m_cache.find(formatId); it != m_cache.end()) return it->second;
        MemoryHandle block;
        if (std::shared_ptr<DataObject> fetched = m_selections.fetch(m_selection, formatId, time)) {
            block = fetched->getData(formatId);
            if (block && formatId == InternalClipBoardFormat::formatIdValue()) {
                // The token, resolved in our own drag state; anything else
                // gives no payload.
                const auto own = resolveInternalDragTokenX11(std::string(block->begin(), block->end()));
                // The bytes of the internal format are a token, not a payload. Passing them on
                // unresolved would let a reader take them for the payload itself.
                block = own ? own->getData(formatId) : nullptr;
            }
        }
        m_cache[formatId] = block;
        return block;
    }
    bool queryGetData(uint16_t formatId) const override
    {
        return std::find(m_formats.begin(), m_formats.end(), formatId) != m_formats.end();
    }
    std::vector<uint16_t> formats() const override { return m_formats; }

    // The timestamp of the last Position or Drop, sent along with the selection request.
    // targetPosition and targetDrop set it before any handler can read data.
    unsigned long time = CurrentTime;

private:
    SelectionsX11& m_selections;
    unsigned long m_selection;
    std::vector<uint16_t> m_formats;
    std::map<uint16_t, MemoryHandle> m_cache;
};

struct DragDropX11::Target {
    uint64_t source = 0;
    uint64_t topLevel = 0;
    long version = 0;
    // Starts at -1 so that a list which was read and found empty (0) is not read again at each
    // Position.
    int32_t listedActions = -1; // from XdndActionList; -1 not read yet
    int rootX = 0, rootY = 0;
    std::shared_ptr<ForeignData> object;
    std::shared_ptr<DataObjectReader> reader;
};

DragDropX11::DragDropX11(WindowSystemX11& system) : m_system(system)
{
    // The names and the member pointers below are parallel lists: entry i of one belongs to entry
    // i of the other, so an atom must be added at the same place in both. Interning them together
    // costs one round trip instead of fifteen.
    const char* names[] = {"XdndAware",      "XdndEnter",      "XdndPosition",   "XdndStatus",
                           "XdndLeave",      "XdndDrop",       "XdndFinished",   "XdndSelection",
                           "XdndTypeList",   "XdndActionList", "XdndActionCopy", "XdndActionMove",
                           "XdndActionLink", "XdndActionAsk",  "XdndActionPrivate"};
    constexpr int count = int(sizeof names / sizeof names[0]);
    Atom atoms[count] = {};
    XInternAtoms(system.display(), const_cast<char**>(names), count, False, atoms);
    unsigned long* out[] = {&m_aware,    &m_enter,      &m_position, &m_status, &m_leave,
                            &m_drop,     &m_finished,   &m_selection, &m_typeList, &m_actionList,
                            &m_copy,     &m_move,       &m_link,     &m_ask,    &m_private};
    for (int i = 0; i < count; ++i) *out[i] = atoms[i];
}

DragDropX11::~DragDropX11() { hideImage(); }

// Gives one atom even for a combination of effects, with move before copy before link; callers
// that mean one particular effect pass a single bit.
unsigned long DragDropX11::actionAtom(int32_t effect) const
{
    if (effect & DropEffectMove) return m_move;
    if (effect & DropEffectCopy) return m_copy;
    if (effect & DropEffectLink) return m_link;
    return None;
}

// Ask, private and unknown actions have no matching effect and give 0, which callers treat as
// nothing allowed or nothing done.
int32_t DragDropX11::effectOfAction(unsigned long action) const
{
    if (action == m_copy) return DropEffectCopy;
    if (action == m_move) return DropEffectMove;
    if (action == m_link) return DropEffectLink;
    return 0;
}

// Every XDND message has this shape: five longs in a format 32 client message, sent with an empty
// event mask so that it reaches the client that created the window. The sync makes the call wait
// for the server, which keeps a refusal inside this trap.
void DragDropX11::sendMessage(uint64_t window, unsigned long type, long l0, long l1, long l2, long l3, long l4)
{
    Display* display = m_system.display();
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = type;
    message.xclient.format = 32;
    message.xclient.data.l[0] = l0;
    message.xclient.data.l[1] = l1;
    message.xclient.data.l[2] = l2;
    message.xclient.data.l[3] = l3;
    message.xclient.data.l[4] = l4;
    // The other program may have closed the window meanwhile.
    XErrorTrapX11 trap;
    XSendEvent(display, window, False, NoEventMask, &message);
    trap.sync();
}

// The XDND version a window announces, or 0 when it has no such property, when the property has
// another type or size, or when the window is already gone.
unsigned long DragDropX11::awareVersion(uint64_t window) const
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XErrorTrapX11 trap;
    unsigned long version = 0;
    if (XGetWindowProperty(m_system.display(), window, m_aware, 0, 1, False, XA_ATOM, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32 && items == 1) version = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return version;
}

uint64_t DragDropX11::topLevelAt(int rootX, int rootY) const
{
    Display* display = m_system.display();
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // The server lists the root's children from bottom to top, so the loop that follows counts
    // down to meet the topmost window first.
    if (!XQueryTree(display, m_system.root(), &root, &parent, &children, &count)) return 0;
    uint64_t found = 0;
    XErrorTrapX11 trap;
    // Topmost first; the drag image sits under the pointer and is no target.
    for (unsigned int i = count; i-- > 0 && !found;) {
        // Without this the image, which follows the pointer, would be found at each point and hide
        // the real target.
        if (children[i] == m_image) continue;
        // A window may be destroyed between the listing and this query; the call then fails under
        // the trap and the search goes on with the next one.
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            attributes.c_class == InputOnly) {
            continue;
        }
        // An X window's position is that of its border's outer corner while its width leaves the
        // border out. At x 100 with width 200 and border 2, the window covers 100 to 303.
        const int border = attributes.border_width * 2;
        if (rootX >= attributes.x && rootY >= attributes.y && rootX < attributes.x + attributes.width + border &&
            rootY < attributes.y + attributes.height + border)
            found = children[i];
    }
    if (children) XFree(children);
    trap.sync();
    return found;
}

WindowImplBaseX11* DragDropX11::ourWindowAt(uint64_t topLevel, int rootX, int rootY, int& clientX, int& clientY) const
{
    Display* display = m_system.display();
    WindowImplBaseX11* deepest = nullptr;
    uint64_t window = topLevel;
    XErrorTrapX11 trap;
    // Walks from the top level down through the child under the point. Windows that are not ours
    // are passed over until the first of ours, since a window manager's frame may enclose it;
    // after that a window that is not ours ends the walk. The result is the innermost of our
    // windows, with the point in its coordinates. When none is found the outputs stay as they
    // were, and the depth limit bounds the walk while windows are moved about.
    for (int depth = 0; window && depth < 32; ++depth) {
        int x = 0, y = 0;
        ::Window child = 0;
        if (!XTranslateCoordinates(display, m_system.root(), window, rootX, rootY, &x, &y, &child)) break;
        if (WindowImplBaseX11* impl = m_system.find(window)) {
            deepest = impl;
            clientX = x;
            clientY = y;
        } else if (deepest) {
            break;
        }
        window = child;
    }
    trap.sync();
    return deepest;
}

// ---- our drag ------------------------------------------------------------------------------

int32_t DragDropX11::runDrag(std::shared_ptr<DataObject> object, int32_t allowedEffects, const DragImage* image)
{
    // Only one drag can use the grabs, the selection and m_source at a time; a nested call returns
    // 0 and leaves the running drag alone.
    if (m_source) return 0;
    Display* display = m_system.display();
    SelectionsX11& selections = m_system.selections();
    const uint64_t sourceWindow = selections.window();

    // The full type and action lists go on the selection window as properties, because it is the
    // window named as the source in each message and targets read them from there. They are long
    // for the same reason as the version in announceDropTargetX11.
    std::vector<long> types;
    for (uint16_t id : object->formats())
        for (unsigned long target : selections.targetsFor(id)) types.push_back(long(target));
    XChangeProperty(display, sourceWindow, m_typeList, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(types.data()), int(types.size()));
    std::vector<long> actions;
    for (int32_t effect : {DropEffectCopy, DropEffectMove, DropEffectLink})
        if (allowedEffects & effect) actions.push_back(long(actionAtom(effect)));
    XChangeProperty(display, sourceWindow, m_actionList, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(actions.data()), int(actions.size()));

    // A real server time rather than CurrentTime, so the selection and both grabs are ordered
    // against other clients' requests by the same moment.
    const unsigned long time = selections.serverTime();
    if (!selections.own(m_selection, object, time)) return 0;
    const unsigned int pointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    // Grabbing on the root with owner_events off reports pointer events relative to the root
    // wherever the mouse is, so they do not reach the windows below as ordinary input. If another
    // client holds the pointer there can be no drag, and the selection is given back.
    if (XGrabPointer(display, m_system.root(), False, pointerEvents, GrabModeAsync, GrabModeAsync, None, None, time) !=
        GrabSuccess) {
        selections.disown(m_selection);
        return 0;
    }
    // The keyboard grab is what brings Escape and the modifier keys to handleEvent whichever
    // window has the focus.
    XGrabKeyboard(display, m_system.root(), False, GrabModeAsync, GrabModeAsync, time);

    m_source = std::make_unique<Source>();
    Source& source = *m_source;
    source.object = object;
    source.reader = std::make_shared<DataObjectReader>(object);
    source.allowed = allowedEffects;
    source.time = time;
    {
        ::Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        // Motion events come only when the mouse moves, so the first position is asked for here;
        // the window already under the pointer gets its offer at once.
        XQueryPointer(display, m_system.root(), &root, &child, &x, &y, &wx, &wy, &mask);
        if (image && image->picture && image->picture->hasPixels()) showImage(*image, x, y);
        sourceMotion(x, y, keyFlagsOfState(mask), time);
    }

    WindowSystemX11& system = m_system;
    while (!source.done) {
        waitAndProcessEvents(50);
        // A handler run by the wait may have taken the window system down, and this object with
        // it. From then on neither source nor any member may be touched, so the function leaves
        // without its usual clean-up.
        if (WindowSystemX11::existing() != &system) return 0;
        // Events that Xlib has already read into its queue no longer make the socket readable, so
        // they are processed here instead of waiting for new data.
        if (XPending(display) > 0) system.process();
        if (WindowSystemX11::existing() != &system) return 0;
        // The Finished reply depends on another program; after five seconds without one the drag
        // ends as if nothing had been taken.
        if (source.dropSent && !source.done && Clock::now() - source.dropTime > FinishPatience) {
            source.effect = 0;
            source.done = true;
        }
    }
    // Copied out because source refers into m_source, which is reset below. The reset comes last
    // so that a drag started during the clean-up is still refused.
    const int32_t effect = source.effect;
    XUngrabPointer(display, CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    hideImage();
    selections.disown(m_selection);
    XDeleteProperty(display, sourceWindow, m_typeList);
    XDeleteProperty(display, sourceWindow, m_actionList);
    XFlush(display);
    m_source.reset();
    return effect;
}

// Handles a move, and also a key change at an unchanged point. A window of ours is offered the
// drag directly; otherwise the nearest XDND-aware window below the point is told by messages.
// Whichever side was entered before hears its leave first, so source.ours and source.foreign are
// not both set.
void DragDropX11::sourceMotion(int rootX, int rootY, uint32_t keyFlags, unsigned long time)
{
    Source& source = *m_source;
    source.rootX = rootX;
    source.rootY = rootY;
    source.keyFlags = keyFlags & KeyFlagMask;
    // CurrentTime is 0 and says nothing about order, so the last real timestamp is kept in that
    // case.
    if (time != CurrentTime) source.time = time;
    if (m_image) XMoveWindow(m_system.display(), m_image, rootX - m_hotX, rootY - m_hotY);

    const uint64_t top = topLevelAt(rootX, rootY);
    int clientX = 0, clientY = 0;
    WindowImplBaseX11* ours = top ? ourWindowAt(top, rootX, rootY, clientX, clientY) : nullptr;
    if (ours) {
        if (source.foreign) {
            sendMessage(source.foreign, m_leave, long(m_system.selections().window()), 0, 0, 0, 0);
            source.foreign = 0;
        }
        source.ours = ours->getNativeHandle();
        DragDropEvent event;
        event.x = clientX;
        event.y = clientY;
        event.keyFlags = source.keyFlags;
        event.data = source.reader.get();
        event.allowedEffects = source.allowed;
        dispatchDragOver(ours->owner, event);
        return;
    }
    if (source.ours) {
        dispatchDragLeave();
        source.ours = 0;
    }
    // Another program's window: the XdndAware one at the point (a window
    // manager's frame holds it further down).
    uint64_t aware = 0;
    long version = 0;
    Display* display = m_system.display();
    for (uint64_t window = top; window && !aware;) {
        // Windows announcing less than version 3 are treated as not aware. The version spoken is
        // the lower of both sides: a target with 4 gets 4, one with 7 gets 5.
        if (const unsigned long v = awareVersion(window); v >= 3) {
            aware = window;
            version = long(std::min<unsigned long>(v, XdndVersion));
            break;
        }
        int x = 0, y = 0;
        ::Window child = 0;
        XErrorTrapX11 trap;
        if (!XTranslateCoordinates(display, m_system.root(), window, rootX, rootY, &x, &y, &child)) child = 0;
        trap.sync();
        window = child;
    }
    // A new target starts without a pending Status and not accepted. An answer still under way
    // from the old one is ignored, because handleEvent compares its sender with source.foreign.
    if (aware != source.foreign) {
        if (source.foreign) sendMessage(source.foreign, m_leave, long(m_system.selections().window()), 0, 0, 0, 0);
        source.foreign = aware;
        source.foreignVersion = version;
        source.statusPending = false;
        source.accepted = false;
        if (aware) {
            Atom types[3] = {None, None, None};
            Atom typeList = None;
            int fetched = 0;
            {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display, m_system.selections().window(), m_typeList, 0, 64, False, XA_ATOM,
                                       &type, &format, &items, &after, &data) == Success &&
                    data) {
                    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
                    // Enter has room for three types. With more, its lowest bit is set and the
                    // target reads the whole list from the source window instead; for five types
                    // at version 5 the second long is (5 << 24) | 1.
                    for (unsigned long i = 0; i < items && i < 3; ++i) types[i] = atoms[i];
                    fetched = int(items);
                    XFree(data);
                }
            }
            typeList = fetched > 3 ? 1 : 0;
            sendMessage(aware, m_enter, long(m_system.selections().window()), long(version << 24) | long(typeList),
                        long(types[0]), long(types[1]), long(types[2]));
        }
    }
    if (source.foreign) {
        // The move is only noted here. While a Status is awaited nothing is sent, and its arrival
        // sends the latest position.
        source.positionPending = true;
        if (!source.statusPending) sendPosition();
    }
}

// Proposes the one action the current modifier keys select among the allowed effects, by the same
// rule our own windows apply. The root position is packed into one long, x in the upper 16 bits:
// (300, 200) becomes 300 * 65536 + 200.
void DragDropX11::sendPosition()
{
    Source& source = *m_source;
    DragDropEvent proposal;
    proposal.keyFlags = source.keyFlags;
    proposal.allowedEffects = source.allowed;
    const int32_t proposed = proposal.chooseEffect(source.allowed);
    sendMessage(source.foreign, m_position, long(m_system.selections().window()), 0,
                (long(source.rootX) << 16) | long(source.rootY & 0xFFFF), long(source.time), long(actionAtom(proposed)));
    source.statusPending = true;
    source.positionPending = false;
}

// Tells whichever side holds the offer that it is withdrawn and forgets both, so calling it again
// sends nothing.
void DragDropX11::leaveCurrent()
{
    Source& source = *m_source;
    if (source.ours) dispatchDragLeave();
    if (source.foreign) sendMessage(source.foreign, m_leave, long(m_system.selections().window()), 0, 0, 0, 0);
    source.ours = 0;
    source.foreign = 0;
}

void DragDropX11::sourceRelease(unsigned long time)
{
    Source& source = *m_source;
    if (time != CurrentTime) source.time = time;
    if (source.ours) {
        // The drop falls at the point of the last motion, the one the target's answer was given
        // for, translated again into the coordinates of our innermost window there.
        const uint64_t top = topLevelAt(source.rootX, source.rootY);
        int clientX = 0, clientY = 0;
        ourWindowAt(top, source.rootX, source.rootY, clientX, clientY);
        DragDropEvent event;
        event.x = clientX;
        event.y = clientY;
        event.keyFlags = source.keyFlags;
        event.data = source.reader.get();
        // Must be read before dispatchDrop, which resets the accepted effect to 0.
        const int32_t accepted = acceptedEffect();
        dispatchDrop(event);
        dispatchDragLeave();
        source.ours = 0;
        source.effect = accepted;
        source.done = true;
        return;
    }
    // A target that refused, or has not answered yet, gets a Leave instead of a Drop, and the drag
    // ends with 0.
    if (source.foreign && source.accepted) {
        sendMessage(source.foreign, m_drop, long(m_system.selections().window()), 0, long(source.time), 0, 0);
        source.dropSent = true;
        source.dropTime = Clock::now();
        return;
    }
    leaveCurrent();
    source.effect = 0;
    source.done = true;
}

void DragDropX11::sourceCancel()
{
    leaveCurrent();
    m_source->effect = 0;
    m_source->done = true;
}

// ---- the drag image ---------------------------------------------------------------------------

void DragDropX11::showImage(const DragImage& image, int rootX, int rootY)
{
    Display* display = m_system.display();
    const Picture& picture = *image.picture;
    const int width = picture.width(), height = picture.height();
    if (width <= 0 || height <= 0) return;
    const int screen = DefaultScreen(display);
    XVisualInfo info{};
    // Real transparency needs a 32-bit visual. Without one, or for a picture without alpha, the
    // image is drawn on the default visual and cut out by its shape.
    const bool argb = picture.hasAlpha() && XMatchVisualInfo(display, screen, 32, TrueColor, &info);
    Visual* visual = argb ? info.visual : DefaultVisual(display, screen);
    const int depth = argb ? 32 : DefaultDepth(display, screen);
    // The pixels go to the server as they are: a visual of other masks
    // gets no image (the drag works without it).
    if (visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF ||
        (depth != 24 && depth != 32))
        return;

    XSetWindowAttributes attributes{};
    // The border pixel has to be given: a window whose depth differs from its parent's cannot
    // inherit the parent's border, and the server would refuse to create it. Override-redirect
    // keeps the window manager from framing or placing the image.
    unsigned long mask = CWOverrideRedirect | CWBorderPixel | CWBackPixel;
    attributes.override_redirect = True;
    if (argb) {
        attributes.colormap = XCreateColormap(display, m_system.root(), visual, AllocNone);
        mask |= CWColormap;
    }
    m_hotX = image.hotSpotX;
    m_hotY = image.hotSpotY;
    m_image = XCreateWindow(display, m_system.root(), rootX - m_hotX, rootY - m_hotY, unsigned(width),
                            unsigned(height), 0, depth, InputOutput, visual, mask, &attributes);
    if (argb) XFreeColormap(display, attributes.colormap);

    // A copy, so that premultiplying below leaves the caller's picture unchanged.
    std::vector<uint32_t> pixels(picture.pixels(), picture.pixels() + size_t(width) * size_t(height));
    if (argb) {
        // A compositor blends premultiplied pixels.
        for (uint32_t& p : pixels) {
            // Each colour is scaled by alpha: at alpha 128 a red of 200 becomes 200 * 128 / 255 =
            // 100. Alpha itself stays as it is.
            const uint32_t a = p >> 24;
            const uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
            p = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    const Pixmap pixmap = XCreatePixmap(display, m_image, unsigned(width), unsigned(height), unsigned(depth));
    XImage* ximage = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                  unsigned(width), unsigned(height), 32, width * 4);
    if (ximage) {
        const GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XPutImage(display, pixmap, gc, ximage, 0, 0, 0, 0, unsigned(width), unsigned(height));
        XFreeGC(display, gc);
        // XDestroyImage frees the data pointer it finds, and freeing the vector's memory there
        // would release it twice.
        ximage->data = nullptr; // the vector owns the pixels
        XDestroyImage(ximage);
    }
    // As the window's background, the picture is repainted by the server whenever the image is
    // exposed, so no drawing code has to run during the drag. The server keeps the contents, which
    // allows the pixmap to be freed right after.
    XSetWindowBackgroundPixmap(display, m_image, pixmap);
    XFreePixmap(display, pixmap);

    if (!argb) {
        // The colour key is transparent: the shape holds the other pixels.
        std::vector<XRectangle> runs;
        // Every row is split into runs of pixels that differ from the key, each a rectangle one
        // pixel high. A row of key, key, red, red, key gives one run at x 2 with width 2, and a
        // row of key pixels alone gives none.
        for (int y = 0; y < height; ++y) {
            const uint32_t* row = picture.pixels() + size_t(y) * size_t(width);
            for (int x = 0; x < width;) {
                while (x < width && (row[x] & 0xFFFFFF) == 0xC0C0C0) ++x;
                const int start = x;
                while (x < width && (row[x] & 0xFFFFFF) != 0xC0C0C0) ++x;
                if (x > start) runs.push_back({short(start), short(y), static_cast<unsigned short>(x - start), 1});
            }
        }
        XShapeCombineRectangles(display, m_image, ShapeBounding, 0, 0, runs.data(), int(runs.size()), ShapeSet,
                                Unsorted);
    }
    // The pointer passes through the image to the windows under it.
    XShapeCombineRectangles(display, m_image, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XMapRaised(display, m_image);
    XFlush(display);
}

void DragDropX11::hideImage()
{
    if (!m_image) return;
    Display* display = m_system.display();
    // On a lost connection no request is made, but the id is still cleared, so later moves do not
    // try to move the window.
    if (display && !isDisplayLostX11()) XDestroyWindow(display, m_image);
    m_image = 0;
}

// ---- another program's drag ----------------------------------------------------------------

int32_t DragDropX11::allowedFromSource(unsigned long proposed)
{
    Target& target = *m_target;
    if (target.listedActions < 0) {
        // The -1 has every bit set, so it must become 0 before effects are ORed in. Copy and move
        // listed give 3.
        target.listedActions = 0;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XErrorTrapX11 trap;
        if (XGetWindowProperty(m_system.display(), target.source, m_actionList, 0, 16, False, XA_ATOM, &type, &format,
                               &items, &after, &data) == Success &&
            data) {
            for (unsigned long i = 0; i < items; ++i)
                target.listedActions |= effectOfAction(reinterpret_cast<unsigned long*>(data)[i]);
            XFree(data);
        }
        trap.sync();
    }
    // A source that lists nothing we understand is taken to allow just the action it proposes in
    // this Position. That fallback is not stored, as the proposal can change with the source's
    // modifier keys.
    return target.listedActions ? target.listedActions : effectOfAction(proposed);
}

void DragDropX11::targetEnter(const XEvent& event)
{
    // An Enter without a preceding Leave replaces the earlier drag, whose accepting control still
    // has to hear that it is over.
    if (m_target) dispatchDragLeave();
    auto target = std::make_unique<Target>();
    target->source = uint64_t(event.xclient.data.l[0]);
    target->topLevel = event.xclient.window;
    target->version = (event.xclient.data.l[1] >> 24) & 0xFF;
    std::vector<unsigned long> types;
    // The lowest bit says that there are more than three types, to be read from the source
    // window's list; otherwise the message itself carries up to three, with 0 for unused places.
    if (event.xclient.data.l[1] & 1) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XErrorTrapX11 trap;
        if (XGetWindowProperty(m_system.display(), target->source, m_typeList, 0, 1024, False, XA_ATOM, &type, &format,
                               &items, &after, &data) == Success &&
            data) {
            if (format == 32) types.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + items);
            XFree(data);
        }
        trap.sync();
    } else {
        for (int i = 2; i <= 4; ++i)
            if (event.xclient.data.l[i]) types.push_back(static_cast<unsigned long>(event.xclient.data.l[i]));
    }
    target->object = std::make_shared<ForeignData>(m_system.selections(), m_selection, types);
    target->reader = std::make_shared<DataObjectReader>(target->object);
    m_target = std::move(target);
}

void DragDropX11::targetPosition(const XEvent& event)
{
    // Messages from any window but the one that entered are dropped, so a late Position of an
    // earlier drag cannot act on the current one.
    if (!m_target || uint64_t(event.xclient.data.l[0]) != m_target->source) return;
    // Held here: a handler reading the data runs a loop in which the source
    // may leave (and m_target go).
    const std::shared_ptr<ForeignData> object = m_target->object;
    const std::shared_ptr<DataObjectReader> reader = m_target->reader;
    const uint64_t source = m_target->source, topLevel = m_target->topLevel;
    const int rootX = int((event.xclient.data.l[2] >> 16) & 0xFFFF), rootY = int(event.xclient.data.l[2] & 0xFFFF);
    m_target->rootX = rootX;
    m_target->rootY = rootY;
    object->time = static_cast<unsigned long>(event.xclient.data.l[3]);

    Display* display = m_system.display();
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // A Position message carries no key state, so the modifiers are asked from the server.
    XQueryPointer(display, m_system.root(), &root, &child, &x, &y, &wx, &wy, &mask);
    int clientX = 0, clientY = 0;
    WindowImplBaseX11* window = ourWindowAt(topLevel, rootX, rootY, clientX, clientY);
    DragDropEvent offer;
    offer.x = clientX;
    offer.y = clientY;
    offer.keyFlags = keyFlagsOfState(mask);
    offer.data = reader.get();
    offer.allowedEffects = allowedFromSource(static_cast<unsigned long>(event.xclient.data.l[4]));
    // The offer goes out before the effect is read, since dispatchDragOver is what records it. The
    // source gets a Status even when no window of ours is there, because it may hold back its next
    // Position until one comes.
    const bool accepted = window && dispatchDragOver(window->owner, offer);
    const int32_t effect = accepted ? acceptedEffect() : 0;
    // Bit 1: send a position for every move (the rectangle is empty).
    sendMessage(source, m_status, long(topLevel), (effect ? 1 : 0) | 2, 0, 0, long(effect ? actionAtom(effect) : None));
}

void DragDropX11::targetLeave(const XEvent& event)
{
    if (!m_target || uint64_t(event.xclient.data.l[0]) != m_target->source) return;
    // Forgotten before the handlers run, so a message they let in finds no target rather than one
    // that has already left.
    m_target.reset();
    dispatchDragLeave();
}

void DragDropX11::targetDrop(const XEvent& event)
{
    if (!m_target || uint64_t(event.xclient.data.l[0]) != m_target->source) return;
    // Moved out of the member so that it lives to the end of this function: a handler reading the
    // data may run a loop in which a new Enter sets m_target.
    const std::unique_ptr<Target> target = std::move(m_target);
    target->object->time = static_cast<unsigned long>(event.xclient.data.l[2]);
    int clientX = 0, clientY = 0;
    ourWindowAt(target->topLevel, target->rootX, target->rootY, clientX, clientY);
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(m_system.display(), m_system.root(), &root, &child, &x, &y, &wx, &wy, &mask);
    DragDropEvent drop;
    drop.x = clientX;
    drop.y = clientY;
    drop.keyFlags = keyFlagsOfState(mask);
    drop.data = target->reader.get();
    // Read before dispatchDrop clears it, as the Finished message below has to report it.
    const int32_t effect = acceptedEffect();
    dispatchDrop(drop);
    dispatchDragLeave();
    // The drop handler may have shut the window system down; then there is no connection left to
    // send the Finished on.
    if (WindowSystemX11::existing() != &m_system) return;
    sendMessage(target->source, m_finished, long(target->topLevel), effect ? 1 : 0,
                long(effect ? actionAtom(effect) : None), 0, 0);
}

// ---- events --------------------------------------------------------------------------------

bool DragDropX11::handleEvent(XEvent& event)
{
    if (event.type == ClientMessage && event.xclient.format == 32) {
        const unsigned long type = event.xclient.message_type;
        if (m_source && event.xclient.window == m_system.selections().window()) {
            Source& source = *m_source;
            // A Status counts only from the current target. It frees the way for one more
            // Position, which goes out at once if the mouse has moved meanwhile, but no longer
            // after the Drop.
            if (type == m_status && uint64_t(event.xclient.data.l[0]) == source.foreign) {
                source.statusPending = false;
                source.accepted = (event.xclient.data.l[1] & 1) != 0;
                source.statusAction = static_cast<unsigned long>(event.xclient.data.l[4]);
                if (source.positionPending && !source.dropSent) sendPosition();
                return true;
            }
            if (type == m_finished && source.dropSent && uint64_t(event.xclient.data.l[0]) == source.foreign) {
                // Before version 5 the Finished names no action: the last
                // Status's stands.
                const bool took = source.foreignVersion < 5 || (event.xclient.data.l[1] & 1);
                const unsigned long action = source.foreignVersion < 5
                                                 ? source.statusAction
                                                 : static_cast<unsigned long>(event.xclient.data.l[2]);
                // The outcome is the action the target reports, which may differ from the one
                // proposed; a drop it did not take gives 0.
                source.effect = took ? effectOfAction(action) : 0;
                source.done = true;
                return true;
            }
        }
        if (m_system.find(event.xclient.window)) {
            if (type == m_enter) targetEnter(event);
            else if (type == m_position) targetPosition(event);
            else if (type == m_leave) targetLeave(event);
            else if (type == m_drop) targetDrop(event);
            else return false;
            return true;
        }
        return false;
    }
    if (!m_source || m_source->done) return false;
    switch (event.type) {
    case MotionNotify:
        noteInputEventX11(event);
        if (!m_source->dropSent)
            sourceMotion(event.xmotion.x_root, event.xmotion.y_root, keyFlagsOfState(event.xmotion.state),
                         event.xmotion.time);
        return true;
    // Another button pressed during the drag is swallowed and changes nothing.
    case ButtonPress: return true;
    case ButtonRelease:
        noteInputEventX11(event);
        if (!m_source->dropSent) sourceRelease(event.xbutton.time);
        return true;
    case KeyPress:
    case KeyRelease: {
        // Noted first, so that getModifierState below already includes the key this event reports;
        // an X event's own state field holds the modifiers from before it.
        noteInputEventX11(event);
        if (m_source->dropSent) return true;
        if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape) {
            sourceCancel();
            return true;
        }
        // A modifier pressed or let go changes the proposed effect.
        sourceMotion(m_source->rootX, m_source->rootY, getModifierState(), event.xkey.time);
        return true;
    }
    default: return false;
    }
}

// ---- the library's drag loop ---------------------------------------------------------------

namespace {

// Holds no state of its own: each run looks up the window system and its DragDropX11 afresh, so
// one static object serves across reconnects. Without a window system the drag ends with 0.
class DragLoopX11 final : public DragLoop {
public:
    int32_t run(std::shared_ptr<DataObject> object, int32_t allowedEffects, const DragImage* image) override
    {
        WindowSystemX11* system = WindowSystemX11::get();
        return system ? system->dragDrop().runDrag(std::move(object), allowedEffects, image) : 0;
    }
};

DragLoopX11 g_loop;

} // namespace

// Registration stores only a pointer to the static loop. After switching it off, startDragDrop
// finds no loop and ends with effect 0.
void registerDragLoopX11(bool on) { setDragLoop(on ? &g_loop : nullptr); }

} // namespace Hcy::UIA::DETAIL
