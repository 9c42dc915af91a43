#pragma once
// The base of every widget of a form: a rectangle inside one form with an
// id, a drawing layer, flags, a tooltip and a list of listeners.
//
// A control receives events from its form (dispatchEvent), paints itself
// into the form's picture when the form asks (paintRegion), keeps a dirty
// mask the form collects when it repaints (invalidate only ORs bits, so any
// number of changes between two paints cost one repaint) and tells its
// listeners what happened to it (notifyListeners): a mouse event, a new
// value, a slider step. A listener that returns true has consumed the event,
// and the widget then skips its own reaction where it has one.
//
// Its type name is the name the control factory made it under ("Label",
// "Switch", "switch.dll", ...); its sub-type name the more specific name of
// the form entry it was read from. Ids below 0 mark controls made at run
// time, which the form writer leaves out.
//
// Everything a control needs of the window, the pictures and the fonts it
// reaches through its form: between setForm and detachFromForm it may
// acquire pictures and fonts from the form's managers. The operations that
// act through the form do nothing (false, 0, null) while it has none. The
// form owns its controls and deletes them.
//
// Common control record (little-endian, inside form resources):
//   u32 version        6 or 7 written; 1 to 7 read; above 7 is fatal
//   versions 6, 7:     i32 left, top, right, bottom; u8 transparent;
//                      u32 anchor word; u32 layer; version 7: u32 byte
//                      count and the UTF-8 tooltip
//   versions 1 to 5:   a one-byte-counted string (dropped); from version 2
//                      a u32 (dropped); from version 3 a u32 whose non-zero
//                      value makes the control transparent; versions 1 to 3
//                      one more u32 (dropped); version 5 the anchor word.
//                      No rectangle and no layer: the constructor's stay.
//
// A widget made by hand under a type name (the widget kit's constructor,
// used where the engine's handlers drive a widget outside any form) starts
// enabled and visible; a control made by the factory starts neither until a
// form adds it. Enabling, disabling and hiding count as repaint requests
// (takeRepaintRequests) as invalidations do.
//
// GUI thread only.

#include "libs/gp/String.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Hcy::GP {
class Stream;
class UpdateRegion;
} // namespace Hcy::GP

namespace Hcy::UIA {
class Picture;
}

namespace Hcy::TKL {

class Form;
class FormContainer;

namespace DETAIL {
class PanelItem;
class TextItem;
class TextPanelItem;
} // namespace DETAIL

class ControlListener {
public:
    virtual ~ControlListener() = default;
    // True when the listener consumed the event.
    virtual bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) = 0;
};

class Control : public UIA::EventTarget {
public:
    // The anchor word: bits 0-3 how the control follows a change of its
    // form's width, bits 4 and up how it follows a change of the height.
    enum Anchor : uint32_t {
        AnchorNone = 0,
        AnchorStretch = 1, // the right (bottom) edge moves with the form's
        AnchorFollow = 2,  // both edges move with the form's right (bottom)
        AnchorCentre = 3,  // both edges keep the control centred
    };
    static constexpr uint32_t kMaxLayer = 7;
    // Where setLayer puts a layer above kMaxLayer: below the layer kept for
    // what must lie above everything else.
    static constexpr uint32_t kClampedLayer = 6;
    static constexpr uint32_t kDefaultLayer = 3;
    static constexpr uint32_t kWholeControl = 0xFFFF;
    // The newest common record; recordVersionFor gives the version written
    // for a resource-writing version (Init_TKL.h): 6 for 0x3000000 and
    // 0x3000004, else 7.
    static constexpr uint32_t kRecordVersion = 7;
    static uint32_t recordVersionFor(uint32_t writingVersion);

    Control() = default;
    explicit Control(std::string typeName, int32_t key = 0)
        : m_typeName(std::move(typeName)), m_id(key), m_enabled(true), m_visible(true)
    {
    }
    // Frees the listener list, tooltip and names; the form is not told.
    ~Control() override = default;
    // A copy is a new widget: same properties, no listeners (they listen to
    // the original), no form, no focus, no open touch.
    Control(const Control& other);
    Control& operator=(const Control&) = delete;

    // ---- identity ----
    const std::string& typeName() const { return m_typeName; }
    // The factory names what it makes.
    void setTypeName(std::string name) { m_typeName = std::move(name); }
    const std::string& subTypeName() const { return m_subTypeName; }
    void setSubTypeName(std::string name) { m_subTypeName = std::move(name); }
    int32_t key() const { return m_id; }
    int32_t getId() const { return m_id; }
    virtual void setId(int32_t id) { m_id = id; }

