#include "Base/App/EngineSettings.h"

#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

namespace EngineSettings {

void applyKeyLockRange(const SettingsStore& settings)
{
    SettingValue value;
    if (!settings.getValue("TimeStretch.KeyLockRange", value)) return;
    DeckStreamReader::setKeyLockRangeFlag(value.intValue() == 1);
}

} // namespace EngineSettings
