/*
 * Copies the mixer's stored keys into a plain snapshot and converts its headroom from decibels to
 * a linear gain factor.
 */
#include "Base/Settings/MixerSettings.h"

#include <cmath>

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

MixerSettings MixerSettings::read(const SettingsStore& store)
{
    MixerSettings s;
    SettingValue v;
    if (store.getValue(kHeadroomKey, v)) s.headroomDb = v.floatValue();
    if (store.getValue(kRecordingSourceKey, v)) s.recordingSource = v.intValue();
    if (store.getValue(kMasterMonoKey, v)) s.masterMono = v.boolValue();
    if (store.getValue(kMonitorMonoKey, v)) s.monitorMono = v.boolValue();
    if (store.getValue(kSyncModeKey, v)) s.syncMode = v.intValue();
    if (store.getValue(kJumpToLoadMarkerKey, v)) s.jumpToLoadMarker = v.boolValue();
    return s;
}

// Headroom of -6 dB gives 10^-0.3, about 0.501, and 0 dB gives 1, which leaves the level
// unchanged.
float MixerSettings::headroomGain() const { return float(std::pow(10.0, double(headroomDb) * 0.05)); }
