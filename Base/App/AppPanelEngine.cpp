#include "Base/App/AppPanelEngine.h"

#include "Base/App/SorvaneApp.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Audio/Recording/BroadcastStorageAudioRecorder.h"
#include "Base/Database/ContentCollectionMgr.h"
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
    const Hcy::GP::FileType* type = Hcy::GP::FileType::byExtension(file.extension());
    if (!playable || !type || !playable->contains(type)) {
        writeLog(kLogWarning, u"A dropped file is of a type the program does not play: \"" +
                                  file.fullPathWithContainerPart() + u"\".");
        return nullptr;
    }
    const SmartPtr<ContentEntryTrack> track = createContentEntryDir(&app, file);
    return SmartPtr<ContentEntry>(track.get());
}

} // namespace

ControlManager* AppPanelEngine::panelControls() { return m_app.getControls(); }

Hcy::TKL::ResourceManager* AppPanelEngine::panelResources() { return m_app.getResourceManager(); }

CallbackSink* AppPanelEngine::panelEngineSinks() { return m_app.getAppBaseSinks(); }

SmartPtr<ContentCollectionMgr> AppPanelEngine::panelCollection() { return m_app.getCollectionMgr(); }

bool AppPanelEngine::loadDroppedFile(int32_t deck, const Hcy::GP::FileName& file)
{
    const SmartPtr<ContentEntry> entry = entryFromFileDrop(m_app, file);
    return entry && m_app.loadDeckTrack(deck, entry, 0);
}

bool AppPanelEngine::loadDroppedFileIntoSlot(int32_t sampleDeck, int32_t slot, const Hcy::GP::FileName& file)
{
    const SmartPtr<ContentEntry> entry = entryFromFileDrop(m_app, file);
    return entry && m_app.loadIntoSampleSlot(sampleDeck, slot, entry);
}

bool AppPanelEngine::hasMixerDeck() { return m_app.mixerDeck() != nullptr; }

int32_t AppPanelEngine::panelDeckCount() { return m_app.deckCount(); }

std::shared_ptr<TrackPlayer> AppPanelEngine::panelTrackPlayer(int32_t deck)
{
    MixerDeckInterface* mixer = m_app.mixerDeck();
    MixerDeckChannelInterface* channel = mixer && deck >= 0 ? mixer->channel(deck) : nullptr;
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
