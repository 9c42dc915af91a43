#include "Base/Database/VolumeList.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/TrackFileServices.h"
#include "Base/Utils/FormatText.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/FileType.h"
#include "libs/gp/ReadWriteLock.h"
#include "libs/gp/Volumes.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

std::atomic<VolumeListSource*> g_source{nullptr};

// The CD reader has two slots.
constexpr size_t kCdSlots = 2;
// The most portable players a scan lists (the browser shows a node for
// each).
constexpr size_t kPlayers = 2;

// The machine's list. Process-wide and never destroyed, so that a query on
// another thread never meets a deleted list; destroyVolumeList empties it.
class MachineVolumeList final : public VolumeListSource, public Hcy::GP::VolumeManagerListener {
public:
    bool findVolumeBySerial(const String& serial, VolumeRecord& out) override
    {
        if (serial == kNoVolumeSerial) return false;
        Hcy::GP::RWLockBase::ReadLockSection read(lock);
        auto it = bySerial.find(serial);
        if (it == bySerial.end()) return false;
        out = all[it->second];
        return true;
    }
    bool findVolumeByName(const String& driveName, VolumeRecord& out) override
    {
        Hcy::GP::RWLockBase::ReadLockSection read(lock);
        auto it = byName.find(driveName);
        if (it == byName.end()) return false;
        out = all[it->second];
        return true;
    }
    void volumeChanged(uint32_t, const Hcy::GP::VolumeInfo&) override { rescanVolumeList(); }

    Hcy::GP::ReadWriteLock lock;
    // Under lock.
    std::vector<VolumeRecord> all;
    std::map<String, size_t> byName, bySerial;
    std::vector<VolumeRecord> cdDrives;
    std::vector<VolumeRecord> players;
    std::atomic<IAppBase*> application{nullptr};

    std::mutex listenerLock;
    std::vector<VolumeListListener*> listeners;
    // One rescan at a time: the CD slots follow the drive vector, and two
    // scans binding them at once could leave them crossed.
    std::mutex rescanLock;
};

MachineVolumeList& machineList()
{
    static MachineVolumeList list;
    return list;
}

// The table as it stands: volumes may go while the list is built, and the
// checks below touch the file system, so they run on a copy.
std::vector<Hcy::GP::VolumeInfo> volumeTable()
{
    std::vector<Hcy::GP::VolumeInfo> table;
    Hcy::GP::VolumeTableLock hold;
    Hcy::GP::VolumeInfo v;
    for (uint32_t i = 0; Hcy::GP::getVolumeInfo(i, v); ++i) table.push_back(v);
    return table;
}

// "/iPod_Control/<folder>/" on the drive's volume.
FileName playerFolder(const String& driveName, const char16_t* folder)
{
    FileName name;
    if (!driveName.empty()) name.setVolume(driveName);
    name.setDirectory(String(u"/iPod_Control/") + folder);
    return name;
}

} // namespace

void setVolumeListSource(VolumeListSource* source) { g_source.store(source, std::memory_order_release); }

bool isVolumeListRegistered() { return g_source.load(std::memory_order_acquire) != nullptr; }

bool findVolumeBySerial(const Hcy::GP::String& serial, VolumeRecord& out)
{
    VolumeListSource* source = g_source.load(std::memory_order_acquire);
    return source && !serial.empty() && source->findVolumeBySerial(serial, out);
}

bool findVolumeByName(const Hcy::GP::String& driveName, VolumeRecord& out)
{
    VolumeListSource* source = g_source.load(std::memory_order_acquire);
    return source && !driveName.empty() && source->findVolumeByName(driveName, out);
}

// ---- the machine's list ---------------------------------------------------------------

void initVolumeList(IAppBase* application)
{
    MachineVolumeList& list = machineList();
    list.application.store(application);
    setVolumeListSource(&list);
    // Never twice: each registration would rescan once more per change.
    Hcy::GP::removeVolumeManagerListener(&list);
    Hcy::GP::addVolumeManagerListener(&list);
}

void destroyVolumeList()
{
    MachineVolumeList& list = machineList();
    Hcy::GP::removeVolumeManagerListener(&list);
    VolumeListSource* self = &list;
    g_source.compare_exchange_strong(self, nullptr);
    std::lock_guard scan(list.rescanLock);
    Hcy::GP::RWLockBase::WriteLockSection write(list.lock);
    list.all.clear();
    list.byName.clear();
    list.bySerial.clear();
    list.cdDrives.clear();
    list.players.clear();
    list.application.store(nullptr);
}

void rescanVolumeList()
{
    MachineVolumeList& list = machineList();
    std::unique_lock scan(list.rescanLock);
    const std::vector<Hcy::GP::VolumeInfo> table = volumeTable();

    std::vector<VolumeRecord> all, cdDrives, players;
    for (const Hcy::GP::VolumeInfo& volume : table) {
        VolumeRecord record{volume.name, getVolumeSerialText(volume.name)};
        all.push_back(record);
        if (volume.kind == Hcy::GP::VolumeKindCDROM && cdDrives.size() < kCdSlots) cdDrives.push_back(record);
        // Floppy drives are never examined; a fixed disk is no player.
        if (players.size() < kPlayers && volume.kind != Hcy::GP::VolumeKindFixed &&
            volume.kind != Hcy::GP::VolumeKindFloppy && Hcy::GP::isVolumeReady(volume) &&
            Hcy::GP::directoryExists(makePortablePlayerMusicFolder(volume.name)))
            players.push_back(record);
    }

    size_t previousDrives;
    {
        Hcy::GP::RWLockBase::WriteLockSection write(list.lock);
        previousDrives = list.cdDrives.size();
        list.byName.clear();
        list.bySerial.clear();
        for (size_t i = 0; i < all.size(); ++i) {
            list.byName.emplace(all[i].driveName, i);
            if (all[i].serial != kNoVolumeSerial) list.bySerial.emplace(all[i].serial, i);
        }
        list.all = std::move(all);
        list.cdDrives = cdDrives;
        list.players = std::move(players);
    }
    // The slots follow the drive vector: drive P is bound to slot P and its
    // disc read again; slots no longer filled are released. A disc's table
    // of contents may take seconds to read, so this runs outside the lock.
    for (size_t slot = 0; slot < cdDrives.size(); ++slot) {
        setCdDriveLetter(int32_t(slot), cdDrives[slot].driveName);
        prepareCdDrive(int32_t(slot), true);
    }
    for (size_t slot = cdDrives.size(); slot < previousDrives; ++slot) {
        releaseCdDrive(int32_t(slot));
        setCdDriveLetter(int32_t(slot), String());
    }
    scan.unlock();

    std::lock_guard told(list.listenerLock);
    for (VolumeListListener* listener : list.listeners) listener->volumeListChanged();
}

