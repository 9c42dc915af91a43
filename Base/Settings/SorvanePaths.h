#pragma once
// Where the program keeps things: the user's data folder (the root) and the
// folders inside it, the factory folders installed for all users, the
// program folder and the folders the user chose for recordings and loops.
// One process-wide table of 21 folder names, filled when the application
// starts and when the root or the settings change, read by every subsystem
// that opens or writes a file. Nothing here creates a folder unless asked
// (createIfMissing and the start-up steps below).
//
// Threads: every entry is read and written under the table's lock, so any
// thread gets a consistent copy while the GUI thread changes the root.

#include "Base/Settings/IAppBaseSink.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace Hcy::GP {
class CriticalSection;
}
class CallbackSink;
class SettingsStore;

class SorvanePaths : public IAppBaseSink {
public:
    enum Index : int32_t {
        Root = 0,                      // the user's data folder
        DefaultRoot = 1,               // Documents/Halcyra/Sorvane 2.1.2
        History = 2,                   // root/History
        Recordings = 3,                // setting "Browser.Dir.Recordings"
        FactorySettings = 4,           // installation data/Factory Settings/2.1.2
        FactoryDefaultSettings = 5,    // 4/Default Settings
        FactoryLayouts = 6,            // 5/Layout
        FactoryControllerMappings = 7, // 5/Controller
        FactoryAudioSettings = 8,      // 5/Audio
        FactoryKeyboardMappings = 9,   // 5/Keyboard
        AudioAutoConfig = 10,          // 4/AutoConfig
        UserSettings = 11,             // root/Settings
        UserDefaultSettings = 12,      // 11/Default Settings
        UserKeyboardMappings = 13,     // 11/Keyboard Mappings
        FactorySounds = 14,            // installation data/Factory Sounds
        Backups = 15,                  // root/Backup
        CollectionBackups = 16,        // 15/Collection
        SettingsBackups = 17,          // 15/Settings
        Loops = 18,                    // setting "Browser.Dir.Loops"
        ProgramFolder = 19,            // as the application reports it
        Documentation = 20,            // installation data/Documentation
        EntryCount = 21
    };

    // Fixed texts of this program version. The installation data (factory
    // settings, factory sounds, the manual) lie in "<prefix>/share/sorvane",
    // <prefix> being the folder above the one that holds the program file:
    // an installed program finds them beside it whatever the prefix, and the
    // build tree is laid out the same way for the program built in it.
    static constexpr const char16_t* kVersionFolder = u"Sorvane 2.1.2";
    static constexpr const char16_t* kInstallationDataFolder = u"sorvane";
    static constexpr const char16_t* kVersionNumberFolder = u"2.1.2";

    // Becomes the process-wide instance (the last one constructed).
    SorvanePaths();
    // Leaves the application's observer list when init joined it.
    ~SorvanePaths() override;
    SorvanePaths(const SorvanePaths&) = delete;
    SorvanePaths& operator=(const SorvanePaths&) = delete;

    // The process-wide instance, or null.
    static SorvanePaths* instance();

    // A copy of the entry; an empty name for an index outside 0-20.
    Hcy::GP::FileName path(int32_t index) const;
    // Copies the entry; true when it is set (not empty).
    bool getPath(int32_t index, Hcy::GP::FileName& out) const;
    // True when the entry names an existing folder.
    bool exists(int32_t index) const;
    // When the folder does not exist: creates it with its missing parents
    // and answers whether that worked. When it exists already: false.
    bool createIfMissing(int32_t index) const;

    // Sets the initialised flag, joins the application's observer list of
    // settings rounds (`appSinks`, may be null) and builds the factory entries
    // (1, 4-10, 14, 19, 20); `programFolder` is the folder the application
    // reports for its program file (empty: entry 19 stays empty).
    // Once.
    void init(const Hcy::GP::FileName& programFolder, CallbackSink* appSinks);
    bool isInitialised() const;
    // Set entry 0 and rebuild the entries under the root (2, 11-13, 15-17).
    void setRoot(const Hcy::GP::FileName& root);
    void setRootFromText(const Hcy::GP::String& text); // taken as a folder
    void resetRoot();                                  // to the default root

    // Settings applied: entries 3 and 18 follow "Browser.Dir.Recordings" and
    // "Browser.Dir.Loops"; a key the store does not know, or holds only as
    // its empty default (not valid), leaves its entry.
    void readSettings(SettingsStore& store) override;

private:
    // Caller holds the lock.
    void buildFactoryEntries(const Hcy::GP::FileName& programFolder);
    void buildRootEntries();

