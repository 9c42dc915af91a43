#pragma once
// A machine of our own for the browser's tests of portable players and audio
// CDs: a mount table with two USB sticks ("ONE", "TWO"), a sysfs tree in
// which CD drives come and go, and a CD reader whose discs the test puts in
// and takes out. start() makes it the volume list's machine, stop() ends
// that; rescan() tells the program's volume list a change, as the system
// would, and the listeners' GUI-thread calls are the caller's to deliver.

#include "Base/Database/TrackFileServices.h"
#include "Base/Database/VolumeList.h"
#include "libs/gp/String.h"
#include "libs/gp/Volumes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace BrowserVolumesTest {

using Hcy::GP::String;
namespace fs = std::filesystem;

// Both sides of the CD reader: the slots the volume list binds and the
// discs' tracks by drive.
class FakeCd : public CdReader, public CdDriveSlots {
public:
    void setCdDriveLetter(int32_t, const String&) override {}
    int32_t prepareCdDrive(int32_t, bool) override { return 0; }
    void releaseCdDrive(int32_t) override {}
    bool ejectCdDrive(int32_t) override { return false; }
    bool getCdTrackStartByDriveLetter(const String& drive, int32_t index, int32_t& seconds) override
    {
        std::lock_guard lock(m_mutex);
        auto it = discs.find(drive);
        if (it == discs.end() || index >= it->second) return false;
        seconds = 2 + index * 180;
        return true;
    }
    bool getCdTrackLength(const String&, int32_t, int32_t& seconds) override
    {
        seconds = 180;
        return true;
    }
    int32_t getCdTrackCount(const String& drive) override
    {
        std::lock_guard lock(m_mutex);
        auto it = discs.find(drive);
        return it == discs.end() ? 0 : it->second;
    }
    String getCdDiscText(const String&, int32_t) override { return String(); }
    String getCdTrackText(const String&, int32_t, int32_t) override { return String(); }
    void insert(const String& drive, int32_t tracks)
    {
        std::lock_guard lock(m_mutex);
        discs[drive] = tracks;
    }
    void eject(const String& drive)
    {
        std::lock_guard lock(m_mutex);
        discs.erase(drive);
    }

private:
    std::mutex m_mutex;
    std::map<String, int32_t> discs;
};

class Machine {
public:
    void start(const fs::path& root, IAppBase* engine)
    {
        base = root;
        sys = root / "sys";
        for (const char* disk : {"sdb", "sdc"}) {
            fs::create_directories(sys / "class/block" / disk / (std::string(disk) + "1"));
            std::ofstream(sys / "class/block" / disk / "removable") << "1\n";
        }
        fs::create_directories(sys / "dev/block");
        fs::create_directory_symlink("../../class/block/sdb/sdb1", sys / "dev/block/8:17");
        fs::create_directory_symlink("../../class/block/sdc/sdc1", sys / "dev/block/8:33");
        for (const char* name : {"ONE", "TWO"}) {
            mount[name] = (root / "media" / name).string();
            fs::create_directories(mount[name]);
        }
        fs::create_directories(root / "by-uuid");
        writeTable(true, true);
        Hcy::GP::VolumeSources sources;
        sources.mountInfoPath = (root / "mountinfo").string();
        sources.sysfsRoot = sys.string();
        sources.useUdev = false;
        sources.diskByUuidPath = (root / "by-uuid").string();
        Hcy::GP::setVolumeSources(sources);
        ASSERT_TRUE(Hcy::GP::startVolumes());
        setCdReader(&cd);
        setCdDriveSlots(&cd);
        initVolumeList(engine);
    }
    void stopList() { destroyVolumeList(); }
    void stop()
    {
        setCdDriveSlots(nullptr);
        setCdReader(nullptr);
        Hcy::GP::stopVolumes();
        Hcy::GP::setVolumeSources(Hcy::GP::VolumeSources{});
    }
    void writeTable(bool one, bool two)
    {
        std::string table = "21 1 0:50 / / rw - overlay overlay rw\n";
        if (one) table += "24 21 8:17 / " + mount["ONE"] + " rw - vfat /dev/sdb1 rw\n";
        if (two) table += "25 21 8:33 / " + mount["TWO"] + " rw - vfat /dev/sdc1 rw\n";
        std::ofstream(base / "mountinfo") << table;
    }
    void setDrives(const std::vector<const char*>& drives)
    {
        fs::remove_all(sys / "class/block/sr0");
        fs::remove_all(sys / "class/block/sr1");
        for (const char* drive : drives) fs::create_directories(sys / "class/block" / drive);
    }
    void rescan()
    {
        ASSERT_TRUE(Hcy::GP::updateVolumes());
        rescanVolumeList();
    }
    // A player whose database is missing: its music folder is read instead.
    void makePlayer(const char* name, std::initializer_list<const char*> files)
    {
        const fs::path music = fs::path(mount[name]) / "iPod_Control" / "Music" / "F00";
        fs::create_directories(music);
        for (const char* file : files) std::ofstream(music / file) << "x";
    }

    fs::path base, sys;
    std::map<std::string, std::string> mount;
    FakeCd cd;
};

} // namespace BrowserVolumesTest
