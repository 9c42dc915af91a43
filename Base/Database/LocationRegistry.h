#pragma once
// The process-wide registry of file locations: every distinct location gets a
// 32-bit location id, the identity of a collection entry everywhere in the
// collection, and keeps its FileName under that id for the whole run.
//
// Ids are dense (1, 2, 3, ... in order of registration) and never reused
// before shutdown; 0 means no location. The key of a location is its full
// path as it stands: paths are case-sensitive here, so "/Music/a.mp3" and
// "/music/a.mp3" are two locations. Every legal file name, including bytes
// that are not UTF-8 (kept as lone surrogates by the path conversion), is a
// key of its own and comes back unchanged.
//
// Any thread may call any operation. Lookups take the read side of the
// registry's TableLock, registrations the write side. A registered FileName is
// never changed or moved (the table owns each one separately), so the
// reference getLocation returns stays valid after the lock is released, until
// shutdown.
//
// A location whose FileName is exactly what splitting its path gives (with
// its file type; no container part, no shortcut) — nearly every track of a
// collection — is kept as its path text alone, end to end with the others
// in shared blocks; its FileName is built the first time getLocation asks
// for it (six strings of its own: a collection of 100,000 tracks held them
// for every path, about 350 bytes each, while most are only ever read as
// their path). Every other location keeps its copy from the start.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/gp/TableLock.h"
#include "libs/gp/FileName.h"

class LocationRegistry {
public:
    // The table grows in steps of this many places, so that hundreds of
    // thousands of registrations reallocate it rarely.
    static constexpr uint32_t kReserveStep = 10000;

    // The registry, created (not initialised) on first use.
    static LocationRegistry& instance();
    // Shuts the registry down when needed and destroys it; the next
    // instance() creates a new one.
    static void destroyInstance();

    LocationRegistry();
    ~LocationRegistry();
    LocationRegistry(const LocationRegistry&) = delete;
    LocationRegistry& operator=(const LocationRegistry&) = delete;

    // Prepares the lock when shutdown closed it, reserves the first places
    // and registers the empty FileName as id 0. Nothing when initialised.
    void init();
    // Deletes every registered FileName (references handed out become
    // invalid), empties table and index and closes the lock's event. Nothing
    // when not initialised.
    void shutdown();
    bool isInitialised() const { return m_initialised.load(std::memory_order_acquire); }

    // The FileName of the id; the empty FileName for id 0, for an id that is
    // not below the table size, and before init or after shutdown.
    const Hcy::GP::FileName& getLocation(uint32_t id);
    // getLocation of each id under one read of the table: out[i] for ids[i].
    void getLocations(const std::vector<uint32_t>& ids, std::vector<const Hcy::GP::FileName*>& out);
    // The full path of each id the same way, as views into the registered
    // locations (valid until shutdown; empty for id 0 and unknown ids). Read
    // from a table of the views in id order, so that a reader of many paths
    // reaches each text without reaching its FileName first.
    void getLocationPaths(const std::vector<uint32_t>& ids, std::vector<std::u16string_view>& out);
    // The full path of one id (empty for id 0 and unknown ids), valid until
    // shutdown; builds no FileName.
    std::u16string_view getLocationPath(uint32_t id);
    // A copy of getLocation(id), built from the path text when the
    // FileName was never asked for (and then not kept): for a reader that
    // passes over many locations once, such as a collection write.
    Hcy::GP::FileName copyLocation(uint32_t id);
    // Whether the id's location equals `location` (FileName::equals: path
    // and container part); false for id 0 and unknown ids. Builds no
    // FileName.
    bool isLocation(uint32_t id, const Hcy::GP::FileName& location);
    // The location is a file whose name (with its extension) starts with a
    // "." (a hidden file); false for id 0 and unknown ids. Builds no
    // FileName.
    bool isHiddenFile(uint32_t id);
    // The locations whose FileName is held (registered as one, or built for
    // getLocation since): a measure of the memory the registry holds.
    uint32_t heldFileNames();
    // The id of the location, registering a copy under the next id when it
    // is new. 0 for an empty FileName, and (logged) before init, after
    // shutdown or when the lock cannot be written.
    uint32_t addLocation(const Hcy::GP::FileName& location);
    // The id of a plain path (no container part) registered already, found
    // by its text without building a FileName; 0 when it is not registered.
    uint32_t findLocation(std::u16string_view path);
    // The same, looking the location up under the write lock at once: for
    // callers that expect the location to be new.
    uint32_t lookupOrAddLocation(const Hcy::GP::FileName& location);

