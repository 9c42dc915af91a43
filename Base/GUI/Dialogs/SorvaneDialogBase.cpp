#include "Base/GUI/Dialogs/SorvaneDialogBase.h"

#include "libs/tkl/FormManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"

#include <algorithm>
#include <string_view>

namespace {

// Module-wide, GUI thread only.
struct DialogModuleState {
    DialogHost* host = nullptr;
    int32_t depth = 0;
    std::vector<SorvaneDialogBase*> stack;
    // Notified on the GUI thread only, so without a lock of its own.
    CallbackSink listeners{false};
};

DialogModuleState& state()
{
    static DialogModuleState s;
    return s;
}

} // namespace

void setDialogHost(DialogHost* host) { state().host = host; }
DialogHost* dialogHost() { return state().host; }

void addDialogListener(SorvaneDialogBaseSink* sink) { state().listeners.addSink(sink); }
void removeDialogListener(SorvaneDialogBaseSink* sink) { state().listeners.removeSink(sink); }

int32_t modalDepth() { return state().depth; }

void beginModalPhase()
{
    DialogModuleState& s = state();
    // Switched off at every begin: a phase that begins while the mappings
    // are off already changes nothing, and the first one must not miss.
    if (s.depth++ == 0 && s.host) s.host->setDeviceIOActive(false);
}

void endModalPhase()
{
    DialogModuleState& s = state();
    if (s.depth <= 0) return;
    if (--s.depth == 0 && s.host) s.host->setDeviceIOActive(true);
}

void PostponeQuit::onQuitRequest(bool& proceed)
{
    // A pass that still reaches the guard after its dialog has returned
    // (the removal is queued while the list is being notified) must not
    // hold back a quit nobody will post again.
    if (m_ended.load(std::memory_order_acquire)) return;
    proceed = false;
    m_dialog.endModal(SorvaneDialogBase::kResultQuit);
    if (DialogHost* host = dialogHost()) host->postCommand(Hcy::UIA::CommandQuit);
}

SorvaneDialogBase::SorvaneDialogBase() : Dialog(nullptr, nullptr, false) {}

SorvaneDialogBase::~SorvaneDialogBase()
{
    // A dialog whose window was never destroyed (it could not be shown)
    // must not stay on the stack as the next dialog's owner.
    auto& stack = state().stack;
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
}

const std::vector<SorvaneDialogBase*>& SorvaneDialogBase::runningDialogs() { return state().stack; }

bool SorvaneDialogBase::runModal(const DialogCreationRecord& record)
{
    DialogModuleState& s = state();
    m_result.store(kResultCancelled, std::memory_order_release);
    beginModalPhase();

    // Each resizable form back to its minimum size: its minimum-size rule
    // raises each dimension again, so the dialog is as small as its forms
    // allow. A fixed-size form keeps the size it was laid out with (it has
    // no minimum to come back to).
    if (Hcy::TKL::FormManager* manager = formManager()) {
        for (uint32_t i = 0; i < manager->formCount(); ++i) {
            Hcy::TKL::Form* form = manager->getForm(i);
            if (!form || !form->isResizable()) continue;
            if (form->getSize().height != 0) form->setSize(Hcy::TKL::Size{form->getSize().width, 0});
            if (form->getSize().width != 0) form->setSize(Hcy::TKL::Size{0, form->getSize().height});
        }
    }

    Hcy::UIA::WindowParams params;
    Hcy::UIA::WindowBase* owner = nullptr;
    if (!s.stack.empty())
        owner = s.stack.back();
    else if (s.host)
        owner = s.host->dialogOwnerWindow();
    else if (Hcy::UIA::Application* application = Hcy::UIA::getApplication())
        owner = application->getMainWindow();
    if (owner) params.setParent(owner);
    params.styleFlags = record.style | kModalStyleBit;
    if (!record.title.empty()) params.setTitle(std::u16string_view(record.title));

    s.stack.push_back(this);
    PostponeQuit guard(*this);
    DialogHost* host = s.host;
    if (host) host->addQuitListener(&guard);

    s.listeners.notify([this](void* sink) { static_cast<SorvaneDialogBaseSink*>(sink)->onModalBegin(this); });
    const bool ran = runWindow(params);
    m_wasShown = ran;
    s.listeners.notify([this](void* sink) { static_cast<SorvaneDialogBaseSink*>(sink)->onModalEnd(this); });

    guard.dialogEnded();
    if (host) host->removeQuitListener(&guard);
    if (Hcy::TKL::FormManager* manager = formManager()) manager->releaseCaptureForm();
    // A window that could not be made sends no destruction.
    if (!ran) s.stack.erase(std::remove(s.stack.begin(), s.stack.end(), this), s.stack.end());
    endModalPhase();
    return ran && modalResult() == kResultAccepted;
}

bool SorvaneDialogBase::runWindow(const Hcy::UIA::WindowParams& params) { return createWindow(params); }

void SorvaneDialogBase::endLoop()
{
    if (Hcy::UIA::isGuiThread())
        endDialog();
    else
        close();
}

void SorvaneDialogBase::endModal(int32_t result)
{
    m_result.store(result, std::memory_order_release);
    endLoop();
}

bool SorvaneDialogBase::accept()
{
    endModal(kResultAccepted);
    return true;
}

bool SorvaneDialogBase::cancel()
{
    endModal(kResultCancelled);
    return true;
}

bool SorvaneDialogBase::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventWindowDestroyed) {
        // This dialog's own entry: a dialog destroyed out of order (an owner
        // closed under its nested dialog) must not take another's.
        auto& stack = state().stack;
        auto found = std::find(stack.rbegin(), stack.rend(), this);
        if (found != stack.rend()) stack.erase(std::next(found).base());
    }
    return Dialog::handleEvent(type, event);
}

bool SorvaneDialogBase::onReturn() { return m_acceptOnReturn && accept(); }
bool SorvaneDialogBase::onEscape() { return m_cancelOnEscape && cancel(); }
bool SorvaneDialogBase::onTab(bool) { return false; }
bool SorvaneDialogBase::onCharacter(const char16_t*) { return false; }