void addVolumeListListener(VolumeListListener* listener)
{
    if (!listener) return;
    MachineVolumeList& list = machineList();
    std::lock_guard guard(list.listenerLock);
    list.listeners.push_back(listener);
}

void removeVolumeListListener(VolumeListListener* listener)
{
    MachineVolumeList& list = machineList();
    std::lock_guard guard(list.listenerLock);
    std::erase(list.listeners, listener);
}

int32_t getAudioCdDriveCount()
{
    MachineVolumeList& list = machineList();
    Hcy::GP::RWLockBase::ReadLockSection read(list.lock);
    return int32_t(list.cdDrives.size());
}

String getAudioCdDriveName(int32_t index)
{
    MachineVolumeList& list = machineList();
    Hcy::GP::RWLockBase::ReadLockSection read(list.lock);
    if (index < 0 || size_t(index) >= list.cdDrives.size()) return String();
    return list.cdDrives[size_t(index)].driveName;
}

int32_t findAudioCdDrive(const String& driveName)
{
    MachineVolumeList& list = machineList();
    Hcy::GP::RWLockBase::ReadLockSection read(list.lock);
    for (size_t i = 0; i < list.cdDrives.size(); ++i)
        if (list.cdDrives[i].driveName == driveName) return int32_t(i);
    return -1;
}

bool ejectAudioCd(int32_t slot) { return ejectCdDrive(slot); }

int32_t getPortablePlayerCount()
{
    MachineVolumeList& list = machineList();
    Hcy::GP::RWLockBase::ReadLockSection read(list.lock);
    return int32_t(list.players.size());
}

String getPortablePlayerRoot(int32_t index)
{
    MachineVolumeList& list = machineList();
    Hcy::GP::RWLockBase::ReadLockSection read(list.lock);
    if (index < 0 || size_t(index) >= list.players.size()) return String();
    return list.players[size_t(index)].driveName;
}

FileName getPortablePlayerMusicFolder(int32_t index)
{
    const String root = getPortablePlayerRoot(index);
    return root.empty() ? FileName() : makePortablePlayerMusicFolder(root);
}

FileName getPortablePlayerDatabaseFile(int32_t index)
{
    const String root = getPortablePlayerRoot(index);
    if (root.empty()) return FileName();
    FileName database = playerFolder(root, u"iTunes");
    database.setName(u"iTunesDB");
    return database;
}

FileName makePortablePlayerMusicFolder(const String& driveName) { return playerFolder(driveName, u"Music"); }

String getVolumeSerialText(const String& driveName)
{
    uint32_t serial = 0;
    if (!Hcy::GP::getVolumeSerialNumber(driveName, serial)) serial = 0;
    return formatText(u"%08x", serial);
}

void createTrackEntry(SmartPtr<ContentEntry>& out, IAppBase* application,
                      const SmartPtr<ContentCollection>& collection, const FileName& file)
{
    createContentEntryOfKind(out, application, ContentEntryTypeTrack, collection, file);
    if (out && !out->asTrack()) out.reset();
}

bool fillAudioCdTrackList(int32_t index, const SmartPtr<ContentList>& list)
{
    if (!list) return false;
    list->clear();
    MachineVolumeList& machine = machineList();
    String drive;
    int32_t count = 0;
    {
        Hcy::GP::RWLockBase::ReadLockSection read(machine.lock);
        if (index < 0 || size_t(index) >= machine.cdDrives.size()) return true;
        drive = machine.cdDrives[size_t(index)].driveName;
        // What the reader holds; the disc is not read again.
        count = getCdTrackCount(drive);
    }
    Hcy::GP::FileType* cdType = Hcy::GP::FileType::byExtension(u"cda");
    IAppBase* application = machine.application.load();
    for (int32_t track = 0; track < count; ++track) {
        // A disc pulled meanwhile reports no start: its tracks are left out.
        int32_t start = 0;
        if (!getCdTrackStartByDriveLetter(drive, track, start)) continue;
        FileName file;
        file.setVolume(drive);
        file.setDirectory(u"/");
        file.setName(formatText(u"Track%02d", track + 1));
        file.setExtension(u"cda");
        file.setFileType(cdType);
        SmartPtr<ContentEntry> entry;
        createTrackEntry(entry, application, nullptr, file);
        SmartPtr<ContentEntryTrack> made = entry ? entry->asTrack() : nullptr;
        if (!made) continue;
        made->setLocation(file, String());
        made->setAudioCd(true);
        made.reset();
        // Adopted: the collection stores this very entry, CD flag and all
        // (a stored copy takes only the values).
        list->insertEntry(entry, -1, true, true, nullptr, ContentCollectionMgr::CommitAdopt);
    }
    return true;
}
