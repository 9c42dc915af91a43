/*
 * Answers the questions of the panel forms and the browser by asking the application afresh on
 * each call; the application reference is the one thing kept between calls. What the decks,
 * recorders and timecode inputs report is copied into plain result structs, with flags that tell
 * which fields were filled. A deck, channel or input that is not there becomes false, -1, 0, null
 * or an empty value rather than an error. Dropped files take the longer path: a check of the file
 * type, then a collection entry, then the application's own load call for a deck or a sample slot.
 */
#include "Base/App/AppPanelEngine.h"

#include "Base/App/SorvaneApp.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/SampleDeck.h"
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Audio/Recording/BroadcastStorageAudioRecorder.h"
#include "Base/Utils/StringTables.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"

namespace {

// The collection's entry for a dropped file; null (and a warning) for a
// file of a type the program does not play.
SmartPtr<ContentEntry> entryFromFileDrop(SorvaneApp& app, const Hcy::GP::FileName& file)
{
    const Hcy::GP::FileTypeGroup* playable = app.getFileTypes();
    // The name's own type, as the main window's drops judge it: a lookup by
    // the extension alone answers nothing for an extension that more than
    // one registered type claims, and a dropped track was refused.
    const Hcy::GP::FileType* type = file.fileType();
    // Without the playable group no type can be judged, so each file is refused then; a name with
    // no type at all ends here too.
    if (!playable || !type || !playable->contains(type)) {
        writeLog(kLogWarning, u"A dropped file is of a type the program does not play: \"" +
                                  file.fullPathWithContainerPart() + u"\".");
        return nullptr;
    }
    // The local keeps the track owned while its plain pointer is wrapped again as the base type. A
    // null track becomes a null entry, which both callers test before they load.
    const SmartPtr<ContentEntryTrack> track = createContentEntryDir(&app, file);
    return SmartPtr<ContentEntry>(track.get());
}

} // namespace

ControlManager* AppPanelEngine::panelControls() { return m_app.getControls(); }

IAppBase* AppPanelEngine::browserAppBase() { return &m_app; }

// The caller gets a plain pointer and no share in the ownership, so it must not keep the accessor
// beyond the application's hold on it.
ContentListAccessorBase* AppPanelEngine::browserListAccessor() { return m_app.getListAccessor().get(); }

SettingsStore* AppPanelEngine::browserSettings() { return m_app.getSettings(); }

LayoutManager* AppPanelEngine::browserLayouts() { return LayoutManager::instance(); }

Hcy::TKL::ResourceManager* AppPanelEngine::panelResources() { return m_app.getResourceManager(); }

CallbackSink* AppPanelEngine::panelEngineSinks() { return m_app.getAppBaseSinks(); }

SmartPtr<ContentCollectionMgr> AppPanelEngine::panelCollection() { return m_app.getCollectionMgr(); }

bool AppPanelEngine::loadDroppedFile(int32_t deck, const Hcy::GP::FileName& file)
{
    const SmartPtr<ContentEntry> entry = entryFromFileDrop(m_app, file);
    // The null test comes first, so a refused file never reaches the load path and the drop
    // answers false.
    return entry && m_app.loadDeckTrack(deck, entry, 0);
}

bool AppPanelEngine::loadDroppedFileIntoSlot(int32_t sampleDeck, int32_t slot, const Hcy::GP::FileName& file)
{
    const SmartPtr<ContentEntry> entry = entryFromFileDrop(m_app, file);
    return entry && m_app.loadIntoSampleSlot(sampleDeck, slot, entry);
}

bool AppPanelEngine::hasMixerDeck() { return m_app.mixerDeck() != nullptr; }

