#pragma once
// The volume list as a track's location needs it: a volume's identifying
// text (its serial text) by its drive name and the other way round, so that
// a track finds its volume again when the volume is mounted somewhere else.
//
// On Linux a volume's drive name is its mount point, and the volume that
// holds a path is the mount with the longest prefix of it
// (Hcy::GP::findVolumeInfoForFileName). The list itself is kept by its own
// source, which registers here at start-up; while none is registered no
// volume is listed and every query answers false.

#include <cstdint>

#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

struct VolumeRecord {
    Hcy::GP::String driveName; // the mount point
    Hcy::GP::String serial;    // the volume's identifying text
};

class VolumeListSource {
public:
    virtual bool findVolumeBySerial(const Hcy::GP::String& serial, VolumeRecord& out) = 0;
    virtual bool findVolumeByName(const Hcy::GP::String& driveName, VolumeRecord& out) = 0;

protected:
    ~VolumeListSource() = default;
};

// Null unregisters. The source must outlive its registration. Any thread.
void setVolumeListSource(VolumeListSource* source);
// Whether a source is registered (callers skip finding a path's mount
// otherwise).
bool isVolumeListRegistered();

// True, with the record, when a listed volume has that serial text.
bool findVolumeBySerial(const Hcy::GP::String& serial, VolumeRecord& out);
// True, with the record, when a listed volume is mounted at that drive name.
bool findVolumeByName(const Hcy::GP::String& driveName, VolumeRecord& out);

// ---- the machine's volume list ----------------------------------------------------
// The process-wide list of the machine's volumes with their serial texts,
// its audio-CD drives (at most two; drive N is bound to slot N of the CD
// reader, TrackFileServices.h) and the first two portable players found (a
// volume holding "iPod_Control/Music"). initVolumeList makes it the
// registered source above and follows the base library's volume changes:
// each rescans it and then tells the list's own listeners.
//
// Serial texts are eight lower-case hexadecimal digits of 32 bits of the
// volume's file-system UUID; a volume without one has "00000000", which no
// serial search matches. Every query takes the list's read lock and answers
// copies, so nothing it returns is changed or freed by a later rescan. The
// rescan runs on the thread that reports the change.

class IAppBase;
class ContentCollection;
class ContentEntry;
class ContentList;

// Told after every rescan, on the rescanning thread.
class VolumeListListener {
public:
    virtual void volumeListChanged() = 0;

protected:
    ~VolumeListListener() = default;
};

// The serial text of a volume without a serial.
inline constexpr const char16_t* kNoVolumeSerial = u"00000000";

// Remembers the application (for the entries the list makes), registers
// the list as the volume list source and as a listener of volume changes.
// The caller scans with rescanVolumeList next.
void initVolumeList(IAppBase* application);
// Ends both registrations and empties the list; bound CD slots stay as
// they are (the CD reader releases them when it stops).
void destroyVolumeList();
// Rebuilds the list from the base library's volume table: the CD drives
// take slots 0 and 1 in table order (a drive found again keeps its slot and
// its disc is read again; slots no longer filled are released), the first
// two ready volumes that are neither fixed nor a floppy and hold the music
// folder of a portable player are the players. Then the listeners are told.
void rescanVolumeList();
void addVolumeListListener(VolumeListListener* listener);
// Once it returns the listener is not told any more.
void removeVolumeListListener(VolumeListListener* listener);

int32_t getAudioCdDriveCount();
// The drive name (device node) of CD drive N; empty when N is not below the
// count.
Hcy::GP::String getAudioCdDriveName(int32_t index);
// The position of the CD drive of that name (exact comparison), or -1.
int32_t findAudioCdDrive(const Hcy::GP::String& driveName);
// True when the CD reader ejected the disc of slot N.
bool ejectAudioCd(int32_t slot);

int32_t getPortablePlayerCount();
// The drive name (mount point) of player N; empty when N is not below the
// count.
Hcy::GP::String getPortablePlayerRoot(int32_t index);
// makePortablePlayerMusicFolder of player N, or an empty name.
Hcy::GP::FileName getPortablePlayerMusicFolder(int32_t index);
// Player N's database: the folder "/iPod_Control/iTunes/" on its volume and
// the name "iTunesDB" without extension; an empty name when N is not below
// the count.
Hcy::GP::FileName getPortablePlayerDatabaseFile(int32_t index);
// The folder "/iPod_Control/Music/" on the volume of that drive name (none:
// below the root).
Hcy::GP::FileName makePortablePlayerMusicFolder(const Hcy::GP::String& driveName);

// The serial text of the volume at that drive name, asked of the system
// ("00000000" when it gives none).
Hcy::GP::String getVolumeSerialText(const Hcy::GP::String& driveName);

// Empties the list and appends, unique, a CD track entry for every track of
// the disc in CD drive N whose start the CD reader reports
// ("<drive>/Track01.cda", ... on the drive's volume, of the audio-CD file
// type, marked as CD tracks; entries new to the list's manager are handed
// to it). The disc is not read again. False when there is no list.
bool fillAudioCdTrackList(int32_t index, const SmartPtr<ContentList>& list);
// A track entry at the file made by the entry factory with the application
// and collection given; `out` is empty when none could be made.
void createTrackEntry(SmartPtr<ContentEntry>& out, IAppBase* application,
                      const SmartPtr<ContentCollection>& collection, const Hcy::GP::FileName& file);
