/*
 * Supplies the parts of the scratch accessors that depend on the target: where the tracker points,
 * whether a speed may be written, and how it is written. One class works through an engine
 * control's channel, the other through a mapped command's value for its owner. Both bind the
 * tracker directly in their constructors; afterwards a new assignment only raises the rebind flag,
 * and the audio thread calls rebind.
 */
#include "Base/Controls/ControlAccessorScratch.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MappedControl.h"

// ---- ControlAccessorScratch --------------------------------------------------------------

ControlAccessorScratch::ControlAccessorScratch(int32_t isOutput, Control* control, int32_t serial)
    : ScratchAccessor<ControlAccessor>(isOutput, control, serial)
{
    // Called here and not in the template's constructor, where rebind is still pure virtual.
    initialise();
}

ControlAccessorScratch::ControlAccessorScratch(const ControlAccessorScratch& other, int32_t serial)
    : ScratchAccessor<ControlAccessor>(other, serial)
{
    // A copy needs its own tracker binding and its own registration with the focus control, as
    // sinks are registered by address.
    initialise();
}

// GUI thread: nothing else can reach the accessor yet, so the tracker is
// bound here directly.
void ControlAccessorScratch::initialise()
{
    rebind();
    if (ControlManager* table = controlTable()) m_focusControl = table->control(kFocusControlId);
    if (m_focusControl) m_focusControl->registerSink(this, 1, Control::kAllChannels);
}

ControlAccessorScratch::~ControlAccessorScratch()
{
    // Without this the focus control would go on calling a destroyed accessor.
    if (m_focusControl) m_focusControl->unregisterSink(this);
}

bool ControlAccessorScratch::setAssignment(int32_t assignment)
{
    // The assignment changes before the flag is raised, so the audio thread's rebind sees the new
    // one.
    const bool done = ControlAccessor::setAssignment(assignment);
    requestRebind();
    return done;
}

void ControlAccessorScratch::onControlChanged(Control&, int32_t, const ControlValue&)
{
    // An accessor with a fixed deck keeps its tracker as it is.
    if (followsFocus()) requestRebind();
}

// Audio thread (or construction).
void ControlAccessorScratch::rebind()
{
    m_tracker.setDeck(resolvedChannel());
    setTrackerModeForType();
}

bool ControlAccessorScratch::speedTargetOpen(ControlValueCell* modifiers)
{
    return boundControl()->channelEnabled(resolvedChannel()) && modifierConditionsMatch(modifiers);
}

void ControlAccessorScratch::writeSpeed(float speed)
{
    boundControl()->setValue(resolvedChannel(), ControlValue::fromFloat(speed), true);
}

// ---- MappedControlAccessorScratch ---------------------------------------------------------

MappedControlAccessorScratch::MappedControlAccessorScratch(MappedControl* command, int32_t isOutput, int32_t serial)
    : ScratchAccessor<MappedControlAccessor>(command, isOutput, serial)
{
    rebind();
}

MappedControlAccessorScratch::MappedControlAccessorScratch(const MappedControlAccessorScratch& other, int32_t serial)
    : ScratchAccessor<MappedControlAccessor>(other, serial)
{
    rebind();
}

bool MappedControlAccessorScratch::setAssignment(Controllable* owner)
{
    const bool done = MappedControlAccessor::setAssignment(owner);
    requestRebind();
    return done;
}

// Audio thread (or construction).
void MappedControlAccessorScratch::rebind()
{
    m_tracker.setControllable(owner());
    setTrackerModeForType();
}

bool MappedControlAccessorScratch::speedTargetOpen(ControlValueCell* modifiers)
{
    const MappedControlValue* v = value();
    // The owner may have no value for this command; the null test keeps such a block from writing.
    return v && v->isActive() && modifierConditionsMatch(modifiers);
}

void MappedControlAccessorScratch::writeSpeed(float speed)
{
    // The command's set for the owner, through the value resolved for it.
    if (MappedControlValue* v = value()) v->setValue(ControlValue::fromFloat(speed), true, true);
}