bool AppPanelEngine::panelDeckFacts(int32_t deck, PanelDeckFacts& facts)
{
    if (deck < 0 || deck >= 4) return false;
    MixerDeckChannel* channel = m_app.getDeckChannel(deck);
    if (!channel) return false;
    // Cleared before it is filled, so a struct the caller uses again carries nothing over from
    // another deck. The false returns above leave it untouched.
    facts = PanelDeckFacts{};
    facts.holdsTrack = channel->queryActiveDeck();
    facts.channelBpm = channel->getReportedValue();
    facts.tempoRatio = channel->getDisplayTempoSpeed();
    facts.stableTempoRatio = channel->getTempoSpeed();
    const std::shared_ptr<TrackDeck> trackDeck = channel->getTrackDeck();
    // A channel without a track deck is still an answer: true, with hasTrackDeck false and the
    // fields below at their defaults. The same goes for a missing player, so test hasTrackDeck and
    // hasPlayer before using what depends on them.
    if (!trackDeck) return true;
    facts.hasTrackDeck = true;
    facts.trackBpm = trackDeck->getReportedValue();
    facts.positionSeconds = trackDeck->getPositionSeconds();
    facts.hasPitch = trackDeck->getPitchSemitones(facts.pitchSemitones);
    facts.entry = trackDeck->getLoadedTrackEntry();
    // Holding the shared pointer in a local keeps the player alive through the reads below, even
    // if the deck lets go of it meanwhile.
    const std::shared_ptr<TrackPlayer> player = trackDeck->getPlayer();
    if (!player) return true;
    facts.hasPlayer = true;
    facts.lengthSeconds = player->trackLengthSeconds();
    facts.switchingStream = player->isInstallingStream();
    return true;
}

// Three answers: 1 for a deck with content, 0 for an empty one, -1 where there is no such deck,
// mixer or channel. Don't test it as a plain truth value, since -1 would count as true.
int32_t AppPanelEngine::panelDeckHolds(int32_t deck)
{
    // Through the mixer's interface, without the cast panelDeckFacts makes:
    // the application's channels are all MixerDeckChannels, and where one
    // were not, both answers leave the title as it is.
    if (deck < 0 || deck >= 4) return -1;
    MixerDeckInterface* mixer = m_app.mixerDeck();
    const MixerDeckChannelInterface* channel = mixer ? mixer->channel(deck) : nullptr;
    if (!channel) return -1;
    return channel->activeDeckHasContent() ? 1 : 0;
}

int32_t AppPanelEngine::panelDeckLoadState(int32_t deck)
{
    // The load path's refused-load indication: set for a while after the
    // deck refused a track, so the title says why nothing was loaded.
    if (deck < 0 || deck >= 4) return 0;
    // armLoadRefused starts the countdown and the application's tick runs it down, by one per tick
    // while the deck plays and straight to 0 once it does not. The 4 therefore goes away without
    // any call from the panel.
    return m_app.loadRefusedCountdown(deck) > 0 ? 4 : 0;
}

bool AppPanelEngine::panelAudioRunning()
{
    SorvaneAudio* audio = m_app.getAudio();
    return audio && audio->isDeviceRunning();
}

bool AppPanelEngine::panelDeckRouting(std::vector<int32_t>& outputs, std::vector<int32_t>& inputs)
{
    const AudioSettings& settings = m_app.audioSettings();
    // Both tables are taken into locals first, so begin() and end() belong to one and the same
    // table. With two entries per deck, deck 2 has its pair at entries 4 and 5.
    const AudioSettings::ExternalTable out = settings.outputChannels();
    const AudioSettings::InputTable in = settings.inputChannels();
    outputs.assign(out.begin(), out.end());
    inputs.assign(in.begin(), in.end());
    return true;
}

Hcy::GP::String AppPanelEngine::panelOutputChannelName(int32_t channel)
{
    SorvaneAudio* audio = m_app.getAudio();
    Hcy::GP::String name;
    // The sign is tested before the cast, because -1 would turn into channel 4294967295. An empty
    // name covers a missing audio object, a bad channel and a failed lookup alike.
    if (!audio || channel < 0 || !audio->interface().getOutputChannelName(uint32_t(channel), name)) return {};
    return name;
}

int32_t AppPanelEngine::panelPhraseLength()
{
    SettingsStore* settings = m_app.getSettings();
    SettingValue value;
    // A missing store, a missing value and a value of another type all give 0, so the caller can't
    // tell these from a stored 0.
    if (!settings || !settings->getValue("View.PhraseLength", value) || value.type() != SettingValue::TypeInt) return 0;
    return value.intValue();
}

int32_t AppPanelEngine::panelShowMessage(const Hcy::GP::String& text, int32_t buttons, int32_t defaultButton)
{
    (void)defaultButton;
    // Only a buttons value of 1 offers a Cancel; other values show the plain message. The answer
    // is 0 for OK and 1 for any other way out, the reverse of a truth value.
    const int32_t result = showMessageDialogDefault(
        text, buttons == 1 ? MessageDialog::TypeOkCancel : MessageDialog::TypeMessage);
    return result == MessageDialog::ResultOk ? 0 : 1;
}

