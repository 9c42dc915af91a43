/*
 * Offers key and character events to the dialog's callback before the toolkit sees them, and loads
 * the scope panel. An event the callback declines, or one that arrives while the process-wide
 * switch is off, goes on to the base form.
 */
#include "Base/GUI/Panels/SmallForms.h"

#include "libs/uia/Events.h"

#include <atomic>

namespace {
std::atomic<bool> g_dialogKeys{true};

// The key part, sign-extended from its 17 bits.
int32_t keyPart(uint32_t keyCode)
{
    // Bit 16 is the sign: 0x1FFFF gives 131071 - 131072 = -1, while 5 stays 5.
    const int32_t part = int32_t(keyCode & Hcy::UIA::KeyCodeKeyMask);
    return (part & 0x10000) ? part - 0x20000 : part;
}
} // namespace

void FormKeyboard::setDialogKeysEnabled(bool on) { g_dialogKeys.store(on, std::memory_order_relaxed); }

bool FormKeyboard::dialogKeysEnabled() { return g_dialogKeys.load(std::memory_order_relaxed); }

bool FormKeyboard::handleEvent(int32_t type, void* event)
{
    if (m_callback && event && dialogKeysEnabled()) {
        if (type == Hcy::UIA::EventKeyDown) {
            const uint32_t code = static_cast<const Hcy::UIA::KeyEvent*>(event)->keyCode;
            bool taken = false;
            switch (keyPart(code)) {
            case kEscape: taken = m_callback->onEscape(); break;
            // Shift is tested on the whole code, since keyPart drops bit 28.
            case kTab: taken = m_callback->onTab((code & kShiftBit) != 0); break;
            case kReturn: taken = m_callback->onReturn(); break;
            default: break;
            }
            if (taken) return true;
        } else if (type == Hcy::UIA::EventChar) {
            if (m_callback->onCharacter(static_cast<const char16_t*>(event))) return true;
        }
    }
    return TooltipFormBase::handleEvent(type, event);
}

ScopeDisplayForm::ScopeDisplayForm(PanelEngine* engine) : PanelFormBase(engine)
{
    loadPanel(kResource);
    finishConstruction();
}
