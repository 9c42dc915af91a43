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
