#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"

#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/Transaction.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/LockedCountMap.h"

using namespace MappedCommand;

std::atomic<bool> TrackPlayerWithDB::s_jumpToLoadMarker{false};

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// The loaded-track counter counts collection ids: the entry a player
// looked up is a copy that does not outlive the load.
const void* countKey(uint32_t id) { return reinterpret_cast<const void*>(uintptr_t(id)); }

// On the GUI thread; where none runs (a headless tool), here.
void onGuiThread(const JobFunction& job)
{
    if (!invokeInGuiThread(job)) job();
}

} // namespace

TrackPlayerWithDB::TrackPlayerWithDB(Controllable* parent, ReaderOption readerOption, JobThread* jobs,
                                     const Hcy::GP::String& name)
    : TrackPlayer(parent, readerOption, jobs, name)
{
    m_writeBacks.setGrowthMode(Hcy::GP::PreAllocatedAtomicQueue<WriteBack>::Stack::GrowNever);
    m_writeBacks.reserve(kWriteBackSlots);
}

TrackPlayerWithDB::~TrackPlayerWithDB()
{
    aliveFlag()->store(false);
    TrackPlayerWithDB::unload();
}

bool TrackPlayerWithDB::registerControls(ControlManager* controls)
{
    if (!TrackPlayer::registerControls(controls)) return false;
    connect(kDeckCueStore,
            [this](MappedControlValue& v) {
                if (v.currentValue().toBool()) post(recordOf(WriteBackKind::StoreCue, 0));
            },
            0);
    connect(kDeckCueDelete,
            [this](MappedControlValue& v) {
                if (v.currentValue().toBool())
                    post(recordOf(WriteBackKind::DeleteCue, readInt(cueSelectHandle(), -1)));
            },
            0);
    connect(kDeckDeleteHotcue,
            [this](MappedControlValue& v) {
                const int32_t h = v.currentValue().toInt();
                if (h >= 0) post(recordOf(WriteBackKind::DeleteHotcue, h));
            },
            0);
    connect(kDeckBeatTap, [this](MappedControlValue& v) { onBeatTap(v); }, 0);
    m_beatTapEngaged = connect(kDeckBeatTapEngaged, 0);
    return true;
}

// ---- write-backs: the audio thread's side ------------------------------------------

TrackPlayerWithDB::WriteBack TrackPlayerWithDB::recordOf(WriteBackKind kind, int32_t value) const
{
    WriteBack r;
    r.kind = kind;
    r.value = value;
    const ContentEntryTrackCue& cue = getCueData();
    r.cueType = cue.getType();
    r.cueStart = cue.getStart();
    r.cueLength = cue.getLength();
    r.cueRepeats = cue.getRepeats();
    r.positionMs = positionSeconds() * 1000.0;
    r.speed = getSpeed();
    r.trackId = m_loadedId.load(std::memory_order_acquire);
    return r;
}

void TrackPlayerWithDB::post(const WriteBack& record)
{
    if (m_loadedId.load(std::memory_order_acquire) == 0) return;
    if (!m_writeBacks.push(record)) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_writeBacksWaiting.store(true, std::memory_order_release);
}

void TrackPlayerWithDB::onStoreAsHotcue(int32_t hotcue)
{
    if (hotcue < 0) return;
    post(recordOf(WriteBackKind::StoreAsHotcue, hotcue));
    if (MappedControlValue* own = findValue(kDeckStoreCueAsHotcue)) own->resetToDefault(false);
}

void TrackPlayerWithDB::onAssignHotcue(int32_t hotcue)
{
    if (hotcue < 0) return;
    WriteBack r = recordOf(WriteBackKind::AssignHotcue, hotcue);
    r.cueIndex = readInt(cueSelectHandle(), -1);
    post(r);
    if (MappedControlValue* own = findValue(kDeckAssignHotcue)) own->resetToDefault(false);
}

void TrackPlayerWithDB::onBeatTap(MappedControlValue& value)
{
    if (!value.currentValue().toBool() || m_loadedId.load(std::memory_order_acquire) == 0) return;
    WriteBack r = recordOf(WriteBackKind::BeatTap, int32_t(TapModule::nowMs()));
    m_lastTapMs.store(uint32_t(r.value), std::memory_order_release);
    m_tapped.store(true, std::memory_order_release);
    post(r);
}

void TrackPlayerWithDB::postCueType(int32_t index, int32_t type, double lengthMs)
{
    WriteBack r;
    r.kind = WriteBackKind::CueType;
    r.value = type;
    r.cueIndex = index;
    r.cueLength = lengthMs;
    // The index is one of this track's cues: a track loaded before the GUI
    // tick commits the change must not take it.
    r.trackId = m_loadedId.load(std::memory_order_acquire);
    post(r);
}

