#pragma once
// What analysing tracks needs, set up for one test or benchmark: a fresh
// location registry, the standard file types (WAV), stripe and transients
// folders in a temporary folder with the analysis-file store over them, the
// mixer's analysis deck as the analyzer's deck, and a collection manager
// owned by the calling thread that holds the tracks.
//
//     TestSupport::TrackAnalysisRig rig;
//     const uint32_t id = rig.addTrack(path);
//     ContentEntryTrackAnalyzer analyzer(nullptr);
//     analyzer.analyzeTrack(rig.manager, id, nullptr, false, true, false);
//     rig.track(id)->getBpm();

#include <string>

#include "Base/Analysis/TransientsFile.h"
#include "Base/Audio/Mixer/AudioDeck.h"
#include "Base/Database/AnalysisFileFolders.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/String.h"
#include "tests/support/TempDir.h"

namespace TestSupport {

class TrackAnalysisRig {
public:
    TrackAnalysisRig()
    {
        Hcy::GP::registerStandardFileTypes();
        LocationRegistry::destroyInstance();
        LocationRegistry::instance().init();
        const Hcy::GP::FileName root(Hcy::GP::W(dir.str() + "/"));
        foldersReady = StripeStore::initStripeFolder(root) && initTransientsFolder(root);
        setAnalysisFileStore(&AnalysisFileFolders::instance());
        registerAnalysisDeckFactory();
        manager = ContentCollectionMgr::create(nullptr, true);
    }
    ~TrackAnalysisRig()
    {
        manager->clear(false);
        manager.reset();
        setAnalysisDeckFactory(nullptr);
        setAnalysisFileStore(nullptr);
        // Entries released meanwhile wait in the deferred-deletion queue.
        deleteQueuedObjects(false);
        LocationRegistry::destroyInstance();
    }
    TrackAnalysisRig(const TrackAnalysisRig&) = delete;
    TrackAnalysisRig& operator=(const TrackAnalysisRig&) = delete;

    // A track at the file, committed to the manager; its entry id (0 when
    // the commit was refused).
    uint32_t addTrack(const std::string& path)
    {
        const Hcy::GP::FileName file(Hcy::GP::W(path));
        SmartPtr<ContentEntry> entry;
        createContentEntryOfKind(entry, nullptr, ContentEntryTypeTrack, nullptr, file);
        SmartPtr<ContentEntryTrack> track = entry->asTrack();
        track->setLocation(file, Hcy::GP::String());
        track->clearChangedAttributes();
        return manager->commitChange(SmartPtr<ContentEntry>(track), 0) ? track->getLocationId() : 0;
    }

    // The live track of the id, or null.
    SmartPtr<ContentEntryTrack> track(uint32_t id)
    {
        SmartPtr<ContentEntry> entry = manager->lookupEntry(id);
        return entry ? entry->asTrack() : SmartPtr<ContentEntryTrack>();
    }

    // The attributes an analysis writes, as the collection holds them: two
    // snapshots compare equal when an analysis left the track unchanged.
    struct Snapshot {
        bool hasKey;
        int32_t playTime, bitrate;
        float analysed, peak, perceived, bpm;
        uint32_t flags;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot(uint32_t id)
    {
        const SmartPtr<ContentEntryTrack> t = track(id);
        return {!t->getAudioId().isNull(), t->getPlayTime(), t->getBitrate(), t->getAnalyzedDb(), t->getPeakDb(),
                t->getPerceivedDb(), t->getBpm(), t->getFlags()};
    }

    TempDir dir;
    bool foldersReady = false;
    SmartPtr<ContentCollectionMgr> manager;
};

} // namespace TestSupport
