#pragma once
// The settings store: the current value of every setting, one SettingValue
// per registered key, behind a reader/writer lock. Keys that the store lacks
// read as their registered default (valid false); keys that are not
// registered can be neither read nor stored.
//
// Every operation takes the store's lock for its whole duration: readers on
// any thread share, writers exclude readers and each other. The write lock
// is recursive for its holder. Saving a file holds the read lock for the
// whole write, loading holds the write lock for the whole parse. Operations
// between two stores (copy, assignment, merge) never hold both locks at
// once, so they cannot wait on each other crosswise. The lock is the
// store's own: callers cannot take it. The store notifies nobody of changes.
// Never used on the audio thread.

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "libs/gp/ReadWriteLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace Hcy::GP {
class FileName;
}

class SettingsStore {
public:
    using Bucket = std::map<std::string, SettingValue, std::less<>>;

    // Holds a copy of every key registered so far, with its default (valid
    // false).
    SettingsStore();
    SettingsStore(const SettingsStore& source);
    // Assigning a store to itself does nothing.
    SettingsStore& operator=(const SettingsStore& source);
    ~SettingsStore();

    // False for an unregistered key (out untouched); otherwise the stored
    // value, or the default when the store lacks the key.
    bool getValue(std::string_view key, SettingValue& out) const;
    bool getDefaultValue(std::string_view key, SettingValue& out) const;
    // True (and out assigned) only when the value read is valid.
    bool tryGetValue(std::string_view key, SettingValue& out) const;
    bool isValid(std::string_view key) const;

    // Stores the value (valid flag included) unless it equals the stored one;
    // with markValid the stored slot is then marked valid. False only for an
    // unregistered key. No type check: callers pass the key's type.
    bool setValue(std::string_view key, const SettingValue& value, bool markValid = false);
    bool resetToDefault(std::string_view key, bool markValid = false);
    // Later reads answer the default. True when the key was stored.
    bool removeEntry(std::string_view key);

    void invalidateAll();
    // Inserts every registered key the store lacks (default, valid) and marks
    // every registered value valid.
    void validateAll();
    // Empties the store, then stores `Gui.Layouts.Version` and `Version`, both
    // int 0, unmarked.
    void stampVersion();
    // The categories of all stored keys other than the version keys.
    std::set<int32_t> usedCategories() const;
    // Copies the source's entries whose category is in the mask (the
    // version category is always added), valid flags included.
    void mergeFrom(const SettingsStore& source, uint32_t categoryMask);
    // Sets the slot's valid flag under the write lock.
    void markValid(SettingValue& slot);

    // Number of stored entries.
    size_t size() const;
    // Whether the store itself holds the key (not the registry).
    bool holds(std::string_view key) const;

    // ---- the settings file ("Sorvane Settings.qsi" and its kin) ----
    // Adds the version category to the mask, then saves or loads.
    bool loadOrSave(const Hcy::GP::FileName& file, bool save, uint32_t categoryMask);
    // Writes the selected entries, sorted by key, to a temporary file beside
    // the target (mode 0600), flushes it, renames it over the target and
    // flushes the folder. First removes the temporaries that interrupted
    // saves of the target left behind, and when the last load of the target
    // (by any store) could not read it whole, keeps a copy of it beside it
    // ("<name>.damaged-<date><extension>", mode 0600, logged as an error).
    // False, with the old file untouched and a log line, when any step fails,
    // the copy included.
    bool save(const Hcy::GP::FileName& file, uint32_t categoryMask);
    // True when the file was read to its end. Entries read before a failure
    // stay (valid); nothing is ever removed. A text value longer than its
    // key's maximum is refused with an error logged, the stored value kept.
    bool load(const Hcy::GP::FileName& file, uint32_t categoryMask);

    // Moves on with every write section that ends (a change, a load, a
    // merge, a store of an equal value too), so a reader that must not wait
    // for the lock (the GUI tick) reads a value again only after it moved.
    // Any thread, no lock.
    uint64_t revision() const { return m_revision.load(std::memory_order_acquire); }

    // The version keys, `Gui.Layouts.Version` and `Version`.
    static const std::set<std::string, std::less<>>& versionKeys();

    // Direct table access for the file nodes; the caller holds the lock.
    const Bucket& bucketUnlocked(uint32_t index) const { return m_buckets[index]; }
    Bucket& bucketUnlocked(uint32_t index) { return m_buckets[index]; }

private:
    void enterRead() const;
    void leaveRead() const;
    void enterWrite() const;
    void leaveWrite() const;
    friend class SettingsStoreReadSection;
    friend class SettingsStoreWriteSection;

    mutable Hcy::GP::ReadWriteLock m_lock;
    mutable std::atomic<uint64_t> m_revision{0};
    std::array<Bucket, kSettingsBucketCount> m_buckets;
};
