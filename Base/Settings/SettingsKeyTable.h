#pragma once
// The table of keys that `initSettingsRegistry` registers.

#include "Base/Settings/SettingsKeyRegistry.h"

struct BuiltInSettingsKey {
    const char* key;
    SettingValue::Type type;
    int32_t intDefault;          // bool (0/1) and int
    float floatDefault;
    const char* textDefault;     // text; null = empty
    int32_t formId;
    int32_t category;

    SettingValue defaultValue() const;
};

extern const BuiltInSettingsKey kBuiltInSettingsKeys[kBuiltInSettingsKeyCount];

// The longest text a built-in key may hold when it is not the one of its
// type (keys that hold whole documents); 0 for every other key.
uint32_t builtInMaxTextLength(std::string_view key);
