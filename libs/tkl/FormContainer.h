#pragma once
// The place forms live in. A form is no window: its container gives it a
// rectangle in the container's coordinates, shows and hides it, routes
// pointer, keyboard, drag and tick events to it, and takes its requests
// (focus, keyboard, capture, cursor, coordinates) further up. The form
// manager of a window is a container, and so is every sub-form control that
// hosts forms inside a control of another form: containers form a chain
// from the innermost form up to the window (the owner is the next one up).
//
// This class holds the table of up to kMaxForms forms with their rectangles
// (in insertion order: hit testing, key dispatch and painting go by it),
// placement and visibility, the capture and hover forms and the routing of
// events. What needs the window or the outer form (the five requests about
// controls, the window conversions) the host implements; a few operations
// are passed to the owner (the keyboard control, the window and its
// resource manager).
//
// Layout: every operation that changes the forms' places or sizes ends in
// formsChanged, the hook hosts override to lay their forms out and repaint;
// showForm, switchForms and resizeForm raise the layout suspension while
// they work, so a host can skip the layouts in between. The base repaints
// every form wholly (resetFormLayout).
//
// Ticks: the host holds one subscription of the timer service
// (EventTarget::startTimer) and delivers each tick with dispatchEvent (type
// 2); the container hands it to the visible forms, which count their
// controls' subscriptions down. A tick arriving while one is being handed
// out is dropped.
//
// Ownership: forms are borrowed unless setOwnsForms(true) (stacked pages of
// a dialog), in which case removing a form deletes it. A form that leaves
// the table (removed, forgotten, or the container destroyed) forgets the
// container, so it never calls a container that is gone.
//
// Points and rectangles a form hands over are in form coordinates; the
// window conversions answer screen coordinates (toWindow...) or take and
// give window client coordinates (fromWindow... is the window client
// position of a form point).
//
// GUI thread only. An exception from a form's handler leaves every counter
// and every moved event position as it was before the delivery and
// propagates.

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Geometry.h"

#include <array>
#include <cstdint>

namespace Hcy::TKL {

class Control;
class Form;
class Frame;
class ResourceManager;

class FormContainer : public UIA::EventTarget {
public:
    static constexpr uint32_t kMaxForms = 128;

    // Options of findControlAt.
    enum FindOptions : uint32_t {
        FindEnabledOnly = 1, // only enabled controls
        FindTagged = 2,      // only tagged controls; the tag at the point is handed back
    };

    struct Slot {
        Form* form = nullptr;
        UIA::Rect rect;
    };

    FormContainer() = default;
    // Empties the table; forms owned are deleted.
    ~FormContainer() override;
    FormContainer(const FormContainer&) = delete;
    FormContainer& operator=(const FormContainer&) = delete;

    // ---- the chain ----
    virtual void setOwner(FormContainer* owner) { m_owner = owner; }
    FormContainer* owner() const { return m_owner; }
    // The window that ends the chain: the owner's, null without one.
    virtual Frame* getWindow() const;
    // The resource manager of that window: the owner's, null without one.
    // Forms added without a resource manager get it.
    virtual ResourceManager* getResourceManager() const;