    // The table size: the id the next new location gets (0 before init).
    uint32_t size();
    // Places reserved in the table.
    size_t reservedPlaces();

private:
    // The composed keys' index: views into m_composedKeys, which never move.
    using Index = std::unordered_map<std::u16string_view, uint32_t>;

    // The plain paths' index: open addressing over the ids, each slot the
    // id and its key's hash, the key itself the record's path text. Hashed:
    // paths of one collection share long prefixes ("/home/dj/Music/..."),
    // which an ordered index compares again on every level. A node-based
    // map took some 70 bytes a location; a slot takes 8, at most half of
    // them in use.
    struct PathSlot {
        uint32_t id = 0; // 0: empty (id 0 is never indexed)
        uint32_t hash = 0;
    };
    static uint32_t hashOf(std::u16string_view key);
    // The id of the path, 0 when absent.
    uint32_t findPath(std::u16string_view path, uint32_t hash);
    // Indexes a new id under its record's path; may throw (memory) before
    // anything changed.
    void indexPath(uint32_t id, uint32_t hash);
    // The id of a key of either kind, 0 when absent.
    uint32_t findKey(std::u16string_view key);

    // One registered location. `text` is the full path (in m_texts, or in
    // the held FileName's own path). `held` is the FileName once there is
    // one; set once (by the registration, or by the first getLocation under
    // the read lock, readers racing through a compare-exchange) and deleted
    // only by shutdown.
    struct Record {
        const char16_t* text = nullptr;
        uint32_t length = 0;
        int8_t kind = 0;
        // The first unit of the name, or of the extension for a name that
        // is all extension (".hidden"); 0 when both are empty.
        char16_t nameStart = 0;
        Hcy::GP::FileType* type = nullptr;
        std::atomic<Hcy::GP::FileName*> held{nullptr};
        std::u16string_view path() const { return {text, length}; }
    };
    // Records in blocks of kReserveStep that never move.
    Record& record(uint32_t id) { return m_blocks[id / kReserveStep][id % kReserveStep]; }
    // The held FileName of a record, built from its text when there is none.
    // Under the read (or write) lock.
    const Hcy::GP::FileName& heldLocation(Record& record);
    // A copy of `text` in m_texts; never moves until shutdown.
    const char16_t* keepText(std::u16string_view text);

    // Logs a registration outside init .. shutdown; 0.
    static uint32_t refuseUninitialised();
    // Under the write lock: the id of `key`, registering `location` when
    // absent. `seenGeneration` is when a look under the read lock found the
    // key missing; unchanged, nothing was added since and it is not looked
    // up again.
    uint32_t registerUnderWriteLock(const Hcy::GP::FileName& location, std::u16string_view key, bool looked,
                                    uint64_t seenGeneration);
    // Appends `location` as the next id and indexes it.
    uint32_t insertLocked(const Hcy::GP::FileName& location, std::u16string_view key);
    void clearLocked();

    std::atomic<bool> m_initialised{false};
    TableLock m_lock;
    std::vector<std::unique_ptr<Record[]>> m_blocks;
    // Records in use: the next id.
    uint32_t m_count = 0;
    // The path texts of the records without a FileName of their own, in
    // blocks; m_textUsed units of the last block taken.
    std::vector<std::unique_ptr<char16_t[]>> m_texts;
    size_t m_textUsed = 0;
    size_t m_textBlockSize = 0;
    std::vector<PathSlot> m_paths;
    size_t m_pathCount = 0;
    Index m_index;
    // Keys of items inside container files (path, a zero unit, container
    // part); rare, and kept apart so that plain paths need no key copy.
    std::deque<Hcy::GP::String> m_composedKeys;
    // Changes whenever the index does, so that a registration that found
    // nothing under the read lock can tell whether it must look again under
    // the write lock.
    uint64_t m_generation = 0;
};
