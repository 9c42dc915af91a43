#pragma once
// A form: a rectangle of user interface loaded from one form resource
// ("FRM"): a background panel and a list of controls ordered by drawing
// layer. A form lives in a form container (FormContainer.h), which gives it
// its resource manager, its place and its events. The form owns its
// controls: it keeps them in ascending layer order (the last is drawn last
// and hit first), gives them the form once its resources are attached
// (setForm) and takes it back before it deletes them (detachFromForm),
// moves and stretches them by their anchor words when it is resized, and
// collects what needs repainting.
//
// Forms are also made by class name through the form-class registry
// (ControlFactory.h); many panels and dialogs are classes derived from it.
//
// Form record (little-endian):
//   u32 version            1 to 6 read, above 6 is fatal; 4, 5 or 6 written
//   version 1:             u32 picture id of a picture background (type 2)
//   versions 2 and later:  background panel record (PanelItem.h)
//   versions 3 and later:  u32 width, u32 height
//   versions 5 and later:  u8 has-minimum-size; when non-zero u32 minimum
//                          width, u32 minimum height (the form is resizable)
//   version 6:             u32 byte count and the UTF-8 tooltip
//   u32 control count, then per control:
//     u32 marker (written 1, ignored), u32 key (the control's id),
//     type name and sub-type name (each u32 byte count and bytes),
//     the control's record (Control.h) and its class part.
// A form of version 3 or less cannot hold control entries: a count above 0
// fails at the first one. Reading stops (false) at the first entry whose
// names are both unregistered or whose record fails; the controls read
// before it stay in the form. Controls with a negative id (made at run
// time) are not written.
//
// Painting (pulled by the container's host when it repaints): changes only
// set flags, mask bits and entries of a short list of dirty rectangles;
// takeDirtyRects hands the list over and paintRects paints each of its
// rectangles; getRepaintRegion turns the list into one region and paintTo
// draws the background and the controls inside a region.
// Opaque controls hide what lies below them in one of three region modes: 0
// hides nothing; 1 skips the background where the union of the opaque
// controls covers a dirty rectangle; 2 (the default) keeps one opaque region
// per layer k (the opaque rectangles of the visible controls of layers k to
// 6, recomputed only after a change that can alter them): the background is
// skipped under region 0, a control of layer L (0 to 5) is clipped by
// region L + 1 and skipped when nothing remains. Controls of one layer never
// hide each other, and layer 7 hides nothing.
//
// Hit tests (pointer routing, tooltip and drag queries, findControlAt) look
// a point up in a uniform grid over the controls' rectangles: each cell
// lists, in drawing order, the controls whose rectangle meets it. The grid
// is rebuilt on the first look-up after the list, a rectangle, a layer or a
// visibility changed; it is used only while every control reports such
// changes to this form (they all hold the form); otherwise the look-ups walk
// the whole list. Hidden and disabled controls stay in the grid and are
// skipped when looked up.
//
// Events (handleEvent, from the container, in form coordinates): pointer
// events by position from the top control down, with a hover control that
// hears enter (1004) and leave (1005) and a capture control that gets every
// pointer event while it holds the mouse; keyboard events from the top down
// to the first visible, enabled control that takes them; tooltip requests
// and drag queries by position; ticks through the subscriptions; anything
// else to every visible control. Every walk that delivers events survives
// handlers that add, remove or re-layer controls (a control may delete
// itself): it goes on at the control it would have visited next, or ends
// when that one left the form; it never reaches a control that left. An
// exception from a handler ends the walk and propagates; the form stays
// usable.
//
// GUI thread only. The control list may change while events are delivered.

#include "libs/gp/String.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/PanelItem.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Geometry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Hcy::GP {
class Stream;
}

namespace Hcy::UIA {
class Picture;
}

