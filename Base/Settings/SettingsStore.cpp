/*
 * Keeps setting values in an array of ordered maps, settingsKeyBucket choosing the map for a key,
 * and touches them inside scoped sections that pair the enter and leave calls below. A value read
 * asks the key registry first, then the key's bucket, and falls back to the registered default.
 * Some writers call others while already holding the write lock: stampVersion calls setValue, and
 * setValue calls markValid, so they depend on that lock being recursive. Copying and merging
 * between stores go through a local snapshot, so the two stores are locked one after the other.
 */
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SettingsStoreLock.h"

#include <utility>
#include <vector>

using Hcy::GP::RWLockBase;

// These are const because the sections hold a const store reference; the lock and the revision are
// mutable for the same reason.
void SettingsStore::enterRead() const { m_lock.lock(RWLockBase::ReadMode); }
void SettingsStore::leaveRead() const { m_lock.unlock(RWLockBase::ReadMode); }
void SettingsStore::enterWrite() const { m_lock.lock(RWLockBase::WriteMode); }
void SettingsStore::leaveWrite() const
{
    // Moved while the writer still holds the lock: a reader that took the
    // revision before this write finds it moved on its next look.
    m_revision.fetch_add(1, std::memory_order_acq_rel);
    m_lock.unlock(RWLockBase::WriteMode);
}

const std::set<std::string, std::less<>>& SettingsStore::versionKeys()
{
    static const std::set<std::string, std::less<>> keys{"Gui.Layouts.Version", "Version"};
    return keys;
}

SettingsStore::SettingsStore()
{
    // No lock is taken, as no other thread can know the store yet. A key registered later gets no
    // entry here, and getValue answers its default from the registry.
    SettingsKeyRegistry::instance().forEach([this](const std::string& key, const SettingsKeyInfo& info) {
        m_buckets[settingsKeyBucket(key)].emplace(key, info.defaultValue);
    });
}

SettingsStore::SettingsStore(const SettingsStore& source)
{
    // Only the entries are copied: the new store has its own lock, and its revision starts at 0.
    SettingsStoreReadSection read(source);
    m_buckets = source.m_buckets;
}

SettingsStore& SettingsStore::operator=(const SettingsStore& source)
{
    if (this == &source) return *this;
    // The source is copied under its own lock first and the copy moved in
    // under ours: holding both at once would deadlock against an assignment
    // the other way round.
    std::array<Bucket, kSettingsBucketCount> copy;
    {
        SettingsStoreReadSection read(source);
        copy = source.m_buckets;
    }
    SettingsStoreWriteSection write(*this);
    // The old entries end up in `copy`, which was declared before `write` and so is destroyed
    // after it: they are freed once the lock is released.
    m_buckets.swap(copy);
    return *this;
}

SettingsStore::~SettingsStore() = default;

bool SettingsStore::getValue(std::string_view key, SettingValue& out) const
{
    SettingsStoreReadSection read(*this);
    const SettingsKeyInfo* info = SettingsKeyRegistry::instance().find(key);
    if (!info) return false;
    const Bucket& b = m_buckets[settingsKeyBucket(key)];
    // The transparent comparator (std::less<>) lets the string_view be searched for without
    // building a std::string.
    auto it = b.find(key);
    out = it != b.end() ? it->second : info->defaultValue;
    return true;
}

bool SettingsStore::getDefaultValue(std::string_view key, SettingValue& out) const
{
    SettingsStoreReadSection read(*this);
    const SettingsKeyInfo* info = SettingsKeyRegistry::instance().find(key);
    if (!info) return false;
    out = info->defaultValue;
    return true;
}

bool SettingsStore::tryGetValue(std::string_view key, SettingValue& out) const
{
    // Reading into a local keeps `out` untouched when the key is unknown or its value is not
    // valid.
    SettingValue value(SettingValue::TypeNone);
    if (!getValue(key, value) || !value.isValid()) return false;
    out = value;
    return true;
}

bool SettingsStore::isValid(std::string_view key) const
{
    SettingValue value(SettingValue::TypeNone);
    return getValue(key, value) && value.isValid();
}

bool SettingsStore::setValue(std::string_view key, const SettingValue& value, bool markValidFlag)
{
    SettingsStoreWriteSection write(*this);
    if (!SettingsKeyRegistry::instance().isRegistered(key)) return false;
    Bucket& b = m_buckets[settingsKeyBucket(key)];
    auto it = b.find(key);
    if (it == b.end()) {
        it = b.emplace(std::string(key), value).first;
        // Opens a second write section inside this one, so a marked store moves the revision
        // twice.
        if (markValidFlag) markValid(it->second);
        return true;
    }
    // An equal value changes nothing, not even the valid flag.
    if (it->second == value) return true;
    it->second = value;
    if (markValidFlag) markValid(it->second);
    return true;
}

bool SettingsStore::resetToDefault(std::string_view key, bool markValidFlag)
{
    SettingValue value(SettingValue::TypeNone);
    // The read section has ended before setValue asks for the write lock. The two steps are not
    // one atomic change: a value stored by another thread in between is overwritten. A slot that
    // already equals the default keeps its valid flag, whatever markValidFlag says.
    return getDefaultValue(key, value) && setValue(key, value, markValidFlag);
}

