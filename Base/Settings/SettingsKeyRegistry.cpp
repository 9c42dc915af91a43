#include "Base/Settings/SettingsKeyRegistry.h"

#include "Base/Settings/PreferenceTree.h"
#include "Base/Settings/SettingsKeyTable.h"

uint32_t settingsKeyHash(std::string_view key)
{
    // boost::hash_range over signed chars, in 32-bit arithmetic, so that the
    // bucket of every key is the same on every platform.
    uint32_t hash = 0;
    for (char c : key) {
        uint32_t b = uint32_t(int32_t(static_cast<signed char>(c)));
        hash ^= b + 0x9E3779B9u + (hash << 6) + (hash >> 2);
    }
    return hash;
}

SettingsKeyRegistry& SettingsKeyRegistry::instance()
{
    static SettingsKeyRegistry registry;
    return registry;
}

uint32_t settingsMaxTextLength(int32_t type)
{
    switch (type) {
    case SettingValue::TypeText:
    case SettingValue::TypeText2: return 32u << 10;      // eight times the longest path
    case SettingValue::TypeIntList:
    case SettingValue::TypeFloatList: return 64u << 10;  // thousands of numbers
    case SettingValue::TypeStringList: return 1u << 20;  // thousands of folders or names
    default: return 0;                                   // no text kept
    }
}

bool SettingsKeyRegistry::registerKey(const std::string& key, int32_t formId, const SettingValue& defaultValue,
                                      int32_t category, uint32_t maxTextLength)
{
    Bucket& b = m_buckets[settingsKeyBucket(key)];
    if (b.find(key) != b.end()) return false;
    SettingsKeyInfo info;
    info.formId = formId;
    info.defaultValue = defaultValue;
    info.category = category;
    info.maxTextLength = maxTextLength ? maxTextLength : settingsMaxTextLength(defaultValue.type());
    b.emplace(key, std::move(info));
    m_registrationOrder.push_back(key);
    return true;
}

const SettingsKeyInfo* SettingsKeyRegistry::find(std::string_view key) const
{
    return find(key, settingsKeyBucket(key));
}

const SettingsKeyInfo* SettingsKeyRegistry::find(std::string_view key, uint32_t bucketIndex) const
{
    const Bucket& b = m_buckets[bucketIndex & (kSettingsBucketCount - 1)];
    auto it = b.find(key);
    return it == b.end() ? nullptr : &it->second;
}

bool SettingsKeyRegistry::acceptsEntry(std::string_view key, int32_t type) const
{
    return acceptsEntry(find(key), type);
}

bool SettingsKeyRegistry::acceptsEntry(const SettingsKeyInfo* info, int32_t type)
{
    // Keys whose page is not placed in the preference tree are accepted too:
    // their values ("Audio.Mode", "TimeStretch.Enable", ...) must survive a
    // restart like every other setting.
    return info && info->defaultValue.type() == type;
}

bool SettingsKeyRegistry::inCategoryMask(std::string_view key, uint32_t mask) const
{
    return inCategoryMask(find(key), mask);
}

bool SettingsKeyRegistry::inCategoryMask(const SettingsKeyInfo* info, uint32_t mask)
{
    return info && (mask & (1u << (uint32_t(info->category) & 31u))) != 0;
}

bool registerSettingsKey(const std::string& key, int32_t formId, const SettingValue& defaultValue, int32_t category,
                         uint32_t maxTextLength)
{
    return SettingsKeyRegistry::instance().registerKey(key, formId, defaultValue, category, maxTextLength);
}

SettingValue BuiltInSettingsKey::defaultValue() const
{
    switch (type) {
    case SettingValue::TypeBool: return SettingValue(intDefault != 0);
    case SettingValue::TypeInt: return SettingValue(intDefault);
    case SettingValue::TypeFloat: return SettingValue(floatDefault);
    case SettingValue::TypeText: return SettingValue(textDefault);
    default: return SettingValue(type);   // an empty list
    }
}

void initSettingsRegistry()
{
    // The tree is appended to, so a second run would duplicate it.
    static bool done = false;
    if (done) return;
    done = true;
    for (const BuiltInSettingsKey& row : kBuiltInSettingsKeys)
        registerSettingsKey(row.key, row.formId, row.defaultValue(), row.category, builtInMaxTextLength(row.key));
    buildPreferenceTree();
}