namespace Hcy::TKL {

class Control;
class FontManager;
class FormContainer;
class LabelControl;
class PictureManager;
class ResourceManager;
class SwitchControl;

namespace DETAIL {
inline GP::RegionRect regionRect(const UIA::Rect& r) { return GP::RegionRect{r.left, r.top, r.right, r.bottom}; }
inline UIA::Rect uiaRect(const GP::RegionRect& r) { return UIA::Rect{r.left, r.top, r.right, r.bottom}; }
} // namespace DETAIL

// The rectangles that need repainting, kept apart: a change of a few small
// areas far from each other (the handles of many faders) repaints those
// areas, not the span between them. The list never holds two rectangles
// that overlap: a new rectangle that overlaps others is merged with them
// into their bounding box. When the list is full, a new rectangle is merged
// with the one whose bounding box grows least. Fixed storage: adding never
// allocates, and one addition costs a few passes over at most kCapacity
// rectangles.
class DirtyRectList {
public:
    // Above the number of rectangles a window's form manager paints apart
    // (FormManager.h), so that limit still decides there.
    static constexpr uint32_t kCapacity = 256;

    DirtyRectList() = default;
    // Copies only the rectangles in use.
    DirtyRectList(const DirtyRectList& other) { *this = other; }
    DirtyRectList& operator=(const DirtyRectList& other)
    {
        m_count = other.m_count;
        m_cover = other.m_cover;
        std::copy(other.m_rects.begin(), other.m_rects.begin() + m_count, m_rects.begin());
        return *this;
    }

    void add(const GP::RegionRect& rect);
    void addRegion(const GP::UpdateRegion& region);
    void clear() { m_count = 0, m_cover = GP::RegionRect{}; }
    bool isEmpty() const { return m_count == 0; }
    uint32_t size() const { return m_count; }
    const GP::RegionRect* begin() const { return m_rects.data(); }
    const GP::RegionRect* end() const { return m_rects.data() + m_count; }
    // The bounding box of the list; empty for an empty list.
    GP::RegionRect bounds() const;

private:
    void remove(uint32_t i) { m_rects[i] = m_rects[--m_count]; }
    std::array<GP::RegionRect, kCapacity> m_rects{};
    uint32_t m_count = 0;
    // Holds every rectangle of the list (perhaps more, after merges): a new
    // rectangle outside it meets none, so it is appended without a pass.
    GP::RegionRect m_cover;
};

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

class Form : public UIA::EventTarget {
public:
    // The newest form record; recordVersionFor gives the version written for
    // a resource-writing version (Init_TKL.h): 4 for 0x3000000 and
    // 0x3000004, 5 for 0x3000005, else 6.
    static constexpr uint32_t kRecordVersion = 6;
    static uint32_t recordVersionFor(uint32_t writingVersion);
    static constexpr int32_t kDefaultWidth = 300;
    static constexpr int32_t kDefaultHeight = 200;

    Form();
    // Releases the control resources, then detaches and deletes every
    // control.
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // ---- loading and records ----
    // Replaces every control by those of the form resource (id, "FRM") of
    // the resource manager. False, with no control and resource id -1, when
    // there is no such resource. A record that fails part-way keeps the
    // controls read until then and still answers true. A form already being
    // loaded around this load (a form that hosts itself through its
    // sub-forms), or one nested deeper than 16 forms, is refused the same
    // way and the refusal logged with the chain of forms.
    virtual bool loadResource(int32_t id);
    int32_t resourceId() const { return m_resourceId; }
    virtual bool read(GP::Stream& stream);
    // The versions written follow getResourceWritingVersion (Init_TKL.h).
    virtual bool write(GP::Stream& stream) const;
    // One control entry: the control is made by its sub-type name or else
    // its type name, reads its record and, with an id other than 0, joins
    // the form (a control of id 0 is deleted at once). False for a legacy
    // form, unknown names or a failed record.
    bool readControlRecord(GP::Stream& stream, bool legacyForm);