    // ---- events ----
    // A left press or double click asks the form for the keyboard focus (a
    // control that is not focusable takes it from whoever had it) and is not
    // consumed; the end of the keyboard control calls keyboardControlLost;
    // a tooltip request is answered with the tooltip; a focus move sets or
    // clears the focus flag of a focusable control.
    bool handleEvent(int32_t type, void* event) override;

    // ---- layer and geometry ----
    uint32_t layer() const { return m_layer; }
    // Above kMaxLayer becomes kClampedLayer. A change re-sorts the control
    // in its form.
    virtual void setLayer(uint32_t layer);
    // Above the other controls of its layer.
    virtual void bringToFront();
    const UIA::Rect& getRect() const { return m_rect; }
    // In a form, the old area the new one does not cover is repainted; the
    // control is marked dirty in any case.
    virtual void setRect(const UIA::Rect& rect);
    virtual bool isTransparent() const { return m_transparent; }
    // The record's flag; a class may answer isTransparent otherwise.
    void setTransparent(bool transparent) { m_transparent = transparent; }
    // False when transparent; otherwise the region becomes the rectangle.
    virtual bool getOpaqueRect(GP::UpdateRegion& region) const;
    uint32_t anchor() const { return m_anchor; }
    void setAnchor(uint32_t anchor) { m_anchor = anchor; }

    // ---- state ----
    // Enabled and visible repaint when they change and tell the form.
    virtual void setEnabled(bool on);
    virtual void setVisible(bool on);
    bool isEnabled() const { return m_enabled; }
    bool isVisible() const { return m_visible; }
    bool isFocusable() const { return m_focusable; }
    bool hasFocus() const { return m_hasFocus; }
    const GP::String& tooltip() const { return m_tooltip; }
    void setTooltip(const GP::String& text) { m_tooltip = text; }

    // ---- tag: a value a control may carry (none: -1) and an object with it
    virtual bool hasTag() const { return getTag(nullptr) >= 0; }
    // -1 when an item is given, else the tag.
    virtual int32_t getTag(const void* item) const { return item ? -1 : m_tag; }
    virtual int32_t tagAt(int32_t x, int32_t y) const;
    virtual bool hasTagValue(int32_t value) const;
    // -1 also drops a marker and repaints.
    virtual void setTag(int32_t value);
    virtual void setTagMarker(void* object);
    virtual void* getTagMarker() const { return m_tagMarker; }