    // ---- the table ----
    // The form is given the window's resource manager when it has none,
    // takes the next slot with the rectangle, and is told its container,
    // size and visibility; then updateFormSize and formsChanged. Returns
    // the count. A form beyond kMaxForms is refused: nothing changes (the
    // count stays) and the refusal is logged.
    virtual uint32_t addForm(Form* form, int32_t left, int32_t top, int32_t right, int32_t bottom, bool visible);
    // Below the visible forms (x 0, y the largest bottom among them), at the
    // form's own size: appended forms stack downwards.
    virtual uint32_t appendForm(Form* form, bool visible);
    // Gives the form the window's resource manager when it has none, lets it
    // load the form resource, then adds or appends it.
    virtual uint32_t loadAndAddForm(Form* form, int32_t resourceId, int32_t left, int32_t top, int32_t right,
                                    int32_t bottom, bool visible);
    virtual uint32_t loadAndAppendForm(Form* form, int32_t resourceId, bool visible);
    // A visible form is hidden first (showForm); the capture and hover are
    // dropped when it held them; its slot goes and the later slots move up.
    // The form gives up its marks and background picture, forgets the
    // container and, when owned, is deleted.
    virtual void removeForm(Form* form);
    // Every form leaves; owned ones are deleted, others only forgotten.
    virtual void removeAllForms();
    void setOwnsForms(bool owns) { m_ownsForms = owns; }
    bool ownsForms() const { return m_ownsForms; }
    uint32_t formCount() const { return m_count; }
    // Null beyond the count.
    Form* getForm(uint32_t index) const { return index < m_count ? m_slots[index].form : nullptr; }
    // The slot's rectangle; empty for a form not in the table.
    UIA::Rect formRect(const Form* form) const;
    // The first visible form in table order whose non-empty rectangle
    // holds the point.
    Form* findFormAt(UIA::Point point) const;
    // The largest right and bottom of the visible forms' rectangles.
    UIA::Size getExtent() const;

    // A form of the container got a tick subscription (Form::addTick). The
    // base does nothing: it hears every tick anyway.
    virtual void formTickAdded(Form*) {}

    // ---- layout ----
    // The hook of hosts: lay the forms out again after `form` (null: any
    // number of them) changed. The base repaints every form wholly.
    virtual void formsChanged(Form* form);
    virtual void showForm(Form* form, bool visible);
    // Hides one form and shows the other in one layout.
    virtual void switchForms(Form* hide, Form* show);
    virtual void resizeForm(Form* form, int32_t width, int32_t height);
    // The slot keeps its size; its left-top corner becomes the point.
    void moveForm(Form* form, UIA::Point point);
    // The form's size may differ from its slot (a minimum size, a picture
    // background): the slot takes it over, then formsChanged.
    virtual void updateFormSize(Form* form);
    // Every hosted form is marked wholly dirty.
    virtual void resetFormLayout();
    // Above 0 while showForm, switchForms or resizeForm work.
    int32_t layoutSuspension() const { return m_layoutSuspension; }
    // Gives the form the window's resource manager when it has none.
    void setResourceManagerIfMissing(Form* form);

    // ---- requests of a hosted form about its controls (the host's) ----
    // The control was disabled or enabled.
    virtual void onControlDisabled(Control* control) = 0;
    // The control was hidden or shown.
    virtual void onControlHidden(Control* control) = 0;
    // Gives the keyboard focus to the control of the form (on), or takes it
    // from whichever control has it (off).
    virtual void setFocusControl(Control* control, Form* form, bool on) = 0;
    // Makes the control the keyboard control (it gets keyboard events
    // first), or ends that.
    virtual void setKeyboardControl(Control* control, bool on) = 0;
    // The same, dropping the keyboard focus as well.
    virtual void setKeyboardControlDroppingFocus(Control* control, bool on) = 0;
    // A transparent form's look behind its controls may have changed: a
    // host repaints what shows through. Nothing here.
    virtual void onTransparentFormChanged() {}
    // A form of this container asked for a repaint (Form::noteRepaintPending):
    // a host passes it on to the form it sits in. Nothing here: a window's
    // forms are asked on every paint.
    virtual void onFormNeedsRepaint(Form*) {}

    // ---- capture, cursor, keyboard control ----
    // The same form again: false. Otherwise the current capture ends and
    // the form gets every pointer event from now on (true).
    virtual bool setCaptureForm(Form* form);
    // Without a capture false; otherwise the capture form is forgotten and
    // releases the capture of its controls (true).
    virtual bool releaseCaptureForm();
    // Records the cursor kind a form asked for; hosts show it.
    virtual void setCursor(Form* form, uint32_t cursorKind);
    // Clears the record; hosts restore the default cursor.
    virtual void resetCursor();
    // The owner's; nothing (null) without one.
    virtual void clearKeyboardControl();
    virtual Control* getKeyboardControl() const;
    Form* captureForm() const { return m_captureForm; }
    Form* hoverForm() const { return m_hoverForm; }
    uint32_t cursorKind() const { return m_cursorKind; }