bool SettingsStore::removeEntry(std::string_view key)
{
    SettingsStoreWriteSection write(*this);
    Bucket& b = m_buckets[settingsKeyBucket(key)];
    auto it = b.find(key);
    if (it == b.end()) return false;
    b.erase(it);
    return true;
}

void SettingsStore::invalidateAll()
{
    SettingsStoreWriteSection write(*this);
    // Only the flags change: getValue still answers the stored values, while tryGetValue refuses
    // them.
    for (Bucket& b : m_buckets)
        for (auto& [key, value] : b) value.setValid(false);
}

void SettingsStore::validateAll()
{
    SettingsStoreWriteSection write(*this);
    // Walks the registry rather than the buckets, since keys the store lacks must be added as
    // well.
    SettingsKeyRegistry::instance().forEach([this](const std::string& key, const SettingsKeyInfo& info) {
        Bucket& b = m_buckets[settingsKeyBucket(key)];
        auto it = b.find(key);
        if (it == b.end()) it = b.emplace(key, info.defaultValue).first;
        it->second.setValid(true);
    });
}

void SettingsStore::stampVersion()
{
    // Held across the clearing and both stores, so no reader sees the store empty in between. The
    // nested sections of setValue move the revision too, three steps in all.
    SettingsStoreWriteSection write(*this);
    for (Bucket& b : m_buckets) b.clear();
    setValue("Gui.Layouts.Version", SettingValue(int32_t(0)), false);
    setValue("Version", SettingValue(int32_t(0)), false);
}

std::set<int32_t> SettingsStore::usedCategories() const
{
    SettingsStoreReadSection read(*this);
    std::set<int32_t> categories;
    const SettingsKeyRegistry& registry = SettingsKeyRegistry::instance();
    for (const Bucket& b : m_buckets) {
        for (const auto& [key, value] : b) {
            if (versionKeys().count(key)) continue;
            if (const SettingsKeyInfo* info = registry.find(key)) categories.insert(info->category);
        }
    }
    return categories;
}

void SettingsStore::mergeFrom(const SettingsStore& source, uint32_t categoryMask)
{
    if (this == &source) return;
    categoryMask |= kSettingsVersionCategoryBit;
    // Every category chosen: only registered keys can be stored, so none
    // needs looking up (the lookups were most of a whole store's merge).
    const bool everyCategory = categoryMask == 0xFFFFFFFFu;
    // The chosen entries are copied out under the source's lock, then stored
    // under ours, never both at once (see operator=).
    struct Chosen {
        uint32_t bucket;
        std::string key;
        SettingValue value;
    };
    // Filled in bucket order and, within a bucket, in key order; the single walk below relies on
    // that.
    std::vector<Chosen> chosen;
    {
        SettingsStoreReadSection read(source);
        size_t count = 0;
        for (const Bucket& b : source.m_buckets) count += b.size();
        chosen.reserve(count);
        const SettingsKeyRegistry& registry = SettingsKeyRegistry::instance();
        for (uint32_t i = 0; i < kSettingsBucketCount; ++i)
            for (const auto& [key, value] : source.m_buckets[i])
                if (everyCategory || registry.inCategoryMask(key, categoryMask)) chosen.push_back({i, key, value});
    }
    // The source may change from here on; what gets stored is the snapshot. Entries of ours that
    // were not chosen stay as they are.
    SettingsStoreWriteSection write(*this);
    // Bucket by bucket in key order, as both maps hold them: one walk along
    // each of our buckets instead of a search per key.
    uint32_t bucket = kSettingsBucketCount;
    // Set by the first chosen entry, because `bucket` starts at a number that no real bucket has.
    Bucket::iterator at;
    for (Chosen& c : chosen) {
        Bucket& b = m_buckets[c.bucket];
        if (c.bucket != bucket) {
            bucket = c.bucket;
            at = b.begin();
        }
        while (at != b.end() && at->first < c.key) ++at;
        // With ours holding a, c, e and b, c, f chosen: b stops at c and is inserted before it, c
        // is overwritten and the walk moves to e, and f runs to the end and is appended.
        if (at != b.end() && at->first == c.key) {
            at->second = std::move(c.value);
            ++at;
        } else {
            // `at` stays valid, as inserting into a map invalidates no iterators, and still points
            // past the new key, where the next larger key continues.
            b.emplace_hint(at, std::move(c.key), std::move(c.value));
        }
    }
}

void SettingsStore::markValid(SettingValue& slot)
{
    // The slot is a reference into a bucket, so it must not be erased before this call; setValue
    // ensures that by holding the write lock around it.
    SettingsStoreWriteSection write(*this);
    slot.setValid(true);
}

size_t SettingsStore::size() const
{
    SettingsStoreReadSection read(*this);
    size_t n = 0;
    for (const Bucket& b : m_buckets) n += b.size();
    return n;
}

bool SettingsStore::holds(std::string_view key) const
{
    SettingsStoreReadSection read(*this);
    const Bucket& b = m_buckets[settingsKeyBucket(key)];
    return b.find(key) != b.end();
}

bool SettingsStore::loadOrSave(const Hcy::GP::FileName& file, bool save, uint32_t categoryMask)
{
    categoryMask |= kSettingsVersionCategoryBit;
    // The parameter `save` hides the member function of that name, hence `this->`.
    return save ? this->save(file, categoryMask) : load(file, categoryMask);
}
