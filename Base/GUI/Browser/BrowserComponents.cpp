/*
 * Connects the browser's two button columns to what they act on. The list column binds its buttons
 * to engine controls through accessors, and enables them from the selection and capabilities of
 * the track list it follows. It listens to that track list only while it is the active column;
 * attach keeps the registration in step with both conditions. The track-edit column listens to its
 * buttons directly and calls the editor it was given.
 */
#include "Base/GUI/Browser/BrowserComponents.h"

#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/SwitchControlEx.h"

// The control table is taken from the context once, here, so a null context clears both.
void BrowserComponentBase::setContext(BrowserEngine* context, BrowserFormBase* owner)
{
    m_context = context;
    m_controls = context ? context->browserControls() : nullptr;
    m_owner = owner;
}

// ---- the list's buttons ---------------------------------------------------------------------

BrowserControlsList::~BrowserControlsList()
{
    // Off the track list before the bindings and the list go.
    setListControl(nullptr);
    m_accessors.clear(false);
    m_list = nullptr;
}

void BrowserControlsList::bindControls()
{
    static constexpr int32_t kBound[][2] = {{Edit, kListEdit},
                                            {Analyze, kListAnalyze},
                                            {Delete, kListDelete},
                                            {Save, kSaveCollection},
                                            {Current, kJumpToCurrentTrack}};
    // A missing widget or engine control just leaves that button unbound. ::Control is the
    // engine's control, Hcy::TKL::Control the widget.
    for (const auto& [key, command] : kBound) {
        Hcy::TKL::Control* widget = findControl(key);
        if (!widget) continue;
        if (auto* button = dynamic_cast<Hcy::TKL::SwitchControlEx*>(widget)) button->setIconMode(2);
        ::Control* control = controls() ? controls()->control(command) : nullptr;
        if (control) m_accessors.addAccessor(control, 5, 0, 0, widget);
    }
    // The spare buttons of the column stay out of sight.
    for (int32_t key : {13, 15, 14, 18})
        if (Hcy::TKL::Control* widget = findControl(key)) widget->setVisible(false);
    for (int32_t key : {17, 16, 19})
        if (Hcy::TKL::Control* widget = findControl(key)) {
            widget->setEnabled(false);
            widget->setVisible(false);
        }
}

void BrowserControlsList::attach(SorvaneListControl* control, bool on)
{
    // Moves the column's registration with the track list: off the old one
    // when it was registered there, onto the new one when it is to be.
    const bool registeredBefore = m_active;
    // The column is registered exactly when it is active and has a track list. Switching from A to
    // B while active removes it from A and adds it to B; activating it on an unchanged A only adds
    // it. The old track list is still called here, so it must be detached before it is destroyed.
    const bool registeredAfter = on;
    if (registeredBefore && m_listControl && (control != m_listControl || !registeredAfter))
        m_listControl->removeListener(static_cast<SorvaneListControlSink*>(this));
    const bool changed = control != m_listControl;
    m_listControl = control;
    // Read afresh on each attach, because list changes are not heard while the column is inactive.
    m_list = control ? control->list() : nullptr;
    if (m_listControl && registeredAfter && (changed || !registeredBefore))
        m_listControl->addListener(static_cast<SorvaneListControlSink*>(this));
    m_active = on;
    if (m_active) updateButtons();
}

void BrowserControlsList::setListControl(SorvaneListControl* control)
{
    if (control == m_listControl) return;
    attach(control, m_active);
}

void BrowserControlsList::setActive(bool on)
{
    if (on == m_active) return;
    attach(m_listControl, on);
}

void BrowserControlsList::onListChanged(SorvaneListControl* control, const SmartPtr<ContentList>& list)
{
    (void)control;
    m_list = list;
    updateButtons();
}

void BrowserControlsList::onListSelectionChanged(const Hcy::GP::String& path)
{
    // Selection news can concern another list, so the path has to match the shown one.
    if (!m_active || !m_list || m_list->getPath() != path) return;
    updateButtons();
}

void BrowserControlsList::updateButtons()
{
    // Without a list the buttons keep their last enabled state.
    if (!m_list) return;
    const bool hasSelection = m_list->firstSelected() >= 0;
    const uint32_t capabilities = m_listControl ? m_listControl->capabilities() : 0;
    auto enable = [this](int32_t key, bool on) {
        if (Hcy::TKL::Control* widget = findControl(key)) widget->setEnabled(on);
    };
    // Edit needs the editable bit set, while Delete needs the read-only bit clear. With
    // capabilities 0 and a selection, Delete is enabled and Edit is not; with 6 it is the reverse
    // of that.
    enable(Edit, hasSelection && (capabilities & kEditable) != 0);
    enable(Analyze, hasSelection);
    enable(Delete, hasSelection && (capabilities & kReadOnly) == 0);
    enable(Save, true);
    enable(Current, true);
}

bool BrowserControlsList::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    return m_accessors.onControlEvent(widgetKey, eventType, event);
}

// ---- the track editor's buttons -------------------------------------------------------------

void BrowserControlsTrackEdit::bindControls()
{
    for (int32_t key : {Apply, Ok, Cancel, Restore}) {
        Hcy::TKL::Control* widget = findControl(key);
        if (!widget) continue;
        if (auto* button = dynamic_cast<Hcy::TKL::SwitchControlEx*>(widget)) button->setIconMode(2);
        // These buttons have no engine command, so the column itself receives their events.
        widget->addListener(this);
    }
}

bool BrowserControlsTrackEdit::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    (void)event;
    // Until an editor is set, presses are swallowed: they count as handled but do nothing.
    if (eventType != Hcy::TKL::EventValueChanged || !m_editor) return true;
    switch (widgetKey) {
    case Restore:
        m_editor->restoreAttributes();
        break;
    case Apply:
        m_editor->applyChanges();
        break;
    case Ok:
        // Applied before leaving, while the editor is still open.
        m_editor->applyChanges();
        m_editor->leaveEditor();
        break;
    // Leaves without applying or restoring anything.
    case Cancel:
        m_editor->leaveEditor();
        break;
    default:
        break;
    }
    return true;
}
