/*
 * Connects preference pages with the settings store through constant records that pair control ids
 * with keys. A table row carries a factory; for a simple page that factory creates the page and
 * hands it its record. The page then keeps only a kind and an untyped pointer, and its methods
 * switch on the kind to cast the pointer back, show stored values, or write changed ones.
 * Separately, a process-wide map leads from form id to factory: registration has to come before
 * creation, because creation consults only that map and not the table.
 */
#include "Base/Settings/PreferencePages.h"

#include "Base/Settings/SettingsStore.h"

#include <map>
#include <new>

namespace {

// ---- binding records of the simple pages ---------------------------------------
const PreferencePageSwitchBinding kDustWarningBinding = {5134, 2, "Deck.DustDetect.Show"};
// The field order is form, first control, first key, second control, second key. Control 3
// therefore belongs to VinylLoad and control 2 to RecordFlip; swapping the numbers alone would
// make each switch write the other's key.
const PreferencePageTwoSwitchBinding kLoadingTimecodeBinding = {5105, 3, "Transport.Scratch.VinylLoad", 2, "Transport.Scratch.RecordFlip"};
// Control ids count within one form, so 2 and 3 can appear again in other records. The two keys
// here end in the same word but lie under different prefixes, and are stored independently.
const PreferencePageTwoSwitchBinding kTransportScratchBinding = {5107, 2, "Transport.Scratch.SwitchAbsolute", 3, "Loading.Timecode.SwitchAbsolute"};
const PreferencePageTwoSwitchBinding kLoadingSecurityBinding = {5059, 2, "Loading.Security.NoLoading", 3, "Loading.Security.StopDeck"};
const PreferencePageSwitchBinding kDuplicateDeckWhenLoadingSameTrackBinding = {5133, 2, "Loading.Security.DuplicateWhenLoadingSameTrack"};
const PreferencePageSwitchBinding kTransportLoadNextTrackBinding = {5150, 2, "Loading.Advanced.AutoLoad"};
// This is the same key string as MixerSettings::kJumpToLoadMarkerKey, so what the switch stores is
// what MixerSettings::read picks up as jumpToLoadMarker. Renaming the key in one place only would
// cut the switch off from the mixer.
const PreferencePageSwitchBinding kTransportLoadMarkerBinding = {5061, 3, "Loading.Advanced.CueToMarker"};
const PreferencePageSwitchBinding kTransportFadeMarkerBinding = {5144, 3, "Transport.Synchronize.FadeMarkers"};
const PreferencePageSwitchBinding kAutoLoopBinding = {5064, 3, "Browser.Sorvane.List.AutoplayLoops"};
// Two independent switches: storing one leaves the key of the other untouched, since
// onSwitchChanged writes a single key for each call.
const PreferencePageTwoSwitchBinding kLoadingResetBinding = {5060, 2, "Loading.Reset.Deck", 3, "Loading.Reset.Mixer"};
const PreferencePageSwitchBinding kTransportPitchBendProgressiveBinding = {5162, 3, "Transport.PitchBend.Progressive"};
const PreferencePageSwitchBinding kShowSampleSlotLedBinding = {5187, 53, "Deck.SampleDeck.ShowLed"};
const PreferencePageSwitchBinding kUltraControlBinding = {5082, 3, "UltraControl.ShowValue"};
const PreferencePageSwitchBinding kInplaceEditBinding = {5097, 2, "Browser.List.AllowInplaceEdit"};
const PreferencePageSwitchBinding kBrowserBinding = {5039, 2, "Browser.ImportMusicFolderAtStartup"};
const PreferencePageSwitchBinding kBackgroundThreadDetermineTrackTimeBinding = {5117, 5, "BackgroundThread.DetermineTime"};
const PreferencePageSwitchBinding kBackgroundThreadAnalysisOnCollectionOpBinding = {5118, 3, "BackgroundThread.AutoAnalyze"};
const PreferencePageSwitchBinding kBackgroundThreadAnalysisOnLoadingBinding = {5116, 4, "BackgroundThread.AutoAnalyzeOnLoad"};
const PreferencePageSwitchBinding kAutoSaveSamplesBinding = {5186, 3, "SampleSlot.Autosave"};
const PreferencePageSwitchBinding kConsistencyCheckBinding = {5058, 2, "Consistency.Check.Startup"};
const PreferencePageSwitchBinding kAutoGridBinding = {5126, 2, "Browser.BPM.AutoGrid"};
const PreferencePageSwitchBinding kGridmarkerAsHotcueBinding = {5175, 3, "Misc.GridmarkerAsHotcue"};
// A folder record reads form 5041, show control 2, choose control 11, further control 3, then key
// and flag. The page base uses the controls and the key but does not look at the flag, which is
// there for the page class.
const PreferencePageFolderBinding kBrowserLocationCollectionBinding = {5041, 2, 11, 3, "Browser.Dir.Root", 1};
const PreferencePageFolderBinding kBrowserLocationSamplesBinding = {5180, 52, 61, 53, "Browser.Dir.Loops", 1};
// The 0 in fourth place means there is no further control, so watchedControls gives 2 and 11 here,
// while the collection record above gives 2, 11 and 3.
const PreferencePageFolderBinding kBrowserLocationITunesBinding = {5007, 2, 11, 0, "Browser.Dir.ITunesMusic", 0};

// Holds the map inside a function so that it is built on the first call. A registration that runs
// during static initialisation of another source file therefore still finds a constructed map.
// There is no lock around the map's contents, so registrations must not overlap with each other or
// with lookups.
std::map<int32_t, PreferencePageFactory>& factoryMap()
{
    static std::map<int32_t, PreferencePageFactory> map;
    return map;
}

// Factory for pages without a binding record. Each instantiation is an ordinary function, so its
// address fits PreferencePageFactory and can stand in a table row. The page keeps the kind None it
// starts with, and the inherited methods then do nothing.
template <typename Page>
PreferenceDialogPageBase* makePage(PreferencePageParent* parent)
{
    // The nothrow form gives null instead of an exception when memory runs out. The caller owns
    // the raw pointer; createPreferencePage wraps it at once.
    return new (std::nothrow) Page(parent);
}

// Factory for simple pages. The record is a template argument because a plain function pointer
// cannot carry data, so each record gets a factory of its own. The auto keeps the record's exact
// type, and that type selects the matching setBinding overload and with it the page's kind.
template <typename Page, const auto* Binding>
PreferenceDialogPageBase* makeBoundPage(PreferencePageParent* parent)
{
    Page* page = new (std::nothrow) Page(parent);
    // The allocation may have given null, so the record is set only on a real page. Setting it
    // here means a page leaves its factory with its binding in place, before refresh or a change
    // handler can run.
    if (page) page->setBinding(Binding);
    return page;
}

// Reads a switch key for display. A failed lookup counts as off, so a key that is not there looks
// the same as one stored as false. The value is converted only after the lookup succeeded.
bool readBool(const SettingsStore& store, const char* key)
{
    SettingValue value(SettingValue::TypeNone);
    return store.getValue(key, value) && value.boolValue();
}

} // namespace

