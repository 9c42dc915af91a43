/*
 * Tracks one popup window with a created and a shown flag, so that repeated requests to show, hide
 * or destroy it cost nothing. The close box, the closing keys and the modal runs all hide it
 * through show, which a derived dialog can override. Activation and deactivation events feed the
 * modal depth shared with the modal dialogs, and this window adds at most one to it. Nothing can
 * be shown until create has succeeded.
 */
#include "Base/GUI/Dialogs/SorvaneModelessDialogBase.h"

#include "Base/Utils/Log.h"
#include "libs/tkl/FormManager.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyNames.h"
#include "libs/uia/WindowParams.h"

#include <string_view>

SorvaneModelessDialogBase::SorvaneModelessDialogBase() : Window(nullptr, nullptr, false)
{
    addDialogListener(this);
}

SorvaneModelessDialogBase::~SorvaneModelessDialogBase()
{
    removeDialogListener(this);
    // A window destroyed while active sends no deactivation once its
    // object is going: the phase it holds ends here.
    if (m_holdsPhase) {
        m_holdsPhase = false;
        endModalPhase();
    }
}

bool SorvaneModelessDialogBase::create(const DialogCreationRecord& record)
{
    Hcy::UIA::WindowParams params;
    Hcy::UIA::WindowBase* owner = dialogHost() ? dialogHost()->dialogOwnerWindow() : nullptr;
    if (owner) {
        params.setParent(owner);
        Hcy::UIA::Point corner;
        owner->getPosition(corner, true);
        params.setPosition(corner.x, corner.y);
    }
    if (Hcy::TKL::FormManager* manager = formManager()) {
        const Hcy::UIA::Size extent = manager->getExtent();
        params.setSize(extent.width, extent.height);
        // The extent measures the forms alone, so the size is marked as that of the client area.
        params.flags |= Hcy::UIA::WindowParamClientSize;
    }
    params.styleFlags = record.style;
    if (!record.title.empty()) params.setTitle(std::u16string_view(record.title));
    if (!makeWindow(params)) return false;
    m_created = true;
    m_shown = false;
    return true;
}

// The qualified name is needed because this class's own create hides the toolkit's.
bool SorvaneModelessDialogBase::makeWindow(const Hcy::UIA::WindowParams& params) { return PopupWindow::create(params); }

void SorvaneModelessDialogBase::showWindow(bool visible)
{
    setVisible(visible);
    if (visible) bringToTop();
}

void SorvaneModelessDialogBase::focusMainWindow()
{
    if (Hcy::UIA::WindowBase* main = dialogHost() ? dialogHost()->dialogOwnerWindow() : nullptr) main->setFocus();
}

bool SorvaneModelessDialogBase::destroy()
{
    if (m_created) {
        m_created = false;
        m_shown = false;
        close();
    }
    return true;
}

bool SorvaneModelessDialogBase::show(bool visible, bool)
{
    // The flag changes before the window does, so an event handler that asks for the same state
    // again finds nothing to do.
    if (m_created && m_shown != visible) {
        m_shown = visible;
        showWindow(visible);
    }
    return true;
}

void SorvaneModelessDialogBase::apply() { writeLog(kLogTrace, std::string_view(kApplyLogLine)); }

bool SorvaneModelessDialogBase::closeAndApply()
{
    // Applying comes first, while the window is still up; the focus moves even if the window was
    // hidden already.
    apply();
    show(false, false);
    focusMainWindow();
    return true;
}

bool SorvaneModelessDialogBase::closeWithoutApply()
{
    show(false, false);
    focusMainWindow();
    return true;
}

void SorvaneModelessDialogBase::onModalBegin(SorvaneDialogBase*)
{
    // The count rises even when hiding is off, which keeps begins and ends paired. With two nested
    // runs it goes 0, 1, 2, 1, 0: the window hides at the first step and returns at the last.
    if (m_modalNesting++ != 0 || !m_hideDuringModal) return;
    m_shownWhenModalBegan = m_shown;
    if (m_shown) show(false, true);
}

void SorvaneModelessDialogBase::onModalEnd(SorvaneDialogBase*)
{
    // A dialog constructed during a modal run hears an end without its begin; the count then stays
    // at 0. The restore relies on the remembered state, not on the switch, which may have changed
    // meanwhile.
    if (m_modalNesting <= 0 || --m_modalNesting != 0) return;
    if (m_shownWhenModalBegan) show(true, true);
    m_shownWhenModalBegan = false;
}

bool SorvaneModelessDialogBase::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case Hcy::UIA::EventWindowDestroyed:
        m_created = false;
        m_shown = false;
        // Destruction also gives back the phase, since a deactivation may not have come first.
        [[fallthrough]];
    case Hcy::UIA::EventWindowDeactivated:
        releaseMouse();
        if (m_holdsPhase) {
            m_holdsPhase = false;
            endModalPhase();
        }
        break;
    case Hcy::UIA::EventWindowActivated:
        // One phase per activation: the window system may report an
        // activation twice, or a deactivation without one.
        if (!m_holdsPhase) {
            m_holdsPhase = true;
            beginModalPhase();
        }
        break;
    case Hcy::UIA::EventQueryClose:
        // The close box hides; the window stays for the next show.
        if (event) *static_cast<bool*>(event) = false;
        show(false, false);
        focusMainWindow();
        return true;
    case Hcy::UIA::EventKeyDown:
    case Hcy::UIA::EventChar: {
        if (!event) break;
        // Asked for once, at the first key; a null answer is kept too, and the keys are then
        // handled below.
        if (!m_keyFormAsked) {
            m_keyFormAsked = true;
            m_keyForm = makeDialogKeyForm(this);
        }
        if (m_keyForm) {
            if (m_keyForm->handleEvent(type, event)) return true;
            // A key the form declines goes on to the window and skips the checks below, so
            // onReturn and onEscape are not tried a second time.
            break;
        }
        if (type == Hcy::UIA::EventKeyDown) {
            const uint32_t key = static_cast<const Hcy::UIA::KeyEvent*>(event)->keyCode & Hcy::UIA::KeyCodeKeyMask;
            if (key == Hcy::UIA::KeyEnter && onReturn()) return true;
            if (key == Hcy::UIA::KeyEscape && onEscape()) return true;
        }
        break;
    }
    default: break;
    }
    return Window::handleEvent(type, event);
}

// With the switch off this returns false, and the key stays available to the forms.
bool SorvaneModelessDialogBase::onReturn() { return m_applyOnReturn && closeAndApply(); }
bool SorvaneModelessDialogBase::onEscape() { return m_discardOnEscape && closeWithoutApply(); }
bool SorvaneModelessDialogBase::onTab(bool) { return false; }
bool SorvaneModelessDialogBase::onCharacter(const char16_t*) { return false; }