    // ---- size ----
    // Equal: nothing. A resizable form keeps at least its minimum size and
    // moves its controls by their anchors; another form only stores it.
    virtual void setSize(Size size);
    virtual Size getSize() const { return m_size; }
    // How a container resizes a form.
    virtual void applyContainerSize(Size size) { setSize(size); }
    virtual Size getDefaultSize() const { return m_defaultSize; }
    virtual void setDefaultSize(Size size) { m_defaultSize = size; }
    // flag: resizable with the minimum size; otherwise the minimum becomes
    // the current size.
    void setMinimumSize(bool resizable, Size minimum);
    Size getMinimumSize() const { return m_minimumSize; }
    bool isResizable() const { return m_resizable; }
    // (0, 0) to the larger of the stored size and getSize.
    UIA::Rect getBounds() const;
    const GP::String& tooltip() const { return m_tooltip; }
    void setTooltip(const GP::String& text) { m_tooltip = text; }

    // ---- container and resources ----
    virtual void setResourceManager(ResourceManager* manager) { m_resourceManager = manager; }
    ResourceManager* resourceManager() const { return m_resourceManager; }
    virtual void setFormContainer(FormContainer* container) { m_container = container; }
    FormContainer* formContainer() const { return m_container; }
    PictureManager* getPictureManager() const;
    FontManager* getFontManager() const;
    // Resolves the background picture, computes the transparency, fits the
    // size to a picture background, tells the container the size and, once
    // per attach cycle, gives every control the form.
    virtual void updateBackground();
    // Ends an attach cycle: focus, keyboard, capture and hover marks are
    // dropped and the background picture released. The controls keep their
    // pictures and fonts until they are detached.
    virtual void releaseControlResources();
    bool resourcesAttached() const { return m_resourcesAttached; }
    // containerChanged of every control.
    virtual void notifyContainerChanged();

    // ---- background ----
    // Each updates the background and repaints the form when it changed
    // something.
    void setBackgroundType(uint32_t type);
    void setBackgroundColour(uint32_t argb);
    void setBackgroundPicture(uint32_t id);
    const DETAIL::PanelItem& background() const { return m_background; }
    // Points any panel at a picture through the form's picture manager.
    bool setPanelPicture(DETAIL::PanelItem& panel, uint32_t id);

    // ---- controls ----
    // Takes the control: enabled and shown, sorted in after the last control
    // of a layer not above its own, given the form when the resources are
    // attached, marked dirty. Null does nothing. Answers the control.
    virtual Control* addControl(std::unique_ptr<Control> control);
    // Moves the control behind the last control of its layer.
    virtual void bringControlToFront(Control* control);
    // The first control of the id leaves the form, released from every mark
    // and detached; its area is repainted. removeControl hands it back,
    // deleteControl deletes it. Nothing for an unknown id.
    virtual std::unique_ptr<Control> removeControl(int32_t id);
    virtual void deleteControl(int32_t id);
    // Every control leaves; the container's keyboard control is taken back
    // when it is one of them.
    virtual void deleteAllControls();
    // A control's layer, enabled or visible flag changed.
    virtual void controlLayerChanged(Control* control);
    virtual void controlEnabledChanged(Control* control);
    virtual void controlVisibilityChanged(Control* control);
    const std::vector<std::unique_ptr<Control>>& controls() const { return m_controls; }
    size_t controlCount() const { return m_controls.size(); }
    // Set whenever the control list changes; a walk that delivers events
    // clears it before each delivery.
    bool listChanged() const { return m_listChanged; }
    void clearListChanged() { m_listChanged = false; }

    Control* findControl(int32_t id) const;
    // The top-most visible (and, when asked, enabled) control whose
    // non-empty rectangle holds the point.
    Control* findControlAt(UIA::Point point, bool enabledOnly) const;
    // Union of every control's rectangle; (0, 0, 0, 0) without controls.
    UIA::Rect getControlsBounds() const;
    // findControl, only for a label (switch) by type name and class.
    LabelControl* findLabelControl(int32_t id) const;
    SwitchControl* findSwitchControl(int32_t id) const;
    void setControlEnabled(int32_t id, bool enabled);
    void setControlVisible(int32_t id, bool visible);
    void moveAllControls(UIA::Point offset);

