/*
 * Keeps a device's engine-control and mapped-command accessors in two owning lists with separate
 * serial counters, and saves and restores the engine-control list as chunks. Adding, duplicating
 * and reading look up the target, raise the counter, then go through the virtual create and copy
 * methods, so the scratch subclass can substitute its own types without changing those paths. The
 * subclass also keeps non-owning lists of its special accessors, which the audio step walks
 * directly. An accessor must therefore leave those lists before the base class deletes it.
 */
#include "Base/Controls/ControlAccessorManager.h"

#include "Base/Controls/ChunkBounds.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlAccessorScratch.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Controls/MappedControlAccessor.h"
#include "libs/gp/BinaryStream.h"

#include <algorithm>
#include <cmath>

namespace {

// The counter value that keeps it above a serial; a mapping file's
// INT32_MAX must not overflow it.
int32_t above(int32_t serial) { return serial == INT32_MAX ? INT32_MAX : serial + 1; }
// ++counter, stopping at the largest serial.
int32_t next(int32_t& counter) { return counter = above(counter); }

constexpr int32_t kListChunkId = Hcy::GP::makeChunkId("CMAS");
constexpr int32_t kRecordChunkId = Hcy::GP::makeChunkId("CMAI");

// Compares bare addresses and never dereferences item, so a null or stale pointer is simply not
// found. A match needs the base pointer and the list's element pointer to hold the same address.
template <class T>
bool eraseFrom(std::vector<T*>& list, const void* item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

template <class T>
bool contains(const std::vector<T*>& list, const void* item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

// ---- ControlAccessorManager ------------------------------------------------------------------

ControlAccessorManager::ControlAccessorManager(ControlManager* controlTable)
    : m_controlTable(controlTable), m_idRemap{{kOldScratchId, 120}, {kOldJogId, 121}}
{
}

bool ControlAccessorManager::removeAccessor(ControlAccessorBase* accessor)
{
    // The mapped list is searched only when the first list lacks the accessor. Membership is
    // settled before the delete, so a pointer that neither list owns is left alone.
    if (!eraseFrom(m_accessors, accessor) && !eraseFrom(m_mappedAccessors, accessor)) return false;
    delete accessor;
    return true;
}

// The serial counters are not reset, so entries made afterwards continue the numbering. Until the
// two clear calls run, the lists hold freed pointers and must not be walked.
void ControlAccessorManager::clearAccessors()
{
    for (ControlAccessorBase* accessor : m_accessors) delete accessor;
    for (ControlAccessorBase* accessor : m_mappedAccessors) delete accessor;
    m_accessors.clear();
    m_mappedAccessors.clear();
}

ControlAccessor* ControlAccessorManager::copyAccessor(const ControlAccessorBase* source)
{
    const auto* plain = dynamic_cast<const ControlAccessor*>(source);
    // The serial is taken only when the cast succeeds, so a null or mapped source uses up no
    // number. The result is a plain ControlAccessor even for a derived source, which is why the
    // scratch manager handles its own types first.
    return plain ? new ControlAccessor(*plain, next(m_serialCounter)) : nullptr;
}

// Uses the serial as given and leaves the counter alone; addAccessor and readRecord raise it
// before they call this.
ControlAccessor* ControlAccessorManager::createAccessor(int32_t isOutput, Control* control, int32_t serial)
{
    return control ? new ControlAccessor(isOutput, control, serial) : nullptr;
}

MappedControlAccessor* ControlAccessorManager::copyMappedAccessor(const ControlAccessorBase* source)
{
    const auto* mapped = dynamic_cast<const MappedControlAccessor*>(source);
    return mapped ? new MappedControlAccessor(*mapped, next(m_mappedSerialCounter)) : nullptr;
}

MappedControlAccessor* ControlAccessorManager::createMappedAccessor(int32_t isOutput, MappedControl* command,
                                                                   int32_t serial)
{
    return command ? new MappedControlAccessor(command, isOutput, serial) : nullptr;
}

ControlAccessor* ControlAccessorManager::addAccessor(int32_t isOutput, int32_t controlId, int32_t serial)
{
    Control* control = m_controlTable ? m_controlTable->control(controlId) : nullptr;
    if (!control) return nullptr;
    // With the counter at 5, serial 9 raises it to 10 and the next new entry gets 11. A lower
    // serial, such as -1, leaves it unchanged.
    if (serial >= m_serialCounter) m_serialCounter = above(serial);
    ControlAccessor* accessor = createAccessor(isOutput, control, serial);
    if (accessor) m_accessors.push_back(accessor);
    return accessor;
}

ControlAccessor* ControlAccessorManager::addNewAccessor(int32_t isOutput, int32_t controlId)
{
    // The number is taken here and addAccessor then raises the counter past it, so from 0 two
    // calls give serials 1 and 3. An unknown control id still uses up a number.
    return addAccessor(isOutput, controlId, next(m_serialCounter));
}

MappedControlAccessor* ControlAccessorManager::addMappedAccessor(int32_t isOutput, int32_t commandId, int32_t serial)
{
    MappedControl* command = m_controlTable ? m_controlTable->findConnection(commandId) : nullptr;
    if (!command) return nullptr;
    if (serial >= m_mappedSerialCounter) m_mappedSerialCounter = above(serial);
    MappedControlAccessor* accessor = createMappedAccessor(isOutput, command, serial);
    if (accessor) m_mappedAccessors.push_back(accessor);
    return accessor;
}

MappedControlAccessor* ControlAccessorManager::addNewMappedAccessor(int32_t isOutput, int32_t commandId)
{
    return addMappedAccessor(isOutput, commandId, next(m_mappedSerialCounter));
}

ControlAccessor* ControlAccessorManager::duplicateAccessor(const ControlAccessorBase* source)
{
    // The copy is made by the virtual method, so a scratch source gives a scratch copy. Mapped
    // sources give null, as this handles engine-control entries only.
    ControlAccessor* copy = copyAccessor(source);
    if (!copy) return nullptr;
    auto it = std::find(m_accessors.begin(), m_accessors.end(), source);
    // With A, B, C in the list, duplicating A gives A, copy, B, C. The end test is needed because
    // stepping past end() is undefined.
    m_accessors.insert(it == m_accessors.end() ? it : it + 1, copy);
    return copy;
}

// Searches only engine-control entries. Mapped ones are numbered by their own counter, so the same
// serial may exist there too.
ControlAccessorBase* ControlAccessorManager::findBySerial(int32_t serial) const
{
    for (ControlAccessorBase* accessor : m_accessors) {
        if (accessor->serial() == serial) return accessor;
    }
    return nullptr;
}

void ControlAccessorManager::remapChannel(int32_t from, int32_t to)
{
    // Both channels must exist on the control: moving 0 to 3 leaves an entry alone when its
    // control has two channels. The lower bounds also keep -1 out on either side.
    auto inRange = [from, to](const Control* control) {
        const int32_t count = int32_t(control->channelCount());
        return from >= 0 && from < count && to >= 0 && to < count;
    };
    for (ControlAccessorBase* base : m_accessors) {
        // The cast holds because m_accessors is filled only with ControlAccessor objects; mapped
        // accessors are not moved here.
        auto* accessor = static_cast<ControlAccessor*>(base);
        if (accessor->assignment() == from && inRange(accessor->boundControl())) accessor->setAssignment(to);
        for (int32_t index = 0; index < 2; ++index) {
            if (accessor->conditionChannel(index) != from) continue;
            const int32_t id = accessor->conditionControl(index);
            // A condition is checked against its own control's channel count, not that of the
            // accessor's control, so one entry can have its assignment moved and a condition left,
            // or the reverse.
            const Control* control = id > 0 && m_controlTable ? m_controlTable->control(id) : nullptr;
            if (control && inRange(control)) accessor->setConditionChannel(index, to);
        }
    }
}

// ---- "CMAS" ----------------------------------------------------------------------------------

bool ControlAccessorManager::writeAccessors(Hcy::GP::Stream& stream,
                                            std::vector<const ControlAccessorBase*>* written) const
{
    // The entries are filtered first because the count is written ahead of the records and must
    // equal their number.
    std::vector<const ControlAccessorBase*> chosen;
    chosen.reserve(m_accessors.size());
    for (const ControlAccessorBase* accessor : m_accessors) {
        if (!m_writeFilter || m_writeFilter(accessor)) chosen.push_back(accessor);
    }
    bool ok = true;
    const int64_t listSize = stream.beginChunk(kListChunkId);
    // The call stands left of "&& ok" so that it still runs after an earlier failure; the other
    // way round, short-circuiting would skip writes and the endChunk calls that close open chunks.
    ok = stream.writeInt32(int32_t(chosen.size())) == 4 && ok;
    for (const ControlAccessorBase* accessor : chosen) {
        const int64_t recordSize = stream.beginChunk(kRecordChunkId);
        ok = stream.writeInt32(accessor->serial()) == 4 && ok;
        ok = stream.writeInt32(accessor->isOutput()) == 4 && ok;
        accessor->writeControlId(stream);
        ok = accessor->writeChunk(stream) && ok;
        ok = stream.endChunk(recordSize) && ok;
    }
    ok = stream.endChunk(listSize) && ok;
    if (written) *written = std::move(chosen);
    return ok && listSize >= 0;
}

// Takes the id as it stood in the file, since the remapped id no longer shows which scale the
// value used. Jog values of 1.0 and 2.0 become 10.27 and, capped, 15.
void ControlAccessorManager::convertSensitivity(ControlAccessorBase* accessor, int32_t oldId) const
{
    const float old = accessor->sensitivity();
    if (oldId == kOldJogId) {
        // The jog's scale changed by 10.27; an old 0 becomes the value just
        // below 0.8 that the new scale's lowest setting reads back as.
        accessor->setSensitivity(old == 0.0f ? std::nextafter(0.8f, 0.0f) : std::min(old * 10.27f, 15.0f));
    } else if (oldId == kOldScratchId) {
        // An old value of 10 becomes 6.26; the cap takes effect from just under 24.
        accessor->setSensitivity(std::min(old * 0.626f, 15.0f));
    }
}

int32_t ControlAccessorManager::readAccessors(Hcy::GP::Stream& stream, int64_t parentEnd,
                                              std::vector<ControlAccessorBase*>* read)
{
    if (read) read->clear();
    Hcy::GP::ChunkHeader list;
    if (!stream.readChunkHeader(list, parentEnd) || list.id != kListChunkId) return 2;
    const int64_t listEnd = list.end();
    int32_t result = 0;
    int32_t count = 0;
    // A payload too short for the count gives result 1 and no records, and the stream still leaves
    // the chunk below.
    if (listEnd - stream.position() >= 4)
        count = stream.readInt32();
    else
        result = 1;
    // The count comes from the file: the records inside the payload bound
    // it, never the count itself.
    for (int32_t n = 0; n < count && stream.position() < listEnd; ++n) {
        Hcy::GP::ChunkHeader record;
        if (!readBoundedChunkHeader(stream, listEnd, record)) {
            // A record that overruns the list leaves no place to go on from.
            result = std::max(result, 1);
            break;
        }
        ControlAccessorBase* made = nullptr;
        if (record.id == kRecordChunkId) result = std::max(result, readRecord(stream, record, made));
        // Null is pushed too, including for records with another id, so that indexes stay equal to
        // record positions. After an overrun the vector is shorter than the stored count.
        if (read) read->push_back(made);
        // Moves on from the record whatever part of it was read, so the next header is looked for
        // in the right place.
        stream.leaveChunk(record);
    }
    stream.leaveChunk(list);
    return result;
}

int32_t ControlAccessorManager::readRecord(Hcy::GP::Stream& stream, const Hcy::GP::ChunkHeader& record,
                                           ControlAccessorBase*& made)
{
    made = nullptr;
    // Twelve bytes are the three int32 fields read next.
    if (record.size < 12) return 1;
    const int32_t serial = stream.readInt32();
    const int32_t isOutput = stream.readInt32();
    int32_t controlId = stream.readInt32();
    int32_t oldId = 0;
    // Remapping comes before the lookup, so a stored 225 is looked up and created as control 120,
    // which the scratch manager gives its real-time type.
    if (auto remap = m_idRemap.find(controlId); remap != m_idRemap.end()) {
        oldId = controlId;
        controlId = remap->second;
    }
    Control* control =
        m_controlTable && m_controlTable->commandIndex(controlId) != -1 ? m_controlTable->control(controlId) : nullptr;
    if (!control) return 1;
    m_serialCounter = std::max(m_serialCounter, above(serial));
    ControlAccessor* accessor = createAccessor(isOutput, control, serial);
    if (!accessor) return 0;
    // Added before its chunk is read, because removeAccessor deletes only what it finds in a list;
    // a failed entry outside the list would leak.
    m_accessors.push_back(accessor);
    // A bad entry chunk fails this entry alone: it is checked before it is
    // read, so its size cannot stop the records after it.
    const int32_t r = chunkFits(stream, record.end()) ? accessor->readChunk(stream, record.end()) : 2;
    // Must follow readChunk, as it rescales the sensitivity the accessor holds after reading.
    if (oldId != 0) convertSensitivity(accessor, oldId);
    if (r == 2) {
        removeAccessor(accessor);
        return 1;
    }
    // Set only once the entry is kept, so the caller never receives a pointer to a deleted
    // accessor. Result 1 keeps the entry despite partial failures.
    made = accessor;
    return r;
}

// ---- ControlAccessorManagerScratch -------------------------------------------------------------

bool ControlAccessorManagerScratch::removeAccessor(ControlAccessorBase* accessor)
{
    // Both erasures come before the base call deletes the object; otherwise processScratch would
    // later call through a dangling pointer. The return value depends on the owning lists alone.
    eraseFrom(m_scratch, accessor);
    eraseFrom(m_mappedScratch, accessor);
    return ControlAccessorManager::removeAccessor(accessor);
}

void ControlAccessorManagerScratch::clearAccessors()
{
    m_scratch.clear();
    m_mappedScratch.clear();
    ControlAccessorManager::clearAccessors();
}

ControlAccessor* ControlAccessorManagerScratch::copyAccessor(const ControlAccessorBase* source)
{
    // Membership in m_scratch proves the type, which makes the static_cast below valid.
    if (!contains(m_scratch, source)) return ControlAccessorManager::copyAccessor(source);
    auto* copy = new ControlAccessorScratch(*static_cast<const ControlAccessorScratch*>(source), next(m_serialCounter));
    m_scratch.push_back(copy);
    return copy;
}

ControlAccessor* ControlAccessorManagerScratch::createAccessor(int32_t isOutput, Control* control, int32_t serial)
{
    // Null is tested first so that id() is not called on it; the base method then returns null.
    if (!control || (control->id() != kScratchControlA && control->id() != kScratchControlB))
        return ControlAccessorManager::createAccessor(isOutput, control, serial);
    auto* accessor = new ControlAccessorScratch(isOutput, control, serial);
    // Registered at creation, so processScratch runs the accessor even before the caller puts it
    // in m_accessors.
    m_scratch.push_back(accessor);
    return accessor;
}

MappedControlAccessor* ControlAccessorManagerScratch::copyMappedAccessor(const ControlAccessorBase* source)
{
    // Same scheme as copyAccessor, with the mapped list and the mapped serial counter.
    if (!contains(m_mappedScratch, source)) return ControlAccessorManager::copyMappedAccessor(source);
    auto* copy = new MappedControlAccessorScratch(*static_cast<const MappedControlAccessorScratch*>(source),
                                                  next(m_mappedSerialCounter));
    m_mappedScratch.push_back(copy);
    return copy;
}

MappedControlAccessor* ControlAccessorManagerScratch::createMappedAccessor(int32_t isOutput, MappedControl* command,
                                                                          int32_t serial)
{
    if (!command || (command->id() != kScratchCommand && command->id() != kJogTurnCommand))
        return ControlAccessorManager::createMappedAccessor(isOutput, command, serial);
    auto* accessor = new MappedControlAccessorScratch(command, isOutput, serial);
    m_mappedScratch.push_back(accessor);
    return accessor;
}

// Audio thread: no allocation, no lock.
void ControlAccessorManagerScratch::processScratch(ControlValueCell* modifiers)
{
    // This list is in creation order: duplicating A in A, B gives A, copy, B in m_accessors but A,
    // B, copy here.
    for (ControlAccessorScratch* accessor : m_scratch) accessor->processScratch(modifiers);
    for (MappedControlAccessorScratch* accessor : m_mappedScratch) accessor->processScratch(modifiers);
}
