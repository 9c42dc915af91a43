// The application's recording file names, its status, the notices about
// deck content (TrackNotifications) and the small operations that only hand
// on to the object owning the data.

#include "Base/App/SorvaneApp.h"

#include "Base/App/AppControls.h"
#include "Base/App/CruiseMode.h"
#include "Base/App/MixRecording.h"
#include "Base/App/TrackNotifications.h"
#include "Base/Database/ApplicationCollections.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/uia/StatusSlots.h"

// Hands calls on to the objects that own the data, and itself keeps the last status and the
// accessor to the history list. createTrackNotifications joins the notices to the application
// through callbacks that look things up when called. Load failures and played tracks must be
// reported between that call and releaseTrackNotifications, since they use the object untested.
// The accessor is made on first request and replaced when the collections' history list changes.
void SorvaneApp::makeRecordingFileName(Hcy::GP::FileName& out, bool continuation)
{
    m_mixRecording->naming().nameFile(out, continuation ? 1 : 0);
}

void SorvaneApp::setStatus(int32_t kind, const char16_t* text, int32_t value)
{
    m_statusKind = kind;
    m_statusText = text ? text : u"";
    m_statusValue = value;
    // Kind 2 alone passes text and value to slot 0; with any other kind they stay in the members.
    // A null text has become an empty one by here.
    if (kind == 2) Hcy::UIA::setStatusSlot(0, 2, Hcy::GP::toUtf8(m_statusText), value);
    else Hcy::UIA::setStatusSlot(0, kind);
}

void SorvaneApp::createTrackNotifications()
{
    TrackNotifications::Services services;
    services.appSinks = m_appSinks.get();
    // The accessor is the application's (m_historyAccessor); the raw pointer
    // lives as long as that reference.
    services.history = [this]() -> ContentListAccessorBase* { return getListAccessor().get(); };
    services.broadcast = [this] { return m_mixRecording ? m_mixRecording->broadcast() : nullptr; };
    services.awaitsTrack = [this](int32_t deck) { return m_cruise->awaitsTrack(deck); };
    m_trackNotifications = std::make_unique<TrackNotifications>(*this, std::move(services));
    m_appSinks->addSink(static_cast<IAppBaseSink*>(m_trackNotifications.get()));
}

void SorvaneApp::releaseTrackNotifications()
{
    // The list was given a bare pointer, so it is taken off before the object is destroyed;
    // otherwise a later round of notices would call a dead object.
    if (m_trackNotifications) m_appSinks->removeSink(static_cast<IAppBaseSink*>(m_trackNotifications.get()));
    m_trackNotifications.reset();
    // Dropping this reference need not end the accessor, as callers of getListAccessor may hold
    // their own, hence the detach first.
    if (m_historyAccessor) m_historyAccessor->detach();
    m_historyAccessor.reset();
}

void SorvaneApp::onTrackLoadFailed(int32_t deck, const SmartPtr<ContentEntry>& entry)
{
    m_trackNotifications->onTrackLoadFailed(deck, entry);
}

void SorvaneApp::onTrackPlayed(int32_t deck) { m_trackNotifications->onTrackPlayed(deck); }

float SorvaneApp::getPlayedStateDelay() const
{
    // Usable before the notices are created and after their release, when the default answers.
    return m_trackNotifications ? m_trackNotifications->playedStateDelay() : TrackNotifications::kDefaultPlayedStateDelay;
}

RefPtr<ContentListAccessorBase> SorvaneApp::getListAccessor()
{
    const SmartPtr<ContentList> history = m_collections ? m_collections->historyList : SmartPtr<ContentList>();
    // The accessor follows the collections: it holds their history list,
    // which must not outlive them.
    if (m_historyAccessor && m_historyAccessor->getHistoryList().get() != history.get()) {
        // Collections that are gone count as a change too: the held list differs from null, so the
        // accessor is dropped and an empty reference returned.
        m_historyAccessor->detach();
        m_historyAccessor.reset();
    }
    if (!history) return {};
    if (!m_historyAccessor) {
        m_historyAccessor = createListAccessor(SmartPtr<ContentList>());
        m_historyAccessor->setHistoryList(history);
    }
    return m_historyAccessor;
}

void SorvaneApp::setDeviceIOActive(bool on)
{
    if (m_deviceIO) m_deviceIO->setEnabled(on);
}

void SorvaneApp::setDeviceIOFlag(bool on)
{
    if (m_deviceIO) m_deviceIO->setDeviceIOFlag(on ? 1 : 0);
}

bool SorvaneApp::dispatchMidiInput(const Hcy::AB::MidiEvent& event)
{
    DeviceIOManager* devices = m_deviceIO.get();
    // Without a manager the answer is false, the same as an event onMidiIn returns false for.
    return devices && devices->onMidiIn(event);
}

void SorvaneApp::switchMultiCore(int32_t value) { m_appControls->switchMultiCore(ControlValue::fromInt(value)); }