    // ---- coordinates ----
    // Form to container: plus the slot's left-top corner; container to
    // form: minus it. A form not in the table: unchanged.
    virtual UIA::Rect toContainerRect(const Form* form, const UIA::Rect& rect) const;
    virtual UIA::Point toContainerPoint(const Form* form, UIA::Point point) const;
    virtual UIA::Point fromContainerPoint(const Form* form, UIA::Point point) const;
    // Carried up to the window by the host.
    virtual UIA::Rect toWindowRect(const Form* form, const UIA::Rect& rect) const = 0;
    virtual UIA::Rect fromWindowRect(const Form* form, const UIA::Rect& rect) const = 0;
    virtual UIA::Point toWindowPoint(const Form* form, UIA::Point point) const = 0;
    virtual UIA::Point fromWindowPoint(const Form* form, UIA::Point point) const = 0;

    // ---- finding controls ----
    // The form under the point answers in its own coordinates: with
    // FindTagged its tagged control there (the tag into *tag), else its
    // top-most visible (enabled, with FindEnabledOnly) control.
    virtual Control* findControlAt(int32_t x, int32_t y, uint32_t options, int32_t* tag = nullptr) const;
    // The visible forms in table order, until one has a control of the tag.
    virtual Control* findControlByTag(int32_t tag) const;

    // ---- events ----
    // By the event's class: ticks to broadcastTick; pointer events to
    // handleMouse; keyboard and command events to the visible forms until
    // one takes them; drag over and drop (1300, 1301) to the form under the
    // point; a lost capture (100001) to every visible form, then the capture
    // ends; a tooltip request (100003) to the hover form; anything else to
    // every visible form, the answers ORed.
    bool handleEvent(int32_t type, void* event) override;
    // The capture form, else the form under the point, gets the event in
    // its coordinates. A move updates the hover form (leave 1005 to the old
    // one, enter 1004 to the new one); the pointer leaving the container
    // (1005) leaves the hover form.
    virtual bool handleMouse(int32_t type, void* event);
    // A tick (type 2) to every visible form; dropped while one is handed out.
    virtual void broadcastTick(void* tickEvent);
    // The visible forms in table order, each in its own coordinates as the
    // event is (no position is moved); with stopAtFirst until one takes it.
    // A form may add or remove forms from its handler.
    bool dispatchToForms(int32_t type, void* event, bool stopAtFirst);
    int32_t tickDepth() const { return m_tickDepth; }

protected:
    // Raises the layout suspension for its lifetime.
    class LayoutSuspension {
    public:
        explicit LayoutSuspension(FormContainer& container) : m_container(container) { ++m_container.m_layoutSuspension; }
        ~LayoutSuspension() { --m_container.m_layoutSuspension; }
        LayoutSuspension(const LayoutSuspension&) = delete;
        LayoutSuspension& operator=(const LayoutSuspension&) = delete;

    private:
        FormContainer& m_container;
    };

    // The slot index of the form; -1 when it is not in the table.
    int32_t indexOf(const Form* form) const;

private:
    // Sends the event to the form with the position moved into the form's
    // coordinates.
    bool deliverAt(Form* form, int32_t type, void* event);
    // Tells the form that the pointer entered or left it.
    void sendCrossing(Form* form, int32_t type, int32_t sourceType, const void* source);
    // Forms leaving the table: forgotten by the container and, when owned,
    // deleted.
    void release(Form* form);

    FormContainer* m_owner = nullptr;
    std::array<Slot, kMaxForms> m_slots{};
    uint32_t m_count = 0;
    bool m_ownsForms = false;
    int32_t m_tickDepth = 0;
    int32_t m_layoutSuspension = 0;
    Form* m_captureForm = nullptr;
    Form* m_hoverForm = nullptr;
    uint32_t m_cursorKind = 0;
};

} // namespace Hcy::TKL