    // ---- painting ----
    // ORs the mask into the dirty mask; 0 stands for kWholeControl.
    virtual void invalidate(uint32_t mask = 0);
    // With a mask: the region becomes the rectangle (true). 0: false.
    virtual bool getRepaintRegion(GP::UpdateRegion& region, uint32_t mask) const;
    virtual void validate() { m_dirtyMask = 0; }
    uint32_t dirtyMask() const { return m_dirtyMask; }
    // The form collects the dirty mask with this.
    uint32_t takeDirtyMask();
    // Draws the control in form coordinates; the caller has clipped the
    // picture. The base draws nothing.
    virtual void paint(UIA::Picture& picture);
    // paint once per rectangle of the region, clipped to it (within the
    // picture's own clip), then the overlay where the control has a tag.
    virtual bool paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region);
    // The overlay painter once per rectangle of the region.
    virtual void paintOverlayRegion(UIA::Picture& picture, const GP::UpdateRegion& region);
    // Repaint requests (invalidations, hiding, enabling) since the last
    // call; the widget kit's handlers count them.
    uint32_t takeRepaintRequests();
    uint32_t repaintRequests() const { return m_repaintRequests; }

    // ---- the form ----
    Form* form() const { return m_form; }
    // Stores the form; classes resolve their pictures and fonts here.
    virtual void setForm(Form* form);
    // Forgets the form; classes release their pictures and fonts here.
    virtual void detachFromForm();
    // The form moved to another container; hosts of forms pass it on.
    virtual void containerChanged();
    // The control stopped being the keyboard control (event 100002).
    virtual void keyboardControlLost();
    // The container of the forms a control hosts; null for plain controls.
    virtual FormContainer* getHostedContainer() const { return nullptr; }

    // ---- listeners (not owned; one added twice hears everything twice) ----
    virtual void addListener(ControlListener* listener);
    // Removes the first entry that is this listener.
    virtual void removeListener(ControlListener* listener);
    size_t listenerCount() const { return m_listeners.size(); }
    // Every listener in the order added, with the control's id; the answers
    // ORed. With stopAtFirst, returns at the first true.
    virtual bool notifyListeners(int32_t eventType, void* event, bool stopAtFirst = false);
    // Every listener is asked with a TooltipQuestion (first, second, this
    // control); the answers ORed.
    virtual bool queryListenersForTooltip(void* first, void* second);

    // ---- records ----
    // The common control record; classes read and write their part after
    // it and fail when the base fails. True when the stream is good after it.
    // A version above 7 ends the process ("Invalid Control resource
    // version!"). Versions 6 and 7 apply the rectangle with setRect and
    // store the layer as it is (not clamped).
    virtual bool read(GP::Stream& stream);
    virtual bool write(GP::Stream& stream) const;

    // ---- through the form ----
    // Focusable controls in a form only: stores the flag, repaints and
    // tells the listeners (100002 with a FocusEvent), also when the flag
    // was already set.
    void setHasFocus(bool focused);
    bool captureMouse();
    bool hasMouseCapture() const;
    bool releaseMouseCapture();
    void setCursor(uint32_t cursorKind);
    void resetCursor();
    // Takes the keyboard focus and then the keyboard: keyboard events come
    // here first until endEdit.
    void beginEdit();
    void endEdit();
    // The form's tick subscriptions: event 2 every period + 1 ticks.
    void addTick(int32_t id, int32_t period, bool whileHidden = true);
    void removeTick(int32_t id);
    // Whether the control's ticks still change something on their own (a
    // countdown, a blink, a repeat): asked after each tick of a subscribed
    // control, also between its fires. While true the window walks every
    // tick; false lets it rest (TickRest.h) once nothing else moves. True
    // unless a control knows better.
    virtual bool wantsTicks() const { return true; }
    // Form to screen, form to window client, window client to form.
    UIA::Point toScreen(UIA::Point point) const;
    UIA::Rect rectToClient(const UIA::Rect& rect) const;
    UIA::Point clientToForm(UIA::Point point) const;
    // Pictures and fonts from the form's managers. Null without a form.
    UIA::Picture* acquirePicture(uint32_t id);
    void releasePicture(uint32_t id);
    bool resolvePanel(DETAIL::PanelItem& panel);
    bool resolveTextItem(DETAIL::TextItem& text);
    bool resolveTextPanel(DETAIL::TextPanelItem& textPanel);
    void releasePanel(DETAIL::PanelItem& panel);
    void releaseTextItem(DETAIL::TextItem& text);
    void releaseTextPanel(DETAIL::TextPanelItem& textPanel);
    // Points the reference at another id, resolved at once with a form;
    // without one the id is kept for later. True when the look changed.
    bool setPanelPicture(DETAIL::PanelItem& panel, uint32_t id);
    bool setTextFont(DETAIL::TextItem& text, uint32_t id);

    // ---- touches (in a form): nested interactions, told once at the
    // outermost level
    void beginTouch(int32_t sourceType, const void* input);
    void endTouch(int32_t sourceType, const void* input);
    // Ends an open touch at any depth.
    void cancelTouch(int32_t sourceType, const void* input);
    int32_t touchDepth() const { return m_touchDepth; }

    // The process-wide painter of tagged controls' overlays (none by
    // default; the toolkit installs none).
    using OverlayPainter = void (*)(UIA::Picture& picture, Control& control);
    static void setOverlayPainter(OverlayPainter painter);
    static OverlayPainter overlayPainter();

protected:
    void setFocusable(bool focusable) { m_focusable = focusable; }
    // Stores value in field; a change asks for a repaint when `repaint`.
    template <typename T> void update(T& field, const T& value, bool repaint = true)
    {
        if (field == value) return;
        field = value;
        if (repaint) invalidate();
    }

private:
    std::string m_typeName;
    std::string m_subTypeName;
    UIA::Rect m_rect;
    int32_t m_id = 0;
    GP::String m_tooltip;
    uint32_t m_layer = kDefaultLayer;
    bool m_transparent = true;
    uint32_t m_anchor = AnchorNone;
    bool m_focusable = false;
    bool m_hasFocus = false;
    uint32_t m_dirtyMask = 0;
    bool m_enabled = false;
    bool m_visible = false;
    int32_t m_tag = -1;
    void* m_tagMarker = nullptr;
    int32_t m_touchDepth = 0;
    Form* m_form = nullptr;
    std::vector<ControlListener*> m_listeners;
    uint32_t m_repaintRequests = 0;
};

} // namespace Hcy::TKL