    std::unique_ptr<Hcy::GP::CriticalSection> m_lock;
    std::array<Hcy::GP::FileName, EntryCount> m_entries;
    bool m_initialised = false;
    CallbackSink* m_appSinks = nullptr;
};

// The write test: creates "dummy.dummy" in the folder and deletes it, then
// creates the sub-folder "dummy" and removes it, stopping at the first
// failure. False (writable) when all four steps worked, true otherwise.
bool isFolderWriteProtected(const Hcy::GP::String& folder);

// A path text as a folder name (a trailing "/" added when missing); the
// empty text gives the empty name.
Hcy::GP::FileName folderNameFromText(const Hcy::GP::String& text);
// The folder joined with one more folder.
Hcy::GP::FileName joinFolder(const Hcy::GP::FileName& folder, const Hcy::GP::String& name);
// A folder's path text without its trailing "/" (the root stays "/").
Hcy::GP::String folderText(const Hcy::GP::FileName& folder);

// ---- what the application does with the table at start, in order --------
namespace SorvaneStartup {

// Shows a message to the user (the application's message box).
using ShowMessage = std::function<void(const Hcy::GP::String& message)>;

// The registry value (per user, then machine-wide) that names the root.
constexpr const char* kRootDirectoryValue = "RootDirectory";

// Step 2: the root from "RootDirectory", else the default root.
void applyRootFromRegistry(SorvanePaths& paths);
// Step 3: checks the root and makes the user settings and history folders in
// it. A chosen root that is write-protected, cannot be created or cannot
// hold those folders shows "IDS_MSG_ERR_INIT_ROOT_DIR_PROTECTED" and falls
// back to the default root; a default root that neither exists nor can be
// created, or cannot hold them, shows "IDS_MSG_ERR_INIT_NO_ROOT_DIR" and
// answers false (give up starting). Each message ends with the system's
// cause of the step that failed ("No space left on device").
bool checkRoot(SorvanePaths& paths, const ShowMessage& show);
// Step 4: opens the log "Sorvane.log" in the root (unless it is open); when
// it cannot be opened shows "IDS_MSG_ERR_INIT_LOGFILE" with the log's path
// and the system's cause after the table's text, and answers false (give up
// starting). Then creates the user settings and
// history folders when missing (a failure is logged), fills empty
// browser-folder settings with their defaults (music folder/Sorvane/
// Recordings and .../Samples), creates both folders and stores their texts
// back.
bool prepareUserFolders(SorvanePaths& paths, SettingsStore& store, const ShowMessage& show);
// The log part of step 4 alone: opens "Sorvane.log" in the root unless a log
// is open; IDS_MSG_ERR_INIT_LOGFILE (with the cause) and false when it
// cannot be opened.
bool openLogFile(SorvanePaths& paths, const ShowMessage& show);
// The user settings and history folders, each made when missing; a failure
// is logged ("could not create user settings directory", "could not create
// history directory", with the system's cause). False when either is still
// missing; then `error`, when given, holds the system's cause of the first
// failure (an errno value, 0 for none).
bool makeUserFolders(SorvanePaths& paths, int* error = nullptr);
// The music folder/Sorvane/<leaf> as a folder name; empty when the music
// folder is not known.
void defaultMusicSubFolder(Hcy::GP::FileName& out, const char16_t* leaf);
// A browser-folder setting (`key`, a folder text): an empty one becomes the
// music folder/Sorvane/<leaf> (defaultMusicSubFolder); the folder is made with its parents when
// missing and the text stored back (marked valid).
void prepareBrowserFolder(SettingsStore& store, const char* key, const char16_t* leaf);
// Steps 1 to 4 in order: init (with the application's program folder and
// observer list), root from the registry, check, folders. False when
// starting must be given up.
bool run(SorvanePaths& paths, const Hcy::GP::FileName& programFolder, CallbackSink* appSinks, SettingsStore& store,
         const ShowMessage& show);
// When the application stores its registry values: applies the root the
// user chose (when given), then writes entry 0 to the per-user value.
bool storeRootDirectory(SorvanePaths& paths, const Hcy::GP::FileName* chosenRoot);
// The text of a string-table message with "%s" replaced by `argument`.
Hcy::GP::String formatMessage(const char* id, const Hcy::GP::String& argument);
// The same with the system's cause of the failure it tells of (`error`, an
// errno value) on a line after the table's text (withSystemCause); the
// table's text alone for 0.
Hcy::GP::String formatMessage(const char* id, const Hcy::GP::String& argument, int error);

} // namespace SorvaneStartup