void TrackPlayerWithDB::postSampleType(int32_t sampleType)
{
    WriteBack r;
    r.kind = WriteBackKind::SampleType;
    r.value = sampleType;
    r.trackId = m_loadedId.load(std::memory_order_acquire);
    post(r);
}

void TrackPlayerWithDB::setReportedValue(double bpm)
{
    TrackPlayer::setReportedValue(bpm);
    if (m_postedBpm.exchange(bpm, std::memory_order_acq_rel) == bpm) return;
    WriteBack r;
    r.kind = WriteBackKind::Bpm;
    r.bpm = bpm;
    r.trackId = m_loadedId.load(std::memory_order_acquire);
    post(r);
}

bool TrackPlayerWithDB::isAtRest() const
{
    return TrackPlayer::isAtRest() && !m_tapped.load(std::memory_order_acquire) &&
           (!m_beatTapEngaged || m_beatTapEngaged->currentValue().equalsInt(0));
}

void TrackPlayerWithDB::processBlock()
{
    if (m_beatTapEngaged) {
        const bool engaged = m_tapped.load(std::memory_order_acquire) &&
                             uint32_t(TapModule::nowMs() - m_lastTapMs.load(std::memory_order_acquire)) <=
                                 TapModule::kRecentMs;
        if (!m_beatTapEngaged->currentValue().equalsInt(engaged ? 1 : 0))
            m_beatTapEngaged->setValue(I(engaged ? 1 : 0), true, true);
    }
    TrackPlayer::processBlock();
}

// ---- write-backs: the GUI tick -------------------------------------------------------

void TrackPlayerWithDB::onGuiTick()
{
    // One tick at a time: the records and the tap series are the tick's.
    Hcy::GP::CriticalSectionGuard tick(&m_tickLock);
    m_writeBacksWaiting.store(false, std::memory_order_release);
    WriteBack record;
    while (m_writeBacks.tryPop(record)) {
        // Records made before an unload go to the collection of the track
        // they were made on, whether or not another is loaded by now.
        SmartPtr<ContentCollectionMgr> handle;
        {
            Hcy::GP::CriticalSectionGuard hold(&m_dbLock);
            handle = m_collectionHandle ? m_collectionHandle : m_unloadedHandle;
        }
        // Committed without dbLock: off the collection's owner thread (a
        // tick run where no GUI thread exists) a commit waits for the owner
        // to take it, and the owner may be waiting for a load, which needs
        // dbLock to unload.
        if (handle) apply(handle, record);
    }
    {
        Hcy::GP::CriticalSectionGuard hold(&m_dbLock);
        if (!m_writeBacksWaiting.load(std::memory_order_acquire)) m_unloadedHandle.reset();
    }
    TrackPlayer::onGuiTick();
}

bool TrackPlayerWithDB::commit(const SmartPtr<ContentCollectionMgr>& handle, const SmartPtr<ContentEntryTrack>& entry)
{
    return handle && handle->commitChange(SmartPtr<ContentEntry>(entry.get()), 0);
}

int32_t TrackPlayerWithDB::insertActiveCopy(const SmartPtr<ContentEntryTrack>& entry, const WriteBack& r,
                                            bool renumber)
{
    ContentEntryTrackCue cue;
    cue.setName(u"n.n.");
    cue.setType(r.cueType == ContentEntryTrackCue::TypeLoop ? ContentEntryTrackCue::TypeLoop
                                                            : ContentEntryTrackCue::TypeCue);
    cue.setStart(r.cueStart);
    cue.setLength(r.cueLength);
    cue.setRepeats(r.cueRepeats);
    cue.setHotcue(-1);
    return entry->insertCue(cue, renumber);
}

bool TrackPlayerWithDB::removeCue(const SmartPtr<ContentCollectionMgr>& handle,
                                  const SmartPtr<ContentEntryTrack>& entry, int32_t index, bool forced)
{
    const ContentEntryTrackCue* cue = entry->getCue(index);
    if (!cue) return false;
    // A locked tempo keeps its grid.
    if (!forced && cue->getType() == ContentEntryTrackCue::TypeGrid && (entry->getFlags() & kTempoLockedFlag) != 0)
        return false;
    entry->removeCue(index);
    return commit(handle, entry);
}