    // ---- focus, keyboard, capture, cursor, ticks ----
    virtual void setFocus(Control* control, bool on);
    virtual void setKeyboardControl(Control* control, bool on);
    virtual void setKeyboardControlDroppingFocus(Control* control, bool on);
    virtual void setCursor(Control* control, uint32_t cursorKind);
    virtual void resetCursor();
    // Drops the container's keyboard control when it is one of this form's.
    void clearOwnKeyboardControl();
    void captureMouse(Control* control);
    void releaseMouseCapture();
    Control* captureControl() const { return m_captureControl; }
    Control* hoverControl() const { return m_hoverControl; }
    Control* cursorControl() const { return m_cursorControl; }
    // Hiding drops the keyboard, the capture, the cursor and the hover (the
    // hover control hears that the pointer left, at 0, 0).
    virtual void setVisible(bool visible);
    bool isVisible() const { return m_visible; }
    // Duplicates allowed; removeTick removes the first match. A control
    // that leaves the form loses its subscriptions.
    // `whileHidden` false: the subscription is skipped while its control is
    // hidden, without the control being touched (a hidden host of a
    // sub-form has nothing to relay).
    void addTick(Control* control, int32_t id, int32_t period, bool whileHidden = true);
    void removeTick(Control* control, int32_t id);
    // Counts every subscription down; one at 0 gets event 2 with the tick
    // event and starts again at its period.
    void dispatchTick(void* tickEvent);
    size_t tickCount() const { return m_ticks.size(); }
    // Whether the form's own handling takes part in the tick (a subclass's
    // handleEvent may act on it), apart from the controls that subscribed.
    // A plain form does not: the tick reaches it only for its subscribers,
    // so a host need not relay a tick to it while it has none. Subclasses
    // whose handling never acts on the tick override it to say so.
    virtual bool hearsTicksItself() const;

    // ---- events ----
    // The routing described above; true when a control took the event.
    // 1301 and 1303 are never routed here (the drag-and-drop layer sends
    // them to the accepting control); 100001 ends the capture after the
    // capture control heard it; 100002 drops the keyboard focus and the
    // keyboard control.
    bool handleEvent(int32_t type, void* event) override;
    // Button, move and wheel: the capture control alone, or the enabled,
    // visible controls under the point from the top down until one takes
    // it, the upper one becoming the hover control. 1005: the hover control
    // hears it and is forgotten. Other pointer events: false.
    virtual bool dispatchMouseEvent(int32_t type, void* event);
    // From the top down, the enabled, visible controls under the point: a
    // tagged one whose tagAt there is 0 or more is answered with that tag;
    // an untagged one hosting forms answers with its container's tagged
    // control there. Null when none.
    virtual Control* findTaggedControlAt(int32_t x, int32_t y, int32_t& tag) const;
    // From the top down over all controls, descending into hosted
    // containers' visible forms; -1 finds nothing.
    virtual Control* findControlByTag(int32_t tag) const;

    // ---- coordinates (through the container; unchanged without one) ----
    virtual UIA::Point formToScreen(UIA::Point point) const;
    virtual UIA::Point formToClient(UIA::Point point) const;
    virtual UIA::Rect formRectToScreen(const UIA::Rect& rect) const;
    virtual UIA::Rect formRectToClient(const UIA::Rect& rect) const;

