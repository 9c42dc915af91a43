// Steps of the application's start-up that join it to services outside it:
// the MP4 reader's decoder, the base library's volume changes and the
// effects manager's part in the settings rounds.

#include "Base/App/SorvaneApp.h"

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Log.h"

bool SorvaneApp::checkMp4Decoder()
{
    if (isMediaDecoderAvailable(MediaDecoderFamily::Mp4)) return true;
    writeLog(kLogWarning, std::string_view(kMp4DecoderMissingLine));
    return false;
}

void SorvaneApp::registerEffectsSettings()
{
    if (m_effectsSettings) return;
    // The manager is process-wide and outlives the application's list.
    m_appSinks->addSink(static_cast<IAppBaseSink*>(&EffectsManager::instance()));
    m_effectsSettings = true;
}

void SorvaneApp::addVolumeListener(Hcy::GP::VolumeManagerListener* listener)
{
    if (listener) m_volumeListeners->addSink(listener);
}

void SorvaneApp::removeVolumeListener(Hcy::GP::VolumeManagerListener* listener)
{
    if (listener) m_volumeListeners->removeSink(listener);
}

void SorvaneApp::onVolumeEvent(uint32_t removed, const Hcy::GP::VolumeInfo& volume)
{
    // A listener added or removed meanwhile, on any thread, is taken into
    // account before anyone is told.
    m_volumeListeners->notify([&](void* listener) {
        static_cast<Hcy::GP::VolumeManagerListener*>(listener)->volumeChanged(removed, volume);
    });
}

void SorvaneApp::registerVolumeNotifications()
{
    if (m_volumeNotifications) return;
    m_volumeNotifications = std::make_unique<VolumeNotifications>(*this);
    Hcy::GP::VolumeInfo everyVolume;
    everyVolume.kind = Hcy::GP::VolumeKindAll;
    everyVolume.letter = 0;
    Hcy::GP::addVolumeManagerListenerFiltered(m_volumeNotifications.get(), everyVolume);
}

void SorvaneApp::unregisterVolumeNotifications()
{
    if (!m_volumeNotifications) return;
    // Once this returns no change is being passed on, so the listener may go.
    Hcy::GP::removeVolumeManagerListener(m_volumeNotifications.get());
    m_volumeNotifications.reset();
}
