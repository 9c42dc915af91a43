/*
 * Shared base behaviour of everything the control manager dispatches. Links made at start-up
 * become attachments, which the manager later walks to put attached objects ahead of the objects
 * that hold them. The kind picks the starting interaction mask and, for short registrations, the
 * range. Definition listeners are kept in a list of their own and called under the object's lock.
 */
#include "Base/Controls/ControlInterface.h"

#include "Base/Utils/Log.h"

#include <algorithm>
#include <string>

using Hold = Hcy::GP::CriticalSectionGuard;

// Bit n stands for interaction mode n, so 0x068 has bits 3, 5 and 6 set. No kind starts with bit 8
// (Output); it has to be added through setFlag.
uint32_t ControlInterface::interactionsForKind(ControlKind kind)
{
    switch (kind) {
    case 1: return 0x001;        // Trigger
    case 2: return 0x00E;        // Toggle, Hold, Direct
    case 3: return 0x0FC;        // Hold, Direct, Relative, Inc, Dec, Reset
    case 4: return 0x0F8;        // Direct, Relative, Inc, Dec, Reset
    case 5: return 0x068;        // Direct, Inc, Dec
    case 6: return 0x0FC;
    case 7: return 0x004;        // Hold
    case 8: return 0x0F8;
    default: return 0;
    }
}

bool ControlInterface::defaultRangeForKind(ControlKind kind, ControlValue& minimum, ControlValue& maximum,
                                           ControlValue& defaultValue)
{
    switch (kind) {
    case 0:
    case 4:
    case 8:
        minimum = ControlValue::fromFloat(0.0f);
        maximum = ControlValue::fromFloat(1.0f);
        defaultValue = ControlValue::fromFloat(0.0f);
        return true;
    case 1:
    case 2:
    case 7:
        minimum = ControlValue::fromInt(0);
        maximum = ControlValue::fromInt(1);
        defaultValue = ControlValue::fromInt(0);
        return true;
    default:
        // The three outputs are left untouched here, so a caller must check the result before
        // using them.
        return false;
    }
}

ControlInterface::ControlInterface(ControlManager* owner, const Hcy::GP::String& name, ControlKind kind,
                                   const ControlValue& minimum, const ControlValue& maximum,
                                   const ControlValue& defaultValue)
    : m_min(minimum), m_max(maximum), m_default(defaultValue), m_kind(kind), m_name(name), m_owner(owner),
      m_displayMax(float(maximum.toDouble())), m_displayMin(float(minimum.toDouble())),
      m_allowedInteractions(interactionsForKind(kind))
{
}

ControlInterface::~ControlInterface() = default;

void ControlInterface::attach(ControlInterface* other)
{
    if (other) m_attachments.push_back(other->self());
}

bool ControlInterface::reaches(const ControlInterface* target)
{
    std::vector<const ControlInterface*> seen;
    std::vector<const ControlInterface*> open{self()};
    while (!open.empty()) {
        const ControlInterface* object = open.back();
        open.pop_back();
        if (object == target) return true;
        // An object reached along two paths is expanded once, which also ends the walk if attach()
        // alone has built a cycle.
        if (std::find(seen.begin(), seen.end(), object) != seen.end()) continue;
        seen.push_back(object);
        for (const ControlInterface* attached : object->m_attachments) open.push_back(attached);
    }
    return false;
}

bool ControlInterface::addLink(ControlInterface* other)
{
    if (!other) {
        writeLog(kLogWarning, "Controls: a link of \"" + Hcy::GP::toUtf8(describe()) + "\" to no control is refused");
        return false;
    }
    // The link makes this object's stand-in come after other's; when other
    // already comes after (or is) this one, the order cannot hold.
    if (other->reaches(self())) {
        writeLog(kLogWarning, "Controls: the link of \"" + Hcy::GP::toUtf8(describe()) + "\" after \"" +
                                  Hcy::GP::toUtf8(other->describe()) +
                                  "\" is refused: it would close an attachment cycle");
        return false;
    }
    // After A.addLink(B), B is among A's attachments; B.addLink(A) then finds that A reaches B and
    // is refused.
    attach(other);
    return true;
}

void ControlInterface::addDependent(ControlDefinitionSink* dependent)
{
    Hold hold(m_lock);
    m_dependents.push_back(dependent);
}

void ControlInterface::removeDependent(ControlDefinitionSink* dependent)
{
    Hold hold(m_lock);
    // Removes one entry only, so a dependent added twice needs two removals; an unknown one is
    // ignored.
    auto it = std::find(m_dependents.begin(), m_dependents.end(), dependent);
    if (it != m_dependents.end()) m_dependents.erase(it);
}

void ControlInterface::callDependents()
{
    Hold hold(m_lock);
    // Callbacks run with the lock held and must not change the list, since that would invalidate
    // this loop's iterators.
    for (ControlDefinitionSink* dependent : m_dependents) dependent->onControlDefinitionChanged(*this);
}

void ControlInterface::refreshDependents() { callDependents(); }

void ControlInterface::setFlag(uint32_t bit, bool on)
{
    // Shifting a 32-bit value by 32 or more is undefined.
    if (bit >= 32) return;
    if (on)
        m_allowedInteractions |= 1u << bit;
    else
        m_allowedInteractions &= ~(1u << bit);
}

ControlValue ControlInterface::resolutionStep(int32_t key) const
{
    auto it = m_resolutionSteps.find(key);
    if (it != m_resolutionSteps.end()) return it->second;
    // Fallback steps are not scaled to the range: key -3 gives 0.0625 whatever the minimum and
    // maximum are.
    switch (key) {
    case ResolutionMin: return ControlValue::fromFloat(1.0f / 256.0f);
    case ResolutionFine: return ControlValue::fromFloat(1.0f / 64.0f);
    case ResolutionDefault: return ControlValue::fromFloat(1.0f / 16.0f);
    case ResolutionCoarse: return ControlValue::fromFloat(1.0f / 8.0f);
    case ResolutionSwitch: return ControlValue::fromFloat(0.5f);
    default: return ControlValue::fromFloat(1.0f);
    }
}

void ControlInterface::setResolutionStep(int32_t key, const ControlValue& step) { m_resolutionSteps[key] = step; }
