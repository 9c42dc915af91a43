#pragma once
// The owner and factory of a controller device's mapping entries. It makes
// accessors for engine controls (ControlAccessor) and for mapped commands
// (MappedControlAccessor), copies and deletes them, hands out serial
// numbers, moves them between decks, and writes and reads the device's
// engine-control entries as a "CMAS" chunk of "CMAI" records (big-endian in
// the controller-mapping blob):
//
//     "CMAS" size count  { "CMAI" size serial isOutput controlId "CMAD"... } × count
//
// ControlAccessorManagerScratch, the devices' manager, makes the real-time
// variants for the scratch controls (120, 121) and commands (14, 17).
//
// Serial numbers only grow: new entries and copies take ++counter, reading
// and addAccessor raise the counter above every serial seen, so a new entry
// never reuses a serial read from a mapping.
//
// Threads: no lock of its own. The device's accessor set takes its lock for
// every change to the lists and walks them on input threads only inside its
// try-lock, so the lists never change under processScratch or an input.

#include "Base/Utils/ControlValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace Hcy::GP {
class Stream;
struct ChunkHeader;
}
class Control;
class ControlAccessor;
class ControlAccessorBase;
class ControlAccessorScratch;
class ControlManager;
class MappedControl;
class MappedControlAccessor;
class MappedControlAccessorScratch;

class ControlAccessorManager {
public:
    using WriteFilter = std::function<bool(const ControlAccessorBase*)>;

    explicit ControlAccessorManager(ControlManager* controlTable);
    // Frees the lists; the owner deletes the accessors first (clearAccessors).
    virtual ~ControlAccessorManager() = default;
    ControlAccessorManager(const ControlAccessorManager&) = delete;
    ControlAccessorManager& operator=(const ControlAccessorManager&) = delete;

    // ---- the factory operations ----
    // Erases it from its list (the others keep their order) and deletes it;
    // false (nothing deleted) when it is in neither list.
    virtual bool removeAccessor(ControlAccessorBase* accessor);
    // Deletes every accessor of both lists.
    virtual void clearAccessors();
    // A copy with serial ++serialCounter, in no list yet; null for a source
    // that is not an engine-control accessor.
    virtual ControlAccessor* copyAccessor(const ControlAccessorBase* source);
    // A new accessor, in no list yet.
    virtual ControlAccessor* createAccessor(int32_t isOutput, Control* control, int32_t serial);
    virtual MappedControlAccessor* copyMappedAccessor(const ControlAccessorBase* source);
    virtual MappedControlAccessor* createMappedAccessor(int32_t isOutput, MappedControl* command, int32_t serial);

    // ---- adding ----
    // Appends an accessor of the control (null when the table lacks it);
    // the counter is raised above the serial.
    ControlAccessor* addAccessor(int32_t isOutput, int32_t controlId, int32_t serial);
    // With a new serial (++counter).
    ControlAccessor* addNewAccessor(int32_t isOutput, int32_t controlId);
    MappedControlAccessor* addMappedAccessor(int32_t isOutput, int32_t commandId, int32_t serial);
    MappedControlAccessor* addNewMappedAccessor(int32_t isOutput, int32_t commandId);
    // A copy placed directly after its source (at the end when the source is
    // not in the list).
    ControlAccessor* duplicateAccessor(const ControlAccessorBase* source);

    // ---- lookup ----
    ControlAccessorBase* findBySerial(int32_t serial) const;
    size_t accessorCount() const { return m_accessors.size(); }
    const std::vector<ControlAccessorBase*>& accessors() const { return m_accessors; }
    const std::vector<ControlAccessorBase*>& mappedAccessors() const { return m_mappedAccessors; }
    int32_t serialCounter() const { return m_serialCounter; }
    int32_t mappedSerialCounter() const { return m_mappedSerialCounter; }
    ControlManager* controlTable() const { return m_controlTable; }

    // Only accessors it accepts are written (empty: all).
    void setWriteFilter(WriteFilter filter) { m_writeFilter = std::move(filter); }

    // Moves every accessor on channel `from` (and every condition on it) to
    // `to`, where both are channels of the control concerned. Accessors on
    // the device target (-1) and conditions on -1 stay.
    void remapChannel(int32_t from, int32_t to);

    // ---- the "CMAS" chunk ----
    // True when every entry's chunk was written. `written`, when given,
    // receives the accessors in record order (a record's position is how
    // the device's bindings name it).
    bool writeAccessors(Hcy::GP::Stream& stream, std::vector<const ControlAccessorBase*>* written = nullptr) const;
    // 0 every entry read, 1 some skipped or read with failures, 2 not a
    // "CMAS" chunk (nothing more read). The chunk must lie inside parentEnd
    // (-1: the end of the data); records and counts are bounded by the
    // chunk. `read`, when given, receives per record position the accessor
    // it made (null for a record that made none). The stream is left at the
    // chunk's end.
    int32_t readAccessors(Hcy::GP::Stream& stream, int64_t parentEnd = -1,
                          std::vector<ControlAccessorBase*>* read = nullptr);

    // The old control ids read mappings may carry, and the id now used.
    static constexpr int32_t kOldJogId = 113;
    static constexpr int32_t kOldScratchId = 225;

protected:
    ControlManager* m_controlTable;
    std::vector<ControlAccessorBase*> m_accessors;
    int32_t m_serialCounter = 0;
    std::vector<ControlAccessorBase*> m_mappedAccessors;
    int32_t m_mappedSerialCounter = 0;
    WriteFilter m_writeFilter;
    std::map<int32_t, int32_t> m_idRemap;

private:
    void convertSensitivity(ControlAccessorBase* accessor, int32_t oldId) const;
    // One accessor record whose header is read: 0 read, 1 skipped or read
    // with failures; `made` is the accessor it made, or null.
    int32_t readRecord(Hcy::GP::Stream& stream, const Hcy::GP::ChunkHeader& record, ControlAccessorBase*& made);
};

class ControlAccessorManagerScratch : public ControlAccessorManager {
public:
    // The engine controls and mapped commands whose accessors are real-time.
    static constexpr int32_t kScratchControlA = 120;
    static constexpr int32_t kScratchControlB = 121;
    static constexpr int32_t kScratchCommand = 14;
    static constexpr int32_t kJogTurnCommand = 17;

    using ControlAccessorManager::ControlAccessorManager;

    bool removeAccessor(ControlAccessorBase* accessor) override;
    void clearAccessors() override;
    ControlAccessor* copyAccessor(const ControlAccessorBase* source) override;
    ControlAccessor* createAccessor(int32_t isOutput, Control* control, int32_t serial) override;
    MappedControlAccessor* copyMappedAccessor(const ControlAccessorBase* source) override;
    MappedControlAccessor* createMappedAccessor(int32_t isOutput, MappedControl* command, int32_t serial) override;

    // Audio thread, once per engine block: every scratch accessor's step,
    // engine-control ones first, in list order. No allocation, no lock.
    void processScratch(ControlValueCell* modifiers);

    const std::vector<ControlAccessorScratch*>& scratchAccessors() const { return m_scratch; }
    const std::vector<MappedControlAccessorScratch*>& mappedScratchAccessors() const { return m_mappedScratch; }

private:
    std::vector<ControlAccessorScratch*> m_scratch;
    std::vector<MappedControlAccessorScratch*> m_mappedScratch;
};