// ---- page base ---------------------------------------------------------------------

void PreferenceDialogPageBase::setBinding(const PreferencePageSwitchBinding* record)
{
    // Kind and pointer change together, because the kind is the only record of what type the
    // untyped pointer has. A null record takes the page back to None. The address is kept and
    // nothing is copied, so the record must outlive the page; the constants above do.
    m_kind = record ? PreferencePageBindingKind::Switch : PreferencePageBindingKind::None;
    m_binding = record;
}

// Same contract as the switch overload, with the kind that makes later casts go to the two-switch
// record. Setting a record replaces an earlier one of whatever kind, as a page holds one binding
// at a time.
void PreferenceDialogPageBase::setBinding(const PreferencePageTwoSwitchBinding* record)
{
    m_kind = record ? PreferencePageBindingKind::TwoSwitch : PreferencePageBindingKind::None;
    m_binding = record;
}

// Marks the page as a folder page. From then on onFolderChosen accepts a folder, and
// onSwitchChanged refuses every control, since a folder record names no switch.
void PreferenceDialogPageBase::setBinding(const PreferencePageFolderBinding* record)
{
    m_kind = record ? PreferencePageBindingKind::Folder : PreferencePageBindingKind::None;
    m_binding = record;
}

// Builds a fresh list from the record on each call, so it follows a later setBinding. The static
// casts are valid only because setBinding keeps kind and pointer in step; a new kind of record
// needs a case here, in refresh and in the matching change handler.
std::vector<int32_t> PreferenceDialogPageBase::watchedControls() const
{
    switch (m_kind) {
    case PreferencePageBindingKind::Switch:
        return {static_cast<const PreferencePageSwitchBinding*>(m_binding)->controlId};
    case PreferencePageBindingKind::TwoSwitch: {
        auto* b = static_cast<const PreferencePageTwoSwitchBinding*>(m_binding);
        // The ids come in record order, not sorted: kLoadingTimecodeBinding gives 3, then 2.
        return {b->controlId, b->secondControlId};
    }
    case PreferencePageBindingKind::Folder: {
        auto* b = static_cast<const PreferencePageFolderBinding*>(m_binding);
        // Both the control that shows the folder and the one that opens the choice are watched,
        // although refresh writes only to the first.
        std::vector<int32_t> ids{b->showControlId, b->chooseControlId};
        // 0 stands for no further control and must not reach the list as if it were an id. The
        // samples record gives 52, 61 and 53; the iTunes record, with 0, stops at 2 and 11.
        if (b->furtherControlId != 0) ids.push_back(b->furtherControlId);
        return ids;
    }
    case PreferencePageBindingKind::None: break;
    }
    // Reached by a page without a record; the empty list means it has nothing to watch.
    return {};
}

