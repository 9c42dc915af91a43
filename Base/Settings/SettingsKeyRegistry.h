#pragma once
// The process-wide catalogue of settings keys: for each key its default value
// (whose tag is the key's type for the whole run), the preference page that
// edits it and its category for import, export and file filters. Nothing can
// be stored under a key that is not registered here.
//
// Registration happens on the GUI thread during start-up, before any other
// thread reads settings; afterwards the registry is only read, so it has no
// lock of its own.

#include "Base/Settings/SettingValue.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct SettingsKeyInfo {
    int32_t formId = 0;          // preference page form id, 0 = none
    SettingValue defaultValue;
    int32_t category = 0;        // 0..31, the bit in category masks
    // The longest text (UTF-16 units) a settings file may give the key; a
    // longer value is refused on load. Only the text and list types keep a
    // text.
    uint32_t maxTextLength = 0;
};

// The longest text of a key by its type, far above any real value: a name,
// path or address as text, a list of numbers, a list of folders or devices.
// Keys holding whole documents (controller mappings, layouts) are given more
// when they are registered.
uint32_t settingsMaxTextLength(int32_t type);
constexpr uint32_t kSettingsDocumentMaxTextLength = 8u << 20;

// Both the registry and the store spread keys over this many buckets.
constexpr uint32_t kSettingsBucketCount = 1024;
// Category 28 holds the file's `Version`; operations on part of the settings
// always add it to their mask.
constexpr int32_t kSettingsVersionCategory = 28;
constexpr uint32_t kSettingsVersionCategoryBit = 0x10000000u;
// Category 29: values bound to this computer.
constexpr int32_t kSettingsLocalCategory = 29;

// Boost's hash_range over the key's bytes (each taken as a signed char).
uint32_t settingsKeyHash(std::string_view key);
inline uint32_t settingsKeyBucket(std::string_view key) { return settingsKeyHash(key) & (kSettingsBucketCount - 1); }

class SettingsKeyRegistry {
public:
    // Keys compare byte for byte, case-sensitively (unsigned bytes).
    using Bucket = std::map<std::string, SettingsKeyInfo, std::less<>>;

    static SettingsKeyRegistry& instance();

    // False (and no change) when the key is registered already. A
    // maxTextLength of 0 takes the one of the default's type.
    bool registerKey(const std::string& key, int32_t formId, const SettingValue& defaultValue, int32_t category,
                     uint32_t maxTextLength = 0);

    const SettingsKeyInfo* find(std::string_view key) const;
    // The same when the caller has the key's bucket already.
    const SettingsKeyInfo* find(std::string_view key, uint32_t bucketIndex) const;
    bool isRegistered(std::string_view key) const { return find(key) != nullptr; }

    // The settings file's read filter: the key is registered and the type is
    // its registered type.
    bool acceptsEntry(std::string_view key, int32_t type) const;
    static bool acceptsEntry(const SettingsKeyInfo* info, int32_t type);
    // True when the key is registered and bit (category & 31) of mask is set.
    bool inCategoryMask(std::string_view key, uint32_t mask) const;
    static bool inCategoryMask(const SettingsKeyInfo* info, uint32_t mask);

    // Walk order: bucket 0 to 1023, ascending keys inside each bucket.
    const Bucket& bucket(uint32_t index) const { return m_buckets[index]; }
    template <typename F>
    void forEach(F&& visit) const
    {
        for (const Bucket& b : m_buckets)
            for (const auto& [key, info] : b) visit(key, info);
    }

    size_t size() const { return m_registrationOrder.size(); }
    // Every key in the order it was registered.
    const std::vector<std::string>& registrationOrder() const { return m_registrationOrder; }

private:
    SettingsKeyRegistry() = default;
    std::array<Bucket, kSettingsBucketCount> m_buckets;
    std::vector<std::string> m_registrationOrder;
};

// Every registration in the program goes through this call.
bool registerSettingsKey(const std::string& key, int32_t formId, const SettingValue& defaultValue, int32_t category,
                         uint32_t maxTextLength = 0);

// Registers the program's own keys (`Version` first), then the preference
// page factories and the preference tree. Runs once; later calls do nothing.
void initSettingsRegistry();

// The number of keys `initSettingsRegistry` registers itself.
constexpr size_t kBuiltInSettingsKeyCount = 243;
