#include "Base/GUI/Browser/BrowserPages.h"

#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Settings/SettingsStore.h"

#include <algorithm>

namespace BrowserPages {

namespace {

std::string narrow(const Hcy::GP::String& text)
{
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

// The stored text of a key the store holds; false without one.
bool storedText(const SettingsStore& store, const char* key, std::string& text)
{
    SettingValue value;
    if (!store.isValid(key) || !store.getValue(key, value) || !value.isTextType()) return false;
    text = narrow(value.text());
    return true;
}

bool storedValue(const SettingsStore& store, const char* key, SettingValue& value)
{
    return store.isValid(key) && store.getValue(key, value);
}

// The stored value of a key, or its registered default when the store holds
// none: for a setting whose default differs from the control's own initial
// state (a new user's settings hold no such key).
bool valueOrDefault(const SettingsStore& store, const char* key, SettingValue& value)
{
    return storedValue(store, key, value) || store.getDefaultValue(key, value);
}

constexpr int32_t kDownloadColumns[] = {1, 2, 3, 4, 8, 19, 31};
constexpr int32_t kDownloadWidths[] = {35, 80, 240, 240, 200, 120, 120};
constexpr int32_t kColumnCount = 36;

} // namespace

int32_t clampedRowHeight(int32_t height) { return std::clamp(height, kMinRowHeight, kMaxRowHeight); }

std::string downloadsColumnSetup()
{
    // Shown columns first in their display order, then every other one
    // hidden (a width of 0 or less hides a column and keeps -width).
    std::string text = std::to_string(kColumnCount) + " ";
    bool shown[kColumnCount] = {};
    for (size_t i = 0; i < std::size(kDownloadColumns); ++i) {
        shown[kDownloadColumns[i]] = true;
        text += std::to_string(kDownloadColumns[i]) + " " + std::to_string(kDownloadWidths[i]) + " ";
    }
    for (int32_t id = 0; id < kColumnCount; ++id)
        if (!shown[id]) text += std::to_string(id) + " -100 ";
    return text;
}

void setRowHeight(SorvaneListControl& list, int32_t height)
{
    list.setDefaultRowHeight(clampedRowHeight(height));
}

void loadListSettings(SorvaneListControl& list, const SettingsStore& store)
{
    std::string text;
    if (storedText(store, kNormalKey, text)) list.setNormalColumnSetup(text);
    if (storedText(store, kHistoryKey, text)) list.setSecondColumnSetup(text);
    SettingValue value;
    if (valueOrDefault(store, kSearchHideKey, value) && value.type() == SettingValue::TypeBool)
        list.setFindRelatedButtons(!value.boolValue());
    if (storedValue(store, kInplaceEditKey, value) && value.type() == SettingValue::TypeBool)
        list.setInPlaceEditAllowed(value.boolValue());
    if (storedValue(store, kRowHeightKey, value) && value.type() == SettingValue::TypeInt)
        setRowHeight(list, value.intValue());
}

void saveListSettings(SorvaneListControl& list, SettingsStore& store)
{
    store.setValue(kNormalKey, SettingValue(list.normalSetup().c_str()), true);
    store.setValue(kHistoryKey, SettingValue(list.historySetup().c_str()), true);
}

void showDownloads(SorvaneListControl& list, const SettingsStore* store)
{
    list.setDownloadsMode(true);
    std::string text;
    if (!store || !storedText(*store, kDownloadsKey, text) || text == "0") text = downloadsColumnSetup();
    list.setNormalColumnSetup(text);
}

} // namespace BrowserPages

// ---- the list and downloads pages -----------------------------------------------------------

void BrowserPageList::loadSettings(const SettingsStore& settings)
{
    SorvaneListControl* list = listControl();
    if (!list) return;
    if (!m_downloads) {
        BrowserPages::loadListSettings(*list, settings);
        return;
    }
    // The downloads page keeps its own columns: the store's column setups
    // are the list page's.
    m_downloadSettings = const_cast<SettingsStore*>(&settings);
    SettingValue value;
    if (settings.isValid(BrowserPages::kRowHeightKey) && settings.getValue(BrowserPages::kRowHeightKey, value) &&
        value.type() == SettingValue::TypeInt)
        BrowserPages::setRowHeight(*list, value.intValue());
}

void BrowserPageList::saveSettings(SettingsStore& settings)
{
    if (SorvaneListControl* list = listControl(); list && !m_downloads) BrowserPages::saveListSettings(*list, settings);
}

void BrowserPageList::setActive(bool on)
{
    BrowserComponentBase::setActive(on);
    if (!on || !m_downloads) return;
    if (SorvaneListControl* list = listControl()) BrowserPages::showDownloads(*list, m_downloadSettings);
}