// Copies from the store to the controls only and writes nothing back, so it can be repeated
// whenever the keys may have changed. A page with no record leaves its controls alone, and pages
// with behaviour of their own can override it.
void PreferenceDialogPageBase::refresh(const SettingsStore& store, PreferencePageControls& controls)
{
    switch (m_kind) {
    case PreferencePageBindingKind::Switch: {
        auto* b = static_cast<const PreferencePageSwitchBinding*>(m_binding);
        controls.setSwitch(b->controlId, readBool(store, b->key));
        break;
    }
    case PreferencePageBindingKind::TwoSwitch: {
        auto* b = static_cast<const PreferencePageTwoSwitchBinding*>(m_binding);
        controls.setSwitch(b->controlId, readBool(store, b->key));
        // The second key is read on its own, so a missing first key does not keep the second
        // switch from being shown.
        controls.setSwitch(b->secondControlId, readBool(store, b->secondKey));
        break;
    }
    case PreferencePageBindingKind::Folder: {
        auto* b = static_cast<const PreferencePageFolderBinding*>(m_binding);
        SettingValue value(SettingValue::TypeNone);
        // The result of the lookup is not looked at, unlike in readBool: the text control is
        // written in either case, from the value as the lookup left it. The value starts as
        // TypeNone for a key that is not found.
        store.getValue(b->key, value);
        controls.setControlText(b->showControlId, value.text());
        break;
    }
    case PreferencePageBindingKind::None: break;
    }
}

// The way back from control to store. It first finds which key the control belongs to, then writes
// the control's present state. False has two causes: the control is not one of this page's
// switches, or the store did not accept the value.
bool PreferenceDialogPageBase::onSwitchChanged(int32_t controlId, const PreferencePageControls& controls,
                                               SettingsStore& store)
{
    const char* key = nullptr;
    if (m_kind == PreferencePageBindingKind::Switch) {
        auto* b = static_cast<const PreferencePageSwitchBinding*>(m_binding);
        if (controlId == b->controlId) key = b->key;
    } else if (m_kind == PreferencePageBindingKind::TwoSwitch) {
        auto* b = static_cast<const PreferencePageTwoSwitchBinding*>(m_binding);
        // On the page for form 5105, control 3 selects Transport.Scratch.VinylLoad and control 2
        // selects Transport.Scratch.RecordFlip. Any other id leaves the key null.
        if (controlId == b->controlId) key = b->key;
        else if (controlId == b->secondControlId) key = b->secondKey;
    }
    // Covers an unknown control as well as folder pages and pages without a record, for which
    // neither branch above sets a key. The store is not touched.
    if (!key) return false;
    // The state is asked from the control rather than toggled from the stored value, so a repeated
    // notification stores the same state again instead of flipping it.
    return store.setValue(key, SettingValue(controls.isSwitchOn(controlId)), true);
}