    // ---- dirty state ----
    // Whether what lies behind the form shows through its background.
    virtual bool isTransparent() const { return m_transparent; }
    virtual void invalidateAll()
    {
        m_wholeFormDirty = true;
        noteRepaintPending();
    }
    // A control of the form (or a form it hosts) asked for a repaint: the
    // next takeDirtyRects walks the controls, and so do the forms above it
    // (FormContainer::onFormNeedsRepaint). Without one since the last walk
    // that walk is skipped: a form at rest costs no visit of each control
    // per paint.
    void noteRepaintPending();
    // Counts the repaint requests of the form and its controls (every
    // noteRepaintPending): any change a widget shows asks for one, so a tick
    // that puts widgets right may leave them alone while the count and its
    // own inputs stand since its last pass (a change by another hand, such
    // as an accessor enabling a button, moves the count).
    uint32_t repaintNoteCount() const { return m_repaintNotes; }
    virtual void invalidateRegion(const GP::UpdateRegion& region);
    virtual void invalidateRect(const UIA::Rect& rect);
    // Whole form dirty: the form's rectangle (the controls are validated).
    // Otherwise the dirty region and the areas of the visible controls'
    // dirty masks. True when the region is not empty.
    virtual bool getRepaintRegion(GP::UpdateRegion& region);
    // As getRepaintRegion, into a list of separate rectangles (the form's
    // rectangle alone when the whole form is dirty); the list is replaced.
    // False when nothing needs repainting.
    bool takeDirtyRects(DirtyRectList& rects);
    virtual void validate();
    // Something that can change occlusion changed; a transparent form tells
    // its container, whose host repaints what shows through.
    void markLayerRegionsStale();
    bool layerRegionsStale() const { return m_layerRegionsStale; }
    bool wholeFormDirty() const { return m_wholeFormDirty; }
    // The rectangles invalidated on the form itself (not yet those of the
    // controls' dirty masks).
    const DirtyRectList& dirtyRegion() const { return m_dirtyRects; }
    // How painting skips what opaque controls cover: 0 not at all, 1 by the
    // union of the opaque controls, 2 by one cached region per layer. Mode 2
    // again marks the layer regions stale.
    void setRegionMode(int32_t mode);
    int32_t regionMode() const { return m_regionMode; }
    // The region mode of new forms (2 unless the application sets another).
    static void setDefaultRegionMode(int32_t mode);
    static int32_t defaultRegionMode();

    // ---- painting ----
    static constexpr int32_t kLayerRegions = 7;
    // The area the form covers completely, for its container: the whole
    // form unless it is transparent; then by region mode the opaque
    // controls (1), region 0 (2) or nothing (0). False when empty.
    virtual bool getOpaqueRegion(GP::UpdateRegion& region);
    // The background and the visible controls, each only inside the region
    // and not where opaque controls of higher layers will paint (mode 2).
    // The region is in form coordinates, as the picture's origin is.
    virtual bool paintTo(UIA::Picture& picture, const GP::UpdateRegion& region);
    // The same for a list of rectangles that do not overlap, one rectangle
    // at a time: the background, then the visible controls that meet it in
    // drawing order, each clipped to the rectangle (and, in mode 2, not
    // where opaque controls of higher layers paint). For forms that paint
    // with the form's own paintTo; one that overrides it is painted through
    // its paintTo.
    void paintRects(UIA::Picture& picture, const DirtyRectList& rects);
    // The background in every rectangle of the region that the opaque
    // controls do not cover wholly (modes 1 and 2).
    virtual void paintBackgroundRegion(UIA::Picture& picture, const GP::UpdateRegion& region);
    // The background panel drawn over the bounds, frame 0, inside the clip.
    virtual void paintBackground(UIA::Picture& picture, const UIA::Rect& bounds, const UIA::Rect& clip);
    // The union of the visible controls' opaque rectangles; false when none
    // contributed.
    bool unionOfOpaqueRects(GP::UpdateRegion& region) const;
    // Region k := the opaque rectangles of the visible controls of layers k
    // to 6.
    void updateLayerRegions();
    const GP::UpdateRegion& layerRegion(int32_t k) const { return m_layerRegions[size_t(k)]; }

protected:
    // Moves and stretches the controls by their anchors.
    virtual void onSizeChanged(Size oldSize);
    // A control that stopped being enabled or visible loses the capture,
    // the hover and the cursor.
    void forgetUnusableControl(Control* control);

private:
    // One running walk over the controls: where it goes on, and whether the
    // list changed under its current delivery. Walks nest (a handler may
    // start another); the form keeps them in a chain.
    struct Walk {
        Form& form;
        Walk* outer;
        Control* next = nullptr;
        bool changed = false;
        explicit Walk(Form& f) : form(f), outer(f.m_walks) { f.m_walks = this; }
        ~Walk() { form.m_walks = outer; }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;
    };
    // Visits the controls from the top down through the iteration guard
    // until `visit` answers true (then true).
    template <class Visit> bool walkDown(Visit&& visit);
    // The same, from below index `from`, within a running walk.
    template <class Visit> bool walkFrom(Walk& walk, size_t from, Visit& visit);
    // The same for a visit that answers false, without effect, for every
    // control whose rectangle does not hold the point: only the controls
    // the grid lists at the point are visited (all of them without a grid).
    template <class Visit> bool walkDownAt(UIA::Point point, Visit&& visit);

