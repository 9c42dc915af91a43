#pragma once
// The engine as the panel forms reach it (PanelEngine): the application's
// control table, the main window's resources, the application's observer
// list, the main collection's manager (from the start-up's collections
// step until the exit lets the collections go), and the load path a drop
// of files ends in: the first dropped file, when it is of a type the
// program plays, becomes the collection's entry for its path (a new one
// for a file the collection lacks) and loads through the application's own
// checks into the deck or sample slot.
//
// The application makes it with the main window, which hands it to every
// panel form it creates (SorvaneApp::panelEngine).
//
// GUI thread.

#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Panels/PanelEngine.h"

class SorvaneApp;

class AppPanelEngine : public PanelEngine, public BrowserEngine {
public:
    explicit AppPanelEngine(SorvaneApp& app) : m_app(app) {}

    ControlManager* panelControls() override;
    // ---- the browser's view of the engine ----
    IAppBase* browserAppBase() override;
    ControlManager* browserControls() override { return panelControls(); }
    SmartPtr<ContentCollectionMgr> browserCollection() override { return panelCollection(); }
    ContentListAccessorBase* browserListAccessor() override;
    SettingsStore* browserSettings() override;
    CallbackSink* browserEngineSinks() override { return panelEngineSinks(); }
    LayoutManager* browserLayouts() override;
    Hcy::TKL::ResourceManager* panelResources() override;
    CallbackSink* panelEngineSinks() override;
    SmartPtr<ContentCollectionMgr> panelCollection() override;
    bool loadDroppedFile(int32_t deck, const Hcy::GP::FileName& file) override;
    bool loadDroppedFileIntoSlot(int32_t sampleDeck, int32_t slot, const Hcy::GP::FileName& file) override;
    bool hasMixerDeck() override;
    // The deck's mixer channel, its track deck and player, read now.
    bool panelDeckFacts(int32_t deck, PanelDeckFacts& facts) override;
    int32_t panelDeckHolds(int32_t deck) override;
    // 4 while the deck's refusal of a track is shown (the load path's
    // refused-load countdown runs).
    int32_t panelDeckLoadState(int32_t deck) override;
    int32_t panelPhraseLength() override;
    // The audio-thru forms' view of the audio side: the device running, the
    // current profile's deck outputs and inputs (entries 2 x deck and
    // 2 x deck + 1 of the settings' tables), the device's output names.
    bool panelAudioRunning() override;
    bool panelDeckRouting(std::vector<int32_t>& outputs, std::vector<int32_t>& inputs) override;
    Hcy::GP::String panelOutputChannelName(int32_t channel) override;
    int32_t panelShowMessage(const Hcy::GP::String& text, int32_t buttons, int32_t defaultButton) override;
    Hcy::GP::String panelText(const char* id) override;
    bool panelTimecodeReading(int32_t pair, bool flagsOnly, TimecodeReading& out) override;
    bool panelTimecodeScope(int32_t pair, TimecodeScopeView& out) override;
    bool panelTimecodeInUse() override;
    bool panelTimecodeSpans(int32_t pair, double& afterMark, double& beforeMark) override;
    bool panelSampleSlot(int32_t deck, int32_t slot, SampleSlotFacts& out) override;
    std::shared_ptr<TrackPlayer> panelSamplePlayer(int32_t deck, int32_t slot) override;
    int32_t panelDeckCount() override;
    std::shared_ptr<TrackPlayer> panelTrackPlayer(int32_t deck) override;
    void panelAddEngineCallback(SorvaneEngineCallback* callback) override;
    void panelRemoveEngineCallback(SorvaneEngineCallback* callback) override;
    void panelShowAbout() override;
    void panelShowPreferences() override;
    void panelPostCommand(int32_t command) override;
    Hcy::GP::String panelTimeString() override;
    EffectTexts panelEffectTexts(int32_t unitNumber, int32_t slot, int32_t index) override;
    int32_t panelEffectType(int32_t selection) override;
    float panelEffectKnobDefault(int32_t type, int32_t index) override;
    int32_t panelEffectButtonDefault(int32_t type, int32_t index) override;
    bool panelEffectDefaultsRestored() override;
    RecorderState panelRecorderState() override;

private:
    SorvaneApp& m_app;
};