// Called with the folder already chosen; the method neither opens a dialog nor checks the path.
// The choose control's id plays no part here, as the caller has dealt with it.
bool PreferenceDialogPageBase::onFolderChosen(const Hcy::GP::String& folder, PreferencePageControls& controls,
                                              SettingsStore& store)
{
    if (m_kind != PreferencePageBindingKind::Folder) return false;
    auto* b = static_cast<const PreferencePageFolderBinding*>(m_binding);
    // The store comes first. If it refuses the value, the method leaves here and the control keeps
    // its earlier text, so the page does not show a folder that was not stored.
    if (!store.setValue(b->key, SettingValue(folder), true)) return false;
    // The text is set directly from the chosen folder, so no further refresh is needed to see it.
    controls.setControlText(b->showControlId, folder);
    return true;
}

// ---- factories ---------------------------------------------------------------------

bool registerPreferencePage(int32_t formId, PreferencePageFactory factory)
{
    // Both tests protect createPreferencePage: it calls whatever the map holds without checking
    // it, so a null factory must never get in. Form id 0 is kept out as not being a page.
    if (formId == 0 || factory == nullptr) return false;
    // emplace does not overwrite: for an id already in the map the first factory stays and second
    // is false, which becomes the result. Registering 5061 twice gives true, then false.
    return factoryMap().emplace(formId, factory).second;
}

// The parent is passed on to the factory unchecked, and the new page keeps just the pointer. The
// parent stays owned by the caller.
std::unique_ptr<PreferenceDialogPageBase> createPreferencePage(int32_t formId, PreferencePageParent* parent)
{
    // find is used rather than the index operator, which would add a null factory for an unknown
    // id and so block a later registration of that id.
    auto it = factoryMap().find(formId);
    if (it == factoryMap().end()) return nullptr;
    // Ownership passes from the factory's raw pointer to the caller here. The pointer is itself
    // null if the allocation failed, so a null result means either an unregistered id or lack of
    // memory. Deleting through the base is correct because its destructor is virtual.
    return std::unique_ptr<PreferenceDialogPageBase>(it->second(parent));
}