void TrackPlayerWithDB::apply(const SmartPtr<ContentCollectionMgr>& handle, const WriteBack& r)
{
    // A copy, changed and committed: the manager applies it and tells its
    // listeners (this player among them). Every record belongs to the track
    // it was made on, which may have been replaced in the deck (or unloaded)
    // since; a track gone from the collection takes nothing.
    const uint32_t id = r.trackId;
    if (id == 0) return;
    SmartPtr<ContentEntry> copy = handle->lookupEntryCopy(id);
    SmartPtr<ContentEntryTrack> entry;
    if (!copy || !copy->toTrack(entry) || !entry) return;
    // The selection that follows a write is the deck's, for the track the
    // deck holds.
    const bool loaded = id == loadedId();
    switch (r.kind) {
    case WriteBackKind::StoreCue: {
        const int32_t index = insertActiveCopy(entry, r, true);
        commit(handle, entry);
        if (loaded) setControlValue(kDeckCueSelect, I(index));
        break;
    }
    case WriteBackKind::StoreAsHotcue: {
        const int32_t index = insertActiveCopy(entry, r, false);
        entry->assignHotcue(index, r.value);
        commit(handle, entry);
        if (loaded) setControlValue(kDeckCueSelect, I(index));
        break;
    }
    case WriteBackKind::AssignHotcue: {
        const int32_t index = r.cueIndex;
        if (!entry->isValidCueIndex(index)) break;
        entry->assignHotcue(index, r.value);
        commit(handle, entry);
        break;
    }
    case WriteBackKind::DeleteCue:
        removeCue(handle, entry, r.value, true);
        if (loaded) setControlValue(kDeckCueSelect, I(-1));
        break;
    case WriteBackKind::DeleteHotcue:
        for (int32_t i = entry->getCueCount() - 1; i >= 0; --i) {
            const ContentEntryTrackCue* cue = entry->getCue(i);
            if (cue && cue->getHotcue() == r.value) removeCue(handle, entry, i, false);
        }
        break;
    case WriteBackKind::BeatTap: {
        // A series begun on another track would put that track's tap
        // positions and tempo into this one's grid.
        if (id != m_tapTrackId) {
            m_tapModule.reset();
            m_tapTrackId = id;
        }
        m_tapModule.tapAt(r.positionMs, uint32_t(r.value));
        const int32_t count = m_tapModule.tapCount();
        if (count <= 3 || count % kTapsPerWrite != 0) break;
        const float tapped = m_tapModule.getBpm();
        if (!(tapped > 0.0f) || r.speed == 0.0) break;
        // The track's own tempo: the tapped one at the speed it played.
        const float tempo = float(tapped / r.speed);
        m_tapWrites.fetch_add(1, std::memory_order_relaxed);
        if (entry->redetectBpm(tempo, &m_tapModule.tapPositions(), float(r.positionMs))) commit(handle, entry);
        break;
    }
    case WriteBackKind::CueType: {
        const ContentEntryTrackCue* cue = entry->getCue(r.cueIndex);
        if (!cue || cue->getType() == r.value) break;
        // The handler refused this already; the entry may have been locked
        // since.
        if (r.value == ContentEntryTrackCue::TypeGrid && entry->isBpmLocked()) break;
        ContentEntryTrackCue changed = *cue;
        changed.setType(r.value);
        if (r.cueLength >= 0.0) changed.setLength(r.cueLength);
        if (entry->setCue(r.cueIndex, changed)) commit(handle, entry);
        break;
    }
    case WriteBackKind::SampleType:
        if (entry->getAttr53State() == r.value) break;
        entry->setAttr53State(r.value);
        commit(handle, entry);
        break;
    case WriteBackKind::Bpm:
        if (entry->getBpm() == float(r.bpm)) break;
        entry->setAttr24Float(float(r.bpm));
        entry->markAttributeChanged(24);
        commit(handle, entry);
        break;
    }
}

// ---- the collection link ----------------------------------------------------------------

SmartPtr<ContentCollectionMgr> TrackPlayerWithDB::collectionHandle()
{
    Hcy::GP::CriticalSectionGuard hold(&m_handleLock);
    return m_collectionHandle;
}

SmartPtr<ContentEntryTrack> TrackPlayerWithDB::getEntry()
{
    const uint32_t id = loadedId();
    SmartPtr<ContentCollectionMgr> handle = collectionHandle();
    if (!handle || id == 0) return nullptr;
    SmartPtr<ContentEntry> entry = handle->lookupEntry(id);
    SmartPtr<ContentEntryTrack> track;
    if (!entry || !entry->toTrack(track)) return nullptr;
    return track;
}

std::shared_ptr<Transaction> TrackPlayerWithDB::openEntryTransaction()
{
    SmartPtr<ContentEntryTrack> entry = getEntry();
    if (!entry) return nullptr;
    return std::make_shared<Transaction>(SmartPtr<ContentEntry>(entry.get()));
}

