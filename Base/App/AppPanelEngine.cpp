#include "Base/App/AppPanelEngine.h"

#include "Base/App/SorvaneApp.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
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
