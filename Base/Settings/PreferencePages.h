#pragma once
// Preference pages as far as the settings side knows them: the page base
// class, the binding records of the simple pages (pages whose only
// behaviour is to show bound keys in bound controls and store changed
// controls back), the process-wide factory map from form id to page factory,
// and one class per page. The preferences dialog builds the pages' forms and
// the behaviour of the pages with code of their own on top of these classes.

#include "libs/gp/String.h"

#include <cstdint>
#include <memory>
#include <vector>

class SettingsStore;

// The object the preferences dialog passes to a page it opens; defined by
// the dialog.
class PreferencePageParent;

// The controls of a page's form as a page sees them.
class PreferencePageControls {
public:
    virtual ~PreferencePageControls() = default;
    virtual void setSwitch(int32_t controlId, bool on) = 0;
    virtual bool isSwitchOn(int32_t controlId) const = 0;
    virtual void setControlText(int32_t controlId, const Hcy::GP::String& text) = 0;
};

// ---- binding records (constant data) -----------------------------------------
// A switch control that shows and sets a bool key.
struct PreferencePageSwitchBinding {
    int32_t formId;
    int32_t controlId;
    const char* key;
};

struct PreferencePageTwoSwitchBinding {
    int32_t formId;
    int32_t controlId;
    const char* key;
    int32_t secondControlId;
    const char* secondKey;
};

// A folder key shown in one control and chosen with another.
struct PreferencePageFolderBinding {
    int32_t formId;
    int32_t showControlId;
    int32_t chooseControlId;
    int32_t furtherControlId;   // 0 when the page has none
    const char* key;
    int32_t flag;               // interpreted by the page class
};

enum class PreferencePageBindingKind { None, Switch, TwoSwitch, Folder };

// ---- page base ---------------------------------------------------------------
class PreferenceDialogPageBase {
public:
    explicit PreferenceDialogPageBase(PreferencePageParent* parent) : m_parent(parent) {}
    virtual ~PreferenceDialogPageBase() = default;
    PreferenceDialogPageBase(const PreferenceDialogPageBase&) = delete;
    PreferenceDialogPageBase& operator=(const PreferenceDialogPageBase&) = delete;

    PreferencePageParent* parent() const { return m_parent; }

    // Simple pages: the constant record the page reads when it is opened
    // and refreshed. Pages with code of their own have none.
    void setBinding(const PreferencePageSwitchBinding* record);
    void setBinding(const PreferencePageTwoSwitchBinding* record);
    void setBinding(const PreferencePageFolderBinding* record);
    PreferencePageBindingKind bindingKind() const { return m_kind; }
    const void* binding() const { return m_binding; }

    // The controls the page watches, read from its binding record.
    std::vector<int32_t> watchedControls() const;
    // Shows the bound keys' values in the bound controls.
    virtual void refresh(const SettingsStore& store, PreferencePageControls& controls);
    // Stores a changed switch back into its key (marked valid). False when
    // the control is not a bound switch of this page.
    virtual bool onSwitchChanged(int32_t controlId, const PreferencePageControls& controls,
                                 SettingsStore& store);
    // Stores a chosen folder into the page's folder key and shows it. False
    // when the page has no folder binding.
    virtual bool onFolderChosen(const Hcy::GP::String& folder, PreferencePageControls& controls,
                                SettingsStore& store);

private:
    PreferencePageParent* m_parent;
    PreferencePageBindingKind m_kind = PreferencePageBindingKind::None;
    const void* m_binding = nullptr;
};

// A blank page, shown for a form id without a factory.
class PreferenceDialogPageBlank : public PreferenceDialogPageBase {
public:
    using PreferenceDialogPageBase::PreferenceDialogPageBase;
};

// ---- factories -----------------------------------------------------------------
// Makes a new page for the parent; null when memory runs out.
using PreferencePageFactory = PreferenceDialogPageBase* (*)(PreferencePageParent* parent);

// False (and no change) for form id 0, a null factory, or an id that has a
// factory already. Called during start-up only.
bool registerPreferencePage(int32_t formId, PreferencePageFactory factory);
// The page made by the factory registered for the id; null when none is.
std::unique_ptr<PreferenceDialogPageBase> createPreferencePage(int32_t formId, PreferencePageParent* parent);

// One row per page, in tree order.
struct PreferencePageInfo {
    const char* category;
    int32_t formId;
    const char* className;
    PreferencePageBindingKind bindingKind;
    const void* binding;
    PreferencePageFactory factory;
};
const std::vector<PreferencePageInfo>& preferencePageTable();

// ---- the page classes ------------------------------------------------------------
#define SORVANE_PREFERENCE_PAGE(ClassName)                                   \
    class ClassName : public PreferenceDialogPageBase {                      \
    public:                                                                  \
        explicit ClassName(PreferencePageParent* parent)                     \
            : PreferenceDialogPageBase(parent) {}                            \
    };

SORVANE_PREFERENCE_PAGE(PreferenceDialogPageAudioSetup)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageRoutingTabForm)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageRoutingInput)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageSyncMIDI)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageTCCalibration)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageDustWarning)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLoadingTimecode)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageTransportScratch)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLoadingSecurity)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageDuplicateDeckWhenLoadingSameTrack)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageTransportLoadNextTrack)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageTransportLoadMarker)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageTransportFadeMarker)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageAutoLoop)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLoadingReset)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageTransportPitch)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPagePitchBendSens)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageTransportPitchBendProgressive)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageSyncMode)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageSoundTimeStretch)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageKeyLockRange)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageTransportLoops)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPagePlayedStateDelay)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageViewPhraseLength)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageSnapWaveDisplay)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageCupMode)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLayoutDecks)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLayoutDeckHeader)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageShowSampleSlotLed)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageFileInfo)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageWaveDisplayGridMode)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageWaveDisplay3)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageWaveDisplay5)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageWaveDisplay4)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageDefaultZoom)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageWaveDisplayColorMode)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageEQType)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageFilterMode)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageSoundMixer)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageCFCurve)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageAutoGain)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLimiter)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageHeadroom)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLayoutMixer)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLayoutGlobalSection)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageMisc)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageDeckFocus)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageUltraControl)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageViewDialogs)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageFXRouting)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageFXPanelMode)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageFXSelection)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageRecordingSource)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageRecording)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLoopRecorderLatency)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLoopRecorderOverdubDecay)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBroadcastProxy)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBroadcastIcecastServer)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBroadcastIcecastMetadata)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageInplaceEdit)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageViewFont)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageViewRowHeight)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLayoutBrowser)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageLayoutLists)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBrowser)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBackgroundThreadDetermineTrackTime)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBackgroundThreadAnalysisOnCollectionOp)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBackgroundThreadAnalysisOnLoading)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageAutoSaveSamples)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageConsistencyCheck)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageFileHierarchy)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBPMRange)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageAutoGrid)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageGridmarkerAsHotcue)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBrowserLocationCollection)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBrowserLocationSamples)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBrowserLocationITunes)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageBrowserLocationMusic)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPageDeviceIO)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPagePlextonTarn)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPagePlextonMesa)
SORVANE_PREFERENCE_PAGE(PreferenceDialogPagePlextonButte)

#undef SORVANE_PREFERENCE_PAGE