int32_t TrackPlayerWithDB::load(const SmartPtr<ContentCollectionMgr>& handle, uint32_t key)
{
    unload();
    if (!handle || key == 0 || handle->getRefCount() <= 0) return 1;
    SmartPtr<ContentEntry> found = handle->lookupEntry(key);
    SmartPtr<ContentEntryTrack> entry;
    if (!found || !found->toTrack(entry) || !entry) return 1;
    const ByteKey256& audioId = entry->getAudioId();
    if (loadFile(entry->getLocation(), audioId.isNull() ? nullptr : &audioId) != 0) return 1;
    {
        Hcy::GP::CriticalSectionGuard hold(&m_dbLock);
        {
            Hcy::GP::CriticalSectionGuard handleHold(&m_handleLock);
            m_collectionHandle = handle;
        }
        m_loadedId.store(key, std::memory_order_release);
        if (LockedCountMap* counts = LockedCountMap::instance()) counts->increment(countKey(key));
        std::shared_ptr<std::atomic<bool>> alive = aliveFlag();
        SmartPtr<ContentCollectionMgr> manager = handle;
        onGuiThread([alive, manager, this] {
            if (alive->load()) manager->addSink(this);
        });
        const uint32_t mask = deckMask();
        onGuiThread([manager, key, mask] { manager->updatePlayStateFlags(key, mask, true); });
    }
    refreshFromEntry(jumpToLoadMarker());
    m_loaded.store(true, std::memory_order_release);
    return 0;
}

void TrackPlayerWithDB::unload()
{
    uint32_t id = 0;
    {
        // A refresh from the going track's entry either ends before this or
        // finds nothing loaded: it never lands on the next track.
        Hcy::GP::CriticalSectionGuard entryHold(&m_entryLock);
        // First: a handler from now on makes no record for the track going.
        id = m_loadedId.exchange(0, std::memory_order_acq_rel);
        m_loaded.store(false, std::memory_order_release);
        m_gridLocked.store(false, std::memory_order_release);
        TrackPlayer::unload();
        setCues({});
    }
    if (id != 0)
        if (LockedCountMap* counts = LockedCountMap::instance()) counts->decrement(countKey(id));
    Hcy::GP::CriticalSectionGuard hold(&m_dbLock);
    // Records still waiting are the going track's: the GUI tick takes them
    // to its collection.
    if (m_collectionHandle && m_writeBacksWaiting.load(std::memory_order_acquire))
        m_unloadedHandle = m_collectionHandle;
    if (m_collectionHandle) {
        SmartPtr<ContentCollectionMgr> manager = m_collectionHandle;
        const uint32_t mask = deckMask();
        onGuiThread([manager, id, mask] { manager->updatePlayStateFlags(id, mask, false); });
        if (aliveFlag()->load()) {
            std::shared_ptr<std::atomic<bool>> alive = aliveFlag();
            onGuiThread([alive, manager, this] {
                if (alive->load()) manager->removeSink(this);
            });
        } else {
            // Going: the sink must be gone before the player is.
            manager->removeSink(this);
        }
        Hcy::GP::CriticalSectionGuard handleHold(&m_handleLock);
        m_collectionHandle.reset();
    }
}

int32_t TrackPlayerWithDB::setStream(std::shared_ptr<AudioStream> stream)
{
    const int32_t result = TrackPlayer::setStream(std::move(stream));
    if (result == 0) m_loaded.store(true, std::memory_order_release);
    return result;
}

void TrackPlayerWithDB::refreshFromEntry(bool jumpToLoadMarker)
{
    // The entry is read and applied in one step against loads and unloads:
    // read for one track, it must not be applied once another is loaded.
    Hcy::GP::CriticalSectionGuard entryHold(&m_entryLock);
    SmartPtr<ContentEntryTrack> entry = getEntry();
    if (!entry) return;
    // The entry's own tempo: nothing to write back.
    m_postedBpm.store(double(entry->getBpm()), std::memory_order_release);
    m_gridLocked.store(entry->isBpmLocked(), std::memory_order_release);
    TrackPlayer::setReportedValue(entry->getBpm());
    const std::vector<ContentEntryTrackCue> cues = entry->getCues();
    setCues(cues);
    {
        Hcy::GP::CriticalSectionGuard hold(&m_stripeLock);
        if (m_stripe.isEmpty() && !entry->getAudioId().isNull()) readStripe(entry->getAudioId());
    }
    if (!jumpToLoadMarker) return;
    for (size_t i = 0; i < cues.size(); ++i) {
        if (cues[i].getType() != ContentEntryTrackCue::TypeLoad) continue;
        // The audio thread's cue copy is taken over here: keep the render
        // out meanwhile.
        if (DeckStreamReader* head = reader()) {
            head->loader().enterOpenLock();
            selectCue(int32_t(i));
            head->loader().leaveOpenLock();
        }
        break;
    }
}

void TrackPlayerWithDB::withLoadedTrack(const std::function<void(uint32_t key)>& step)
{
    Hcy::GP::CriticalSectionGuard entryHold(&m_entryLock);
    step(loadedId());
}

void TrackPlayerWithDB::onEntriesChanged(const std::set<uint32_t>& ids)
{
    const uint32_t id = loadedId();
    if (id != 0 && ids.count(id) != 0) refreshFromEntry(false);
}
