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