    // The hit-test grid (see the opening comment).
    struct HitGrid {
        bool stale = true;
        bool usable = false;
        GP::RegionRect area;
        int64_t cellWidth = 1, cellHeight = 1;
        uint32_t columns = 0, rows = 0;
        std::vector<uint32_t> starts; // per cell, into items; one more at the end
        std::vector<uint32_t> items;  // control indices, ascending per cell
    };
    static constexpr uint32_t kMaxGridEntries = 1u << 18;
    // Rebuilds a stale grid; answers whether it can be used.
    bool hitGridReady() const;
    void rebuildHitGrid() const;
    // The cell holding the point; false outside the grid.
    bool hitCell(UIA::Point point, uint32_t& cell) const;
    void markHitGridStale() { m_hitGrid.stale = true; }
    // Calls visit(index) for the controls whose rectangle meets the
    // rectangle (a superset from the grid), in ascending index order.
    template <class Visit> void forControlsMeeting(const GP::RegionRect& rect, Visit&& visit) const;
    // The list changed; a control that left is forgotten by every walk.
    void noteListChanged(const Control* leaving);
    // Sends 1004 or 1005 with the position and modifiers of the event.
    static void sendCrossing(Control* control, int32_t type, int32_t sourceType, const void* source);
    int32_t indexOf(const Control* control) const;

    struct Tick {
        Control* control;
        int32_t id;
        int32_t period;
        int32_t countdown;
        bool whileHidden = true;
        bool hidden = false; // the control's, kept by controlVisibilityChanged
    };

    void insertByLayer(std::unique_ptr<Control> control);
    // Out of the list; `leaving`: it leaves the form (not only moved).
    std::unique_ptr<Control> takeOut(Control* control, bool leaving);
    // The marks a leaving control must not keep.
    void releaseMarks(Control* control);
    bool computeTransparency() const;
    // Marks the control's subscriptions removed (erased at once outside a
    // tick pass).
    void removeTicksOf(Control* control);
    void eraseRemovedTicks();

    bool m_resourcesAttached = false;
    int32_t m_resourceId = -1;
    GP::String m_tooltip;
    Size m_size{kDefaultWidth, kDefaultHeight};
    Size m_minimumSize;
    Size m_defaultSize;
    DETAIL::PanelItem m_background;
    bool m_visible = false;
    bool m_resizable = false;
    bool m_transparent = false;
    ResourceManager* m_resourceManager = nullptr;
    FormContainer* m_container = nullptr;
    std::vector<std::unique_ptr<Control>> m_controls;
    Control* m_captureControl = nullptr;
    Control* m_hoverControl = nullptr;
    Control* m_hoverCandidate = nullptr;
    Control* m_cursorControl = nullptr;
    int32_t m_regionMode;
    bool m_layerRegionsStale = true;
    bool m_wholeFormDirty = true;
    // Some control may hold a dirty mask or a hosted form a dirty area
    // (noteRepaintPending); false right after a walk of every control.
    bool m_repaintPending = true;
    uint32_t m_repaintNotes = 0;
    DirtyRectList m_dirtyRects;
    // Scratch of takeDirtyRects' callers inside the form.
    DirtyRectList m_takenRects;
    mutable HitGrid m_hitGrid;
    mutable std::vector<uint32_t> m_meeting;
    std::vector<Tick> m_ticks;
    bool m_dispatchingTicks = false;
    // The resting window's walk that last reached the subscriptions (0:
    // none): the next one catches their countdowns up on the ticks rested
    // between the two.
    uint64_t m_lastWalk = 0;
    bool m_listChanged = false;
    Walk* m_walks = nullptr;
    std::array<GP::UpdateRegion, kLayerRegions> m_layerRegions;
};

} // namespace Hcy::TKL