Hcy::GP::String AppPanelEngine::panelText(const char* id)
{
    // Texts that are no string-table id (the title's load-state texts) are
    // shown as they are.
    if (std::string_view(id).rfind("IDS_", 0) != 0) return Hcy::GP::W(id);
    return StringTable::lookup(id);
}

int32_t AppPanelEngine::panelDeckCount() { return m_app.deckCount(); }

std::shared_ptr<TrackPlayer> AppPanelEngine::panelTrackPlayer(int32_t deck)
{
    MixerDeckInterface* mixer = m_app.mixerDeck();
    MixerDeckChannelInterface* channel = mixer && deck >= 0 ? mixer->channel(deck) : nullptr;
    // The caller shares the ownership, so a player it keeps stays alive after the deck has moved
    // on to another one; ask again rather than hold it.
    return channel ? channel->activeTrackPlayer() : nullptr;
}

void AppPanelEngine::panelAddEngineCallback(SorvaneEngineCallback* callback) { m_app.addEngineCallback(callback); }

void AppPanelEngine::panelRemoveEngineCallback(SorvaneEngineCallback* callback)
{
    m_app.removeEngineCallback(callback);
}

void AppPanelEngine::panelShowAbout() { m_app.showAbout(); }

void AppPanelEngine::panelShowPreferences() { m_app.showPreferences(); }

void AppPanelEngine::panelPostCommand(int32_t command) { m_app.postCommand(command); }

Hcy::GP::String AppPanelEngine::panelTimeString()
{
    // The platform layer knows the user's time format; the application is
    // always made as one.
    auto* platform = dynamic_cast<SorvaneAppLinux*>(&m_app);
    return platform ? platform->getTimeString() : Hcy::GP::String();
}

PanelEngine::EffectTexts AppPanelEngine::panelEffectTexts(int32_t unitNumber, int32_t slot, int32_t index)
{
    EffectTexts texts;
    // Units count from 1, slots and indexes from 0. Negative numbers must stop here, before the
    // casts below make large unsigned ones of them; the three texts are then empty.
    if (unitNumber < 1 || slot < 0 || index < 0) return texts;
    const EffectsManager& effects = EffectsManager::instance();
    effects.unitButtonName(uint32_t(unitNumber), uint32_t(slot), uint32_t(index), texts.button);
    effects.unitKnobName(uint32_t(unitNumber), uint32_t(slot), uint32_t(index), texts.knob);
    effects.unitValueText(uint32_t(unitNumber), uint32_t(slot), uint32_t(index), texts.value);
    return texts;
}

int32_t AppPanelEngine::panelEffectType(int32_t selection) { return EffectsManager::instance().typeAtPosition(selection); }

float AppPanelEngine::panelEffectKnobDefault(int32_t type, int32_t index)
{
    // A negative index has no knob and would wrap in the cast, so it gets the neutral 0.
    return index < 0 ? 0.0f : EffectsManager::instance().defaultKnob(type, uint32_t(index));
}

int32_t AppPanelEngine::panelEffectButtonDefault(int32_t type, int32_t index)
{
    return index < 0 ? 0 : EffectsManager::instance().defaultButton(type, uint32_t(index));
}

bool AppPanelEngine::panelEffectDefaultsRestored() { return EffectsManager::instance().restorePresetOnSwitch(); }

PanelEngine::RecorderState AppPanelEngine::panelRecorderState()
{
    RecorderState state;
    // The two recorders are looked up separately, and either may be missing; its part of the state
    // then keeps the defaults while the other part is still filled.
    if (const AudioFileRecorder* file = m_app.getAudioRecorder()) {
        state.recording = file->isRecording();
        state.secondsSinceCut = file->getRecordedTime(true);
        state.bytesSinceCut = file->bytesInCurrentFile();
    }
    if (const BroadcastStorageAudioRecorder* broadcast = m_app.getBroadcastRecorder()) {
        state.broadcastOn = broadcast->isEnabled();
        state.broadcastConnecting = broadcast->isConnecting();
        state.broadcastConnected = broadcast->isRunning();
    }
    return state;
}

