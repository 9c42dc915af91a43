/*
 * Gives named objects in a parent-child tree their own values of mapped commands, which they read,
 * write, reset or mark for dispatch. A manager must be set before connecting, and replacing it
 * drops the connections. Connections are kept twice, as a map to the commands for detaching and as
 * an id-sorted vector of values for lookup. A change reported to a parent goes to a callback or is
 * mirrored into the parent's own value. A global object passes its changes on to all owners, and a
 * tempo bend helper turns a direction into a deck's bend value.
 */
#include "Base/Controls/Controllable.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MappedControlIds.h"

#include <algorithm>

Controllable::Controllable(const Hcy::GP::String& name, const Hcy::GP::String& groupName, Controllable* parent)
    : m_groupName(groupName), m_name(name),
      m_path(Hcy::GP::toNarrowString(groupName) + "::" + Hcy::GP::toNarrowString(name)), m_parent(parent)
{
    if (m_parent) m_parent->m_children.push_back(this);
}

Controllable::~Controllable()
{
    leaveManager();
    // Children keep reporting to their parent: they must not reach a gone one.
    for (Controllable* child : m_children) child->m_parent = nullptr;
    if (m_parent) {
        auto& siblings = m_parent->m_children;
        // Otherwise the parent would keep a dangling pointer and write through it in its own
        // destructor.
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

// Detaching walks m_connected, so clearing comes last. Both containers are emptied together
// because connect checks one and then looks up in the other.
void Controllable::leaveManager()
{
    if (!m_manager) return;
    for (const auto& [id, command] : m_connected) command->detachOwner(this);
    m_manager->unregisterControllable(this);
    m_manager = nullptr;
    m_connected.clear();
    m_values.clear();
}

// Unlike leaveManager, this calls neither the commands nor the manager, which may already be going
// away; it only forgets the pointers.
void Controllable::managerGone()
{
    m_manager = nullptr;
    m_connected.clear();
    m_values.clear();
}

// Setting the same manager again keeps the connections. Another one, or null, drops them all, and
// each command has to be connected anew.
void Controllable::setManager(ControlManager* manager)
{
    if (manager == m_manager) return;
    leaveManager();
    m_manager = manager;
    if (m_manager) m_manager->registerControllable(this);
}

MappedControlValue* Controllable::connect(int32_t id, MappedControlValue::Callback callback, int32_t flag)
{
    if (!m_manager) return nullptr;
    // A repeated connect returns the existing value; the new callback and flag are ignored.
    if (m_connected.count(id)) return findValue(id);
    MappedControl* command = m_manager->findConnection(id);
    if (!command) return nullptr;
    MappedControlValue* value = command->addValue(this, std::move(callback), flag == 0);
    m_connected[id] = command;
    // Inserting in id order keeps the vector fit for findValue's binary search: with 3 and 9
    // present, 7 goes in before 9.
    const auto at = std::lower_bound(m_values.begin(), m_values.end(), id,
                                     [](const auto& entry, int32_t key) { return entry.first < key; });
    m_values.insert(at, {id, value});
    return value;
}

bool Controllable::connect(int32_t id, MappedControlValue::Callback callback)
{
    return connect(id, std::move(callback), 1) != nullptr;
}

MappedControlValue* Controllable::connect(int32_t id, int32_t flag) { return connect(id, {}, flag); }

bool Controllable::isConnected(int32_t id) const { return m_manager && m_connected.count(id) != 0; }

MappedControlValue* Controllable::findValue(int32_t id) const
{
    const auto it = std::lower_bound(m_values.begin(), m_values.end(), id,
                                     [](const auto& entry, int32_t key) { return entry.first < key; });
    // The search stops at the first id not below the wanted one, so equality must be checked: 5
    // among 3 and 7 lands on 7 and gives null.
    return it != m_values.end() && it->first == id ? it->second : nullptr;
}

std::optional<ControlValue> Controllable::controlValue(int32_t id) const
{
    if (const MappedControlValue* v = findValue(id)) return v->currentValue();
    return std::nullopt;
}

// The nearest connected object wins, starting with this one; the result is empty when the climb
// passes the root without finding one.
std::optional<ControlValue> Controllable::controlValueInherited(int32_t id) const
{
    if (isConnected(id)) {
        if (const MappedControlValue* v = findValue(id)) return v->currentValue();
    }
    return m_parent ? m_parent->controlValueInherited(id) : std::nullopt;
}

// These run on the audio thread too: they write through the owner's own
// value, never through the command's owner table, which another owner
// connecting or leaving may change at the same time.
bool Controllable::setControlValue(int32_t id, const ControlValue& value)
{
    MappedControlValue* v = m_manager ? findValue(id) : nullptr;
    return v && v->setValue(value, true, true);
}

bool Controllable::mirrorControlValue(int32_t id, const ControlValue& value)
{
    MappedControlValue* v = m_manager ? findValue(id) : nullptr;
    return v && v->setValue(value, true, true, false);
}

bool Controllable::setControlValueClamped(int32_t id, const ControlValue& value)
{
    MappedControlValue* v = m_manager ? findValue(id) : nullptr;
    return v && v->mappedControl().setValueClamped(*v, value);
}

bool Controllable::resetControlValue(int32_t id)
{
    MappedControlValue* v = m_manager ? findValue(id) : nullptr;
    return v && v->resetToDefault(true);
}

// Raises the Dispatch bit without touching the value. False means the id is not connected.
bool Controllable::markCallbackPending(int32_t id)
{
    MappedControlValue* v = findValue(id);
    if (!v) return false;
    v->setChangedBits(ControlChange::Dispatch);
    return true;
}

bool Controllable::clearCallbackPending(int32_t id)
{
    MappedControlValue* v = findValue(id);
    if (!v) return false;
    v->clearChangedBits(ControlChange::Dispatch);
    return true;
}

bool Controllable::isCallbackPending(int32_t id) const
{
    const MappedControlValue* v = findValue(id);
    return v && v->testChanged(ControlChange::Dispatch);
}

void Controllable::forEachValue(const std::function<void(MappedControlValue&)>& function) const
{
    for (const auto& [id, value] : m_values) function(*value);
}

void Controllable::setChildCallback(int32_t id, ChildCallback function) { m_childCallbacks[id] = std::move(function); }

void Controllable::setDefaultChildCallback(ChildCallback function)
{
    m_defaultChildCallback = std::move(function);
    // Installing a function stops the mirroring in onChildValueChanged; passing an empty one turns
    // it back on.
    m_handledByCallback = bool(m_defaultChildCallback);
}

void Controllable::notifyParent(MappedControlValue& value)
{
    if (m_parent) m_parent->onChildValueChanged(*this, value);
}

void Controllable::onChildValueChanged(Controllable& child, MappedControlValue& value)
{
    if (!m_manager) return;
    const int32_t id = value.commandId();
    auto it = m_childCallbacks.find(id);
    // A callback for the id takes precedence over the default one; an entry holding an empty
    // function counts as absent.
    if (it != m_childCallbacks.end() && it->second) {
        it->second(child, value);
        return;
    }
    if (!m_handledByCallback) {
        // One level up; further when this object's own value reports too.
        // Without a value of its own for the command, nothing is set. A
        // mirror keeps no press of its own: the child hears it already.
        mirrorControlValue(id, value.currentValue());
    } else if (m_defaultChildCallback) {
        m_defaultChildCallback(child, value);
    }
}

// ---- GlobalControllable --------------------------------------------------------------

GlobalControllable::GlobalControllable() : Controllable(u"GlobalControllable", u"GlobalControllable", nullptr) {}

GlobalControllable& GlobalControllable::instance()
{
    static GlobalControllable object;
    return object;
}

void GlobalControllable::init(ControlManager* manager)
{
    // Must precede the connects, which do nothing without a manager.
    setManager(manager);
    for (int32_t id : kCommands) {
        // The manager is looked up when the callback runs, not captured, so the callback follows a
        // later change of manager.
        connect(id, [this](MappedControlValue& value) {
            if (ControlManager* m = this->manager()) m->setValueForAllOwners(value.commandId(), value.currentValue());
        });
    }
    // The global owner is channel 0 of the global channel map: adapters of
    // the global commands show its values.
    if (manager) manager->bindChannel(kChannelMap, 0, this);
}

// ---- TempoBend -----------------------------------------------------------------------------

TempoBend::TempoBend(Controllable& deck) : Controllable(u"Tempo Bend", deck.groupName(), &deck), m_bent(deck) {}

// True says that a manager was given, not that both commands exist: a missing one leaves a null
// pointer, read as not progressive or as zero sensitivity.
bool TempoBend::registerControls(ControlManager* controls)
{
    if (!controls) return false;
    setManager(controls);
    m_progressive = connect(MappedCommand::kGlobalTempoBendProgressive, 1);
    m_sensitivity = connect(MappedCommand::kGlobalTempoBendSensitivity, 1);
    return true;
}

bool TempoBend::isProgressive() const { return m_progressive && m_progressive->currentValue().toBool(); }

float TempoBend::bendStep(int32_t direction)
{
    // Any direction but -1 and 1 ends the bend: the sum is cleared and the step is 0.
    if (direction != -1 && direction != 1) {
        m_accumulatedBend = 0.0f;
        return 0.0f;
    }
    const float sensitivity = m_sensitivity ? float(m_sensitivity->currentValue().toDouble()) : 0.0f;
    const float step = float(direction) * sensitivity * kStep;
    if (!isProgressive()) return step;
    // At constant sensitivity, three steps up and one down leave two shares of a step. The plain
    // return above neither uses nor clears the sum.
    m_accumulatedBend = step * kProgressiveShare + m_accumulatedBend;
    return m_accumulatedBend;
}

void TempoBend::bend(int32_t direction)
{
    // The value written is the deck's own, not one of this helper's; direction 0 writes 0.
    m_bent.setControlValueClamped(MappedCommand::kDeckTempoBend, ControlValue::fromFloat(bendStep(direction)));
}
