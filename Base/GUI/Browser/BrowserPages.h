#pragma once
// The list page's settings and the downloads page's columns.
//
// Settings of the list page, each read only when the store holds it (a
// missing key leaves the track list as it is): "Browser.List.Normal" and
// "Browser.List.History" (the column setups of the two list modes, also
// written back), "Browser.List.AllowInplaceEdit", "Browser.List.RowHeight"
// (pixels, kept within 10..60) and "Browser.List.Downloads" (the downloads
// page's setup; "0" means none). "Browser.Search.Hide" (true switches the
// per-row find-related buttons off) is the exception: a missing key reads as
// its registered default (false: the buttons shown), since the list control
// starts without them.
//
// The downloads page shows the columns "#", "Title", "Artist", "Time",
// "Label", "Catalog No." and "Progress" (1-4, 8, 19, 31) at 35, 80, 240,
// 240, 200, 120 and 120 pixels and hides every other.
//
// GUI thread.

#include <cstdint>
#include <string>

class SettingsStore;
class SorvaneListControl;

namespace BrowserPages {

constexpr const char* kNormalKey = "Browser.List.Normal";
constexpr const char* kHistoryKey = "Browser.List.History";
constexpr const char* kSearchHideKey = "Browser.Search.Hide";
constexpr const char* kInplaceEditKey = "Browser.List.AllowInplaceEdit";
constexpr const char* kRowHeightKey = "Browser.List.RowHeight";
constexpr const char* kDownloadsKey = "Browser.List.Downloads";
constexpr int32_t kMinRowHeight = 10;
constexpr int32_t kMaxRowHeight = 60;

int32_t clampedRowHeight(int32_t height);
// The setup text of the downloads page's columns.
std::string downloadsColumnSetup();
// Rows of the height (clamped).
void setRowHeight(SorvaneListControl& list, int32_t height);
void loadListSettings(SorvaneListControl& list, const SettingsStore& store);
void saveListSettings(SorvaneListControl& list, SettingsStore& store);
// The downloads display: its column, its setup (the stored one when there
// is one, else the page's own).
void showDownloads(SorvaneListControl& list, const SettingsStore* store);

} // namespace BrowserPages
