#pragma once
// The application as the rest of the program reaches it. The application
// object implements it; getAppBase gives it to everyone once it exists.

#include "Base/Audio/Devices/DeviceControlHost.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Controls/ControllerInputGate.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/LockedCountMap.h"

namespace Audio::DeviceControlling {
class Facade;
}
namespace Hcy::GP {
class FileName;
class FileTypeGroup;
}
class CallbackSink;
class ControlManager;
class SettingsStore;
class Controllable;
class SorvaneAudio;
class SorvaneMidi;
class Scheduler;
class ProgressIndicator;

// The audio-interface control's view of the application (its controls,
// settings, control centre, audio object and the engine calls the facades
// make) is the DeviceControlHost part; the engine audio host's (the
// control table, the observer list, the audio settings, the per-block steps
// around the engine) is the IAppBaseAudio part, inside the engine's
// (IAppBaseEngine): the engine operations that SorvaneEngine implements and
// the steps the engine calls back. That base is virtual, so the application
// object derives from SorvaneEngine and from IAppBase and has one of it.
// What both ask for is declared once more here, so that one answer serves
// both.
class IAppBase : public Audio::DeviceControlling::DeviceControlHost, public virtual IAppBaseEngine {
public:
    ~IAppBase() override = default;

    // Fills `folder` (as a folder name) with the folder of the program file.
    virtual void getProgramDirectory(Hcy::GP::FileName& folder) const = 0;
    // The engine's control table.
    ControlManager* getControls() override = 0;
    // See getAppBaseSinks below; null while the application keeps no list.
    CallbackSink* getAppBaseSinks() override { return nullptr; }
    // The engine's audio settings record; null while there is none.
    AudioSettings* getAudioSettings() override { return nullptr; }
    // The deck that has the focus (0..3). Only the application's callback
    // of the focus control changes it, and then tells the control table
    // (ControlManager::notifyFocusChanged).
    virtual int32_t focusedDeckIndex() const = 0;

    // getAudio (IAppBaseEngine): the audio object; null while the audio side
    // does not exist.
    bool hasAudioObject() override { return getAudio() != nullptr; }
    // The MIDI object (options, outputs, send thread); null while there is
    // none.
    virtual SorvaneMidi* getMidi() { return nullptr; }
    // The Controllable of the deck's mixer channel (its values by mapped
    // command); null when the deck has none. Called on the audio thread.
    virtual Controllable* getDeckChannel(int32_t) { return nullptr; }

    // The input level meters' offset: a facade passes its
    // "InputLevelMeterOffset" (0 when it has none) when it is activated; the
    // meters read it back. 0 until set. Any thread.
    void setInputLevelMeterOffset(int32_t offset) override
    {
        m_inputLevelMeterOffset.store(offset, std::memory_order_relaxed);
    }
    int32_t getInputLevelMeterOffset() const override
    {
        return m_inputLevelMeterOffset.load(std::memory_order_relaxed);
    }
    // The engine audio host meters the device input pairs from this offset
    // on. Audio thread: one atomic load.
    int32_t getMeteredInputPair() override { return getInputLevelMeterOffset(); }

    // getAppBaseSinks (DeviceControlHost): the application's observer list
    // of settings rounds. Its entries are IAppBaseSink pointers
    // (Base/Settings/IAppBaseSink.h): an observer adds itself with
    // addSink(static_cast<IAppBaseSink*>(observer)). Null while the
    // application keeps no list.
    // getControlCenter (DeviceControlHost): the application's audio-device
    // control centre (which yields the settings bridge and the device
    // manager); empty while there is none.
    // getSettings (DeviceControlHost): the application's settings store,
    // also what the music collection reaches through
    // Base/Database/CollectionEngine.h; null while there is none.