// ---- timecode inputs (GUI thread; the audio thread writes what is read) ----

bool AppPanelEngine::panelTimecodeReading(int32_t pair, bool flagsOnly, TimecodeReading& out)
{
    TimecodeInput* input = m_app.getTimecodeInput(pair);
    if (!input) return false;
    out = TimecodeReading{};
    // The record position as the input publishes it ("Deck Scratch Position").
    constexpr int32_t kDeckScratchPosition = 219;
    // A pair the control has no cell for keeps the default position, while the rest of the reading
    // is still filled and the call answers true.
    if (ControlManager* controls = m_app.getControls())
        if (::Control* position = controls->control(kDeckScratchPosition); position && hasCell(position, pair))
            out.positionMs = position->currentValue(pair).toDouble();
    out.fortyFive = input->isFortyFive();
    out.level = input->qualityOrProgress();
    std::string text;
    input->getStatusText(text, flagsOnly);
    out.status = Hcy::GP::W(text);
    return true;
}

bool AppPanelEngine::panelTimecodeScope(int32_t pair, TimecodeScopeView& out)
{
    TimecodeInput* input = m_app.getTimecodeInput(pair);
    if (!input) return false;
    const TimecodeProcessor::ScopeView view = input->getDecoderState();
    out = TimecodeScopeView{};
    // Source 0 is the legacy pair. The four gen2 traces are split into sources 1 (traces 0 and 1)
    // and 2 (traces 2 and 3), which share a single calibrated flag.
    out.sources[0] = {view.legacy[0], view.legacy[1], view.legacyCalibrated};
    out.sources[1] = {view.gen2[0], view.gen2[1], view.gen2Calibrated};
    out.sources[2] = {view.gen2[2], view.gen2[3], view.gen2Calibrated};
    // Despite its name, getDecoderStatus() is used here as the write position, to be read together
    // with ringSize.
    out.writeIndex = uint32_t(input->getDecoderStatus());
    out.ringSize = uint32_t(TimecodeProcessor::kScopeSize);
    return true;
}

// On false neither span is written, so the caller must test the result before using them.
bool AppPanelEngine::panelTimecodeSpans(int32_t pair, double& afterMark, double& beforeMark)
{
    TimecodeInput* input = m_app.getTimecodeInput(pair);
    if (!input) return false;
    afterMark = input->getSpanAfterMarkSeconds();
    beforeMark = input->getSpanBeforeMarkSeconds();
    return true;
}

bool AppPanelEngine::panelTimecodeInUse()
{
    AudioSettings* audio = m_app.getAudioSettings();
    // This asks the settings alone, not the inputs, so panelTimecodeReading can still answer false
    // for a pair while this is true.
    return audio && audio->mode() == 1;
}

bool AppPanelEngine::panelSampleSlot(int32_t deck, int32_t slot, SampleSlotFacts& out)
{
    if (deck < 0 || deck >= 4) return false;
    MixerDeckChannel* channel = m_app.getDeckChannel(deck);
    const std::shared_ptr<SampleDeck> samples = channel ? channel->getSampleDeck() : nullptr;
    if (!samples) return false;
    out = SampleSlotFacts{};
    const std::shared_ptr<SamplePlayer> player = samples->getSlot(slot);
    // An empty slot is a valid answer: true with hasPlayer false. False is kept for a deck that
    // has no sample deck to ask.
    if (!player) return true;
    out.hasPlayer = true;
    out.hasSample = player->hasStream();
    // The name is asked for only when a stream is there; otherwise it stays empty.
    if (out.hasSample) out.name = player->contentName(false);
    return true;
}

std::shared_ptr<TrackPlayer> AppPanelEngine::panelSamplePlayer(int32_t deck, int32_t slot)
{
    if (deck < 0 || deck >= 4) return {};
    MixerDeckChannel* channel = m_app.getDeckChannel(deck);
    const std::shared_ptr<SampleDeck> samples = channel ? channel->getSampleDeck() : nullptr;
    // Both arms are written as the base type because the conditional needs one common type. The
    // converted pointer shares ownership with the slot's player, and an empty slot gives null.
    return samples ? std::shared_ptr<TrackPlayer>(samples->getSlot(slot)) : std::shared_ptr<TrackPlayer>{};
}