// Lists the pages with everything needed to place and build them. Row order matters, since it is
// the tree order, and rows of one category stand next to each other. Reading the table registers
// nothing: a factory reaches the map only through registerPreferencePage.
const std::vector<PreferencePageInfo>& preferencePageTable()
{
    // Built once, on the first call. A bound row names its record twice, in the binding column and
    // as the template argument of makeBoundPage. Both must be the same record, and the kind column
    // must match its type, or the row would describe another binding than the page receives. The
    // form id is repeated as well: row 5041 goes with kBrowserLocationCollectionBinding, whose
    // first field is 5041. Rows without a record use None, null and makePage, as the compiler does
    // not check that these columns agree.
    static const std::vector<PreferencePageInfo> table = {
        {"Audio Setup", 5000, "PreferenceDialogPageAudioSetup", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageAudioSetup>},
        {"Output Routing", 5052, "PreferenceDialogPageRoutingTabForm", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageRoutingTabForm>},
        {"Input Routing", 5057, "PreferenceDialogPageRoutingInput", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageRoutingInput>},
        {"MIDI Clock", 5049, "PreferenceDialogPageSyncMIDI", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageSyncMIDI>},
        {"Timecode Setup", 5069, "PreferenceDialogPageTCCalibration", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageTCCalibration>},
        {"Timecode Setup", 5134, "PreferenceDialogPageDustWarning", PreferencePageBindingKind::Switch, &kDustWarningBinding, &makeBoundPage<PreferenceDialogPageDustWarning, &kDustWarningBinding>},
        {"Timecode Setup", 5105, "PreferenceDialogPageLoadingTimecode", PreferencePageBindingKind::TwoSwitch, &kLoadingTimecodeBinding, &makeBoundPage<PreferenceDialogPageLoadingTimecode, &kLoadingTimecodeBinding>},
        {"Timecode Setup", 5107, "PreferenceDialogPageTransportScratch", PreferencePageBindingKind::TwoSwitch, &kTransportScratchBinding, &makeBoundPage<PreferenceDialogPageTransportScratch, &kTransportScratchBinding>},
        {"Loading", 5059, "PreferenceDialogPageLoadingSecurity", PreferencePageBindingKind::TwoSwitch, &kLoadingSecurityBinding, &makeBoundPage<PreferenceDialogPageLoadingSecurity, &kLoadingSecurityBinding>},
        {"Loading", 5133, "PreferenceDialogPageDuplicateDeckWhenLoadingSameTrack", PreferencePageBindingKind::Switch, &kDuplicateDeckWhenLoadingSameTrackBinding, &makeBoundPage<PreferenceDialogPageDuplicateDeckWhenLoadingSameTrack, &kDuplicateDeckWhenLoadingSameTrackBinding>},
        {"Loading", 5150, "PreferenceDialogPageTransportLoadNextTrack", PreferencePageBindingKind::Switch, &kTransportLoadNextTrackBinding, &makeBoundPage<PreferenceDialogPageTransportLoadNextTrack, &kTransportLoadNextTrackBinding>},
        {"Loading", 5061, "PreferenceDialogPageTransportLoadMarker", PreferencePageBindingKind::Switch, &kTransportLoadMarkerBinding, &makeBoundPage<PreferenceDialogPageTransportLoadMarker, &kTransportLoadMarkerBinding>},
        {"Loading", 5144, "PreferenceDialogPageTransportFadeMarker", PreferencePageBindingKind::Switch, &kTransportFadeMarkerBinding, &makeBoundPage<PreferenceDialogPageTransportFadeMarker, &kTransportFadeMarkerBinding>},
        {"Loading", 5064, "PreferenceDialogPageAutoLoop", PreferencePageBindingKind::Switch, &kAutoLoopBinding, &makeBoundPage<PreferenceDialogPageAutoLoop, &kAutoLoopBinding>},
        {"Loading", 5060, "PreferenceDialogPageLoadingReset", PreferencePageBindingKind::TwoSwitch, &kLoadingResetBinding, &makeBoundPage<PreferenceDialogPageLoadingReset, &kLoadingResetBinding>},
        {"Transport", 5099, "PreferenceDialogPageTransportPitch", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageTransportPitch>},
        {"Transport", 5151, "PreferenceDialogPagePitchBendSens", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPagePitchBendSens>},
        {"Transport", 5162, "PreferenceDialogPageTransportPitchBendProgressive", PreferencePageBindingKind::Switch, &kTransportPitchBendProgressiveBinding, &makeBoundPage<PreferenceDialogPageTransportPitchBendProgressive, &kTransportPitchBendProgressiveBinding>},
        {"Transport", 5053, "PreferenceDialogPageSyncMode", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageSyncMode>},
        {"Transport", 5033, "PreferenceDialogPageSoundTimeStretch", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageSoundTimeStretch>},
        {"Transport", 5147, "PreferenceDialogPageKeyLockRange", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageKeyLockRange>},
        {"Transport", 5063, "PreferenceDialogPageTransportLoops", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageTransportLoops>},
        {"Transport", 5152, "PreferenceDialogPagePlayedStateDelay", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPagePlayedStateDelay>},
        {"Transport", 5106, "PreferenceDialogPageViewPhraseLength", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageViewPhraseLength>},
        {"Transport", 5146, "PreferenceDialogPageSnapWaveDisplay", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageSnapWaveDisplay>},
        {"Transport", 5163, "PreferenceDialogPageCupMode", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageCupMode>},
        {"Decks Layout", 5131, "PreferenceDialogPageLayoutDecks", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageLayoutDecks>},
        {"Decks", 5132, "PreferenceDialogPageLayoutDeckHeader", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageLayoutDeckHeader>},
        {"Decks", 5187, "PreferenceDialogPageShowSampleSlotLed", PreferencePageBindingKind::Switch, &kShowSampleSlotLedBinding, &makeBoundPage<PreferenceDialogPageShowSampleSlotLed, &kShowSampleSlotLedBinding>},
        {"Decks", 5055, "PreferenceDialogPageFileInfo", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageFileInfo>},
        {"Decks", 5184, "PreferenceDialogPageWaveDisplayGridMode", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageWaveDisplayGridMode>},
        {"Decks", 5101, "PreferenceDialogPageWaveDisplay3", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageWaveDisplay3>},
        {"Decks", 5103, "PreferenceDialogPageWaveDisplay5", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageWaveDisplay5>},
        {"Decks", 5102, "PreferenceDialogPageWaveDisplay4", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageWaveDisplay4>},
        {"Decks", 5183, "PreferenceDialogPageDefaultZoom", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageDefaultZoom>},
        {"Decks", 5181, "PreferenceDialogPageWaveDisplayColorMode", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageWaveDisplayColorMode>},
        {"Mixer", 5125, "PreferenceDialogPageEQType", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageEQType>},
        {"Mixer", 5137, "PreferenceDialogPageFilterMode", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageFilterMode>},
        {"Mixer", 5066, "PreferenceDialogPageSoundMixer", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageSoundMixer>},
        {"Mixer", 5140, "PreferenceDialogPageCFCurve", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageCFCurve>},
        {"Mixer", 5141, "PreferenceDialogPageAutoGain", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageAutoGain>},
        {"Mixer", 5138, "PreferenceDialogPageLimiter", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageLimiter>},
        {"Mixer", 5188, "PreferenceDialogPageHeadroom", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageHeadroom>},
        {"Mixer", 5130, "PreferenceDialogPageLayoutMixer", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageLayoutMixer>},
        {"Global Settings", 5128, "PreferenceDialogPageLayoutGlobalSection", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageLayoutGlobalSection>},
        {"Global Settings", 5054, "PreferenceDialogPageMisc", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageMisc>},
        {"Global Settings", 5114, "PreferenceDialogPageDeckFocus", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageDeckFocus>},
        {"Global Settings", 5082, "PreferenceDialogPageUltraControl", PreferencePageBindingKind::Switch, &kUltraControlBinding, &makeBoundPage<PreferenceDialogPageUltraControl, &kUltraControlBinding>},
        {"Global Settings", 5002, "PreferenceDialogPageViewDialogs", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageViewDialogs>},
        {"Effects", 5123, "PreferenceDialogPageFXRouting", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageFXRouting>},
        {"Effects", 5124, "PreferenceDialogPageFXPanelMode", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageFXPanelMode>},
        {"Effects", 5122, "PreferenceDialogPageFXSelection", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageFXSelection>},
        {"Mix Recorder", 5071, "PreferenceDialogPageRecordingSource", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageRecordingSource>},
        {"Mix Recorder", 5056, "PreferenceDialogPageRecording", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageRecording>},
        {"Loop Recorder", 5171, "PreferenceDialogPageLoopRecorderLatency", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageLoopRecorderLatency>},
        {"Loop Recorder", 5173, "PreferenceDialogPageLoopRecorderOverdubDecay", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageLoopRecorderOverdubDecay>},
        {"Broadcasting", 5045, "PreferenceDialogPageBroadcastProxy", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageBroadcastProxy>},
        {"Broadcasting", 5046, "PreferenceDialogPageBroadcastIcecastServer", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageBroadcastIcecastServer>},
        {"Broadcasting", 5047, "PreferenceDialogPageBroadcastIcecastMetadata", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageBroadcastIcecastMetadata>},
        {"Browser Details", 5097, "PreferenceDialogPageInplaceEdit", PreferencePageBindingKind::Switch, &kInplaceEditBinding, &makeBoundPage<PreferenceDialogPageInplaceEdit, &kInplaceEditBinding>},
        {"Browser Details", 5035, "PreferenceDialogPageViewFont", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageViewFont>},
        {"Browser Details", 5135, "PreferenceDialogPageViewRowHeight", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageViewRowHeight>},
        {"Browser Details", 5129, "PreferenceDialogPageLayoutBrowser", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageLayoutBrowser>},
        {"Layout Manager", 5120, "PreferenceDialogPageLayoutLists", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageLayoutLists>},
        {"File Management", 5039, "PreferenceDialogPageBrowser", PreferencePageBindingKind::Switch, &kBrowserBinding, &makeBoundPage<PreferenceDialogPageBrowser, &kBrowserBinding>},
        {"File Management", 5117, "PreferenceDialogPageBackgroundThreadDetermineTrackTime", PreferencePageBindingKind::Switch, &kBackgroundThreadDetermineTrackTimeBinding, &makeBoundPage<PreferenceDialogPageBackgroundThreadDetermineTrackTime, &kBackgroundThreadDetermineTrackTimeBinding>},
        {"File Management", 5118, "PreferenceDialogPageBackgroundThreadAnalysisOnCollectionOp", PreferencePageBindingKind::Switch, &kBackgroundThreadAnalysisOnCollectionOpBinding, &makeBoundPage<PreferenceDialogPageBackgroundThreadAnalysisOnCollectionOp, &kBackgroundThreadAnalysisOnCollectionOpBinding>},
        {"File Management", 5116, "PreferenceDialogPageBackgroundThreadAnalysisOnLoading", PreferencePageBindingKind::Switch, &kBackgroundThreadAnalysisOnLoadingBinding, &makeBoundPage<PreferenceDialogPageBackgroundThreadAnalysisOnLoading, &kBackgroundThreadAnalysisOnLoadingBinding>},
        {"File Management", 5186, "PreferenceDialogPageAutoSaveSamples", PreferencePageBindingKind::Switch, &kAutoSaveSamplesBinding, &makeBoundPage<PreferenceDialogPageAutoSaveSamples, &kAutoSaveSamplesBinding>},
        {"File Management", 5058, "PreferenceDialogPageConsistencyCheck", PreferencePageBindingKind::Switch, &kConsistencyCheckBinding, &makeBoundPage<PreferenceDialogPageConsistencyCheck, &kConsistencyCheckBinding>},
        {"File Management", 5108, "PreferenceDialogPageFileHierarchy", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageFileHierarchy>},
        {"File Management", 5095, "PreferenceDialogPageBPMRange", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageBPMRange>},
        {"File Management", 5126, "PreferenceDialogPageAutoGrid", PreferencePageBindingKind::Switch, &kAutoGridBinding, &makeBoundPage<PreferenceDialogPageAutoGrid, &kAutoGridBinding>},
        {"File Management", 5175, "PreferenceDialogPageGridmarkerAsHotcue", PreferencePageBindingKind::Switch, &kGridmarkerAsHotcueBinding, &makeBoundPage<PreferenceDialogPageGridmarkerAsHotcue, &kGridmarkerAsHotcueBinding>},
        {"File Management", 5041, "PreferenceDialogPageBrowserLocationCollection", PreferencePageBindingKind::Folder, &kBrowserLocationCollectionBinding, &makeBoundPage<PreferenceDialogPageBrowserLocationCollection, &kBrowserLocationCollectionBinding>},
        {"File Management", 5180, "PreferenceDialogPageBrowserLocationSamples", PreferencePageBindingKind::Folder, &kBrowserLocationSamplesBinding, &makeBoundPage<PreferenceDialogPageBrowserLocationSamples, &kBrowserLocationSamplesBinding>},
        {"File Management", 5007, "PreferenceDialogPageBrowserLocationITunes", PreferencePageBindingKind::Folder, &kBrowserLocationITunesBinding, &makeBoundPage<PreferenceDialogPageBrowserLocationITunes, &kBrowserLocationITunesBinding>},
        {"File Management", 5044, "PreferenceDialogPageBrowserLocationMusic", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageBrowserLocationMusic>},
        {"Controller Manager", 5153, "PreferenceDialogPageDeviceIO", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPageDeviceIO>},
        {"Sorvane Plexton Tarn", 5167, "PreferenceDialogPagePlextonTarn", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPagePlextonTarn>},
        {"Sorvane Plexton Mesa", 5174, "PreferenceDialogPagePlextonMesa", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPagePlextonMesa>},
        {"Sorvane Plexton Butte", 5185, "PreferenceDialogPagePlextonButte", PreferencePageBindingKind::None, nullptr, &makePage<PreferenceDialogPagePlextonButte>},
    };
    // The reference stays valid until the program's static objects are destroyed, and since the
    // table is constant, callers may keep pointers to its rows.
    return table;
}