    // The application's current (main) collection manager, counted; null
    // while there is none or it is going.
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override { return nullptr; }
    // The group of playable and importable audio file types (the
    // application answers FileTypeTable::trackFiles()); folder imports take
    // the files of these types. Null while there is none.
    virtual const Hcy::GP::FileTypeGroup* getFileTypes() { return nullptr; }
    // Reads the collection file into the main collection behind the
    // progress dialog; true once done. Nothing (false) here.
    virtual bool loadCollection() { return false; }
    // The application's job scheduler (Base/Database/Scheduler.h), kept for
    // the whole run; null while there is none.
    virtual Scheduler* getScheduler() { return nullptr; }
    // The main window's progress indicator; null while there is none.
    virtual ProgressIndicator* getProgressIndicator() { return nullptr; }
    // Whether a track player, an audio deck or the file recorder holds the
    // main collection's entry with the id: each counts the entry it holds in
    // the process-wide LockedCountMap, by the entry's address. False while
    // there is no such map or no main collection. Any thread.
    virtual bool isEntryInUse(uint32_t entryId)
    {
        const LockedCountMap* uses = LockedCountMap::instance();
        SmartPtr<ContentCollectionMgr> main = getCollectionMgr();
        return uses && main && main->isStoredEntryCounted(entryId, *uses);
    }
    // A folder (with its sub-folders when recursive) is about to be entered
    // into the main collection; the application repairs the recordings a
    // killed run left unfinished when the folder holds its recordings
    // folder. The thread that imports.
    virtual void beforeFolderImport(const Hcy::GP::FileName& folder, bool recursive)
    {
        (void)folder, (void)recursive;
    }
    // False while the entry with the id is the file recorder's current
    // target; true while nothing records. Any thread.
    virtual bool isEntryNotRecording(uint32_t entryId)
    {
        (void)entryId;
        return true;
    }
    // A file dialog over the main window: kind 0 opens a file, 1 saves one,
    // 2 chooses a folder. `path` is where it starts (a folder dialog given
    // no existing folder, or a file dialog given nothing that exists,
    // starts empty) and, when the user confirms, the choice. The caller's
    // filters come first, then all files. The program does not quit while
    // the dialog is open. False when cancelled (or here, where no
    // application shows dialogs), `path` then as it started.
    virtual bool showFileDialog(int32_t kind, Hcy::GP::FileName& path, Hcy::GP::FileTypeGroup* filters)
    {
        (void)kind, (void)path, (void)filters;
        return false;
    }
    // Opens an existing folder in the desktop's file manager; anything but
    // a folder is refused (logged). Nothing here.
    virtual void exploreFolder(const Hcy::GP::FileName& folder) { (void)folder; }
    // The samples folder: the user's music folder, "Sorvane", "Samples".
    // Empty when the music folder is not known.
    virtual void getSampleFolder(Hcy::GP::FileName& out) const { SorvaneStartup::defaultMusicSubFolder(out, u"Samples"); }
    // The running product's settings file name from the default-settings
    // file table (DefaultSettingsFileTable.h): true with the name (no
    // folder) in `out`; false, `out` untouched, when the table lacks the
    // product.
    bool getDefaultSettingsFile(Hcy::GP::FileName& out) const;
    // The file-type switches by index: 0-8 those kept in the registry
    // ("Register.Filetype." KXL, KXM, WAV, AIF, MP3, M4A, FLAC, WMA, OGG), 9
    // one held in memory only. False for another index (and setting one does
    // nothing); false here, where no application keeps them.
    virtual bool getFileTypeFlag(int32_t index) const
    {
        (void)index;
        return false;
    }
    virtual void setFileTypeFlag(int32_t index, bool on) { (void)index, (void)on; }
    // The application's settings file read into its store (write false) or
    // written from it, for the categories of the mask; false here.
    virtual bool serializeSettings(bool write, uint32_t categoryMask)
    {
        (void)write, (void)categoryMask;
        return false;
    }
    // The settings replaced by the default settings (the settings file
    // backed up first); false when they were not applied, and here.
    virtual bool resetToDefaultSettings() { return false; }
    // The audio interface in use: a shared copy of the control centre's
    // active facade; empty while there is no control centre, no device
    // manager or no facade is active.
    std::shared_ptr<Audio::DeviceControlling::Facade> getSharedFacade();
    // Closes the controller-input gate (Base/Controls/ControllerInputGate.h):
    // controller values arriving from now on are not applied.
    virtual void blockControllerInput() { setControllerInputOpen(false); }
    // Re-opens the gate later: the application object counts 50 GUI ticks
    // first, so that controls a controller still holds settle before its
    // values apply again. Without a GUI tick to count, it opens at once.
    virtual void scheduleControllerInput() { setControllerInputOpen(true); }

private:
    std::atomic<int32_t> m_inputLevelMeterOffset{0};
};

// The folder of the running program file (from /proc/self/exe, cut after
// its last "/"), as a folder name: what the application answers to
// getProgramDirectory. Empty when the file cannot be read.
void readProgramDirectory(Hcy::GP::FileName& folder);

// Null before the application exists.
IAppBase* getAppBase();
// The application object registers itself once it is built and unregisters
// with null when it goes.
void setAppBase(IAppBase* app);

// Tells the layers below how they reach the application, for the whole run:
// the audio-interface control reaches the application itself, the audio
// settings find the device selector through its control centre, the panels' slider presets ask whether the application exists,
// the controls read the focused deck (deck 0 while there is no application),
// the collection reaches its engine's settings store, main collection
// manager, importable file types, job scheduler, the product name, the
// entries in use or being recorded, the observer list of settings rounds
// and the folder imports it puts in order first, the real-time accessors
// the audio format and the decks' mixer channels, the track analyzer makes
// its deck with the mixer's factory, and the tracks find their analysis files
// in the stripe and transients folders.
// The program calls it where it starts its libraries.
void registerApplicationHooks();

// The machine's volume list (Base/Database/VolumeList.h): made and scanned
// at start, after the base library (whose volume changes rescan it), and
// destroyed at exit. Start-up thread.
void startVolumeList();
void stopVolumeList();
