#pragma once
// The application's notices about deck content on the engine rig: the
// application's two collections, the play recorder on their history list,
// "Load Next" counted per deck, and tracks entered into the collection.

#include <functional>
#include <memory>
#include <vector>

#include "Base/App/TrackNotifications.h"
#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Database/ApplicationCollections.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/DateTime.h"
#include "libs/xml/Init_XML.h"
#include "tests/Base/App/AppControlsRig.h"

namespace TrackNotificationsTest {

using AppControlsTest::Rig;

inline constexpr int32_t kToday[3] = {17, 12, 2026}; // day, month, year

// A present track entered into the collection (the collection keeps this
// very object), by its file.
inline SmartPtr<ContentEntryTrack> enterTrack(const SmartPtr<ContentCollectionMgr>& manager, const char16_t* path,
                                       const char16_t* artist, const char16_t* title)
{
    SmartPtr<ContentEntry> made;
    if (!createContentEntryOfKind(made, nullptr, ContentEntryTypeTrack, nullptr, Hcy::GP::FileName(path)))
        return nullptr;
    SmartPtr<ContentEntryTrack> track = made->asTrack();
    track->setLocation(Hcy::GP::FileName(path), Hcy::GP::String());
    track->setArtist(artist);
    track->setTitle(title);
    track->setPresent(true);
    if (!manager->commitChange(made, ContentCollectionMgr::CommitNoUpkeep | ContentCollectionMgr::CommitAdopt))
        return nullptr;
    SmartPtr<ContentEntry> stored = manager->lookupEntry(track->getLocationId());
    return stored ? stored->asTrack() : nullptr;
}

inline SmartPtr<ContentEntryTrack> storedTrack(const SmartPtr<ContentCollectionMgr>& manager, uint32_t id)
{
    SmartPtr<ContentEntry> stored = manager->lookupEntry(id);
    return stored ? stored->asTrack() : nullptr;
}

struct FailureSink : IAppBaseSink {
    std::vector<int32_t> decks;
    void onDeckLoadFailed(int32_t deck) override { decks.push_back(deck); }
};

// The engine rig with the application's two collections, the play recorder
// on their history list and the notices; "Load Next" counted per deck.
struct Notices {
    explicit Notices(std::function<BroadcastStorageAudioRecorder*()> broadcast = {})
    {
        // Tracks are named through a registry of their own for the test.
        LocationRegistry::destroyInstance();
        LocationRegistry::instance().init();
        collections = createApplicationCollections(nullptr, nullptr);
        rig.engine.collection = collections.main;
        accessor = RefPtr<ContentListAccessorBase>(new ContentListAccessorBase(nullptr));
        accessor->setHistoryList(collections.historyList);
        sinks.addSink(static_cast<IAppBaseSink*>(&failures));
        TrackNotifications::Services services;
        services.appSinks = &sinks;
        services.history = [this] { return accessor.get(); };
        services.broadcast = std::move(broadcast);
        services.clock = [](Hcy::GP::DateTime& now) { now = Hcy::GP::DateTime(kToday[0], kToday[1], kToday[2], 5, 4, 21); };
        notes = std::make_unique<TrackNotifications>(rig.engine, std::move(services));
        rig.control(TrackNotifications::kLoadNext).setExtraCallback([this](int32_t deck, const ControlValue& v) {
            if (v.toInt() == 1) ++loadNext[size_t(deck)];
        });
    }
    ~Notices()
    {
        notes.reset();
        accessor->detach();
        accessor.reset();
        rig.engine.collection.reset();
        releaseApplicationCollections(collections, nullptr);
        deleteQueuedObjects(false);
    }

    // The track on the deck, playing with its fader open; then engine
    // blocks until its play time passes the threshold, and the GUI tick.
    void play(int32_t deck, const SmartPtr<ContentEntryTrack>& track)
    {
        auto& channel = static_cast<MixerDeckChannel&>(*rig.deck().getChannel(deck));
        ASSERT_TRUE(channel.loadTrack(MediaReference(track), nullptr));
        DecksTest::playerOf(*channel.getTrackDeck()).length = 600.0;
        rig.engine.resetPlayedTime(deck);
        channel.getTrackDeck()->setControlValue(MappedCommand::kDeckPlay, ControlValue::fromInt(1));
        rig.setFloat(EngineControl::kVolumeFader, deck, 1.0f);
        rig.enginePass();
        rig.guiPass();
        for (int block = 0; block < 4; ++block) rig.engine.updateCrossfadeTimer(2.9f);
        rig.guiPass();
    }

    ContentListHistory& history() { return static_cast<ContentListHistory&>(*collections.historyList); }

    Rig rig;
    ApplicationCollections collections;
    RefPtr<ContentListAccessorBase> accessor;
    CallbackSink sinks{true};
    FailureSink failures;
    std::unique_ptr<TrackNotifications> notes;
    int loadNext[5] = {};
};

class StringTables {
public:
    StringTables()
    {
        ensureXMLPlatform();
        StringTable::setModule(nullptr);
        ok = StringTable::load(StringTable::kGeneralTexts);
    }
    ~StringTables() { StringTable::clear(); }
    bool ok = false;
};

} // namespace TrackNotificationsTest
