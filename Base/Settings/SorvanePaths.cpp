#include "Base/Settings/SorvanePaths.h"

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Registry.h"
#include "libs/gp/SystemInfo.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <fcntl.h>
#include <unistd.h>

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

std::atomic<SorvanePaths*> g_instance{nullptr};

constexpr const char* kRecordingsKey = "Browser.Dir.Recordings";
constexpr const char* kLoopsKey = "Browser.Dir.Loops";

bool validIndex(int32_t index)
{
    return index >= 0 && index < SorvanePaths::EntryCount;
}

// Creates the (empty) test file. The generic file type lets the file-system
// layer create it; should the type table not be set up yet, the file is made
// directly so that the test still tells writable from protected.
bool createTestFile(FileName& file)
{
    if (Hcy::GP::FileType* generic = Hcy::GP::FileType::orDefault(nullptr)) {
        file.setFileType(generic);
        return Hcy::GP::createEmptyFileIfMissing(file);
    }
    const std::string path = Hcy::GP::pathToNative(file.fullPath());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

// ---- path helpers --------------------------------------------------------------

FileName folderNameFromText(const String& text)
{
    if (text.empty()) return FileName();
    String folder = text;
    if (folder.back() != u'/') folder.push_back(u'/');
    return FileName(folder);
}

FileName joinFolder(const FileName& folder, const String& name)
{
    if (folder.isEmpty()) return FileName();
    String text = folder.fullPath();
    if (text.empty() || text.back() != u'/') text.push_back(u'/');
    text += name;
    return folderNameFromText(text);
}

String folderText(const FileName& folder)
{
    String text = folder.fullPath();
    while (text.size() > 1 && text.back() == u'/') text.pop_back();
    return text;
}

// ---- the table -------------------------------------------------------------------

SorvanePaths::SorvanePaths() : m_lock(std::make_unique<Hcy::GP::CriticalSection>())
{
    g_instance.store(this, std::memory_order_release);
}

SorvanePaths::~SorvanePaths()
{
    if (m_appSinks) m_appSinks->removeSink(static_cast<IAppBaseSink*>(this));
    SorvanePaths* self = this;
    g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

SorvanePaths* SorvanePaths::instance()
{
    return g_instance.load(std::memory_order_acquire);
}

FileName SorvanePaths::path(int32_t index) const
{
    if (!validIndex(index)) return FileName();
    CriticalSectionGuard guard(*m_lock);
    return m_entries[size_t(index)];
}

bool SorvanePaths::getPath(int32_t index, FileName& out) const
{
    if (!validIndex(index)) {
        out.clear();
        return false;
    }
    CriticalSectionGuard guard(*m_lock);
    out = m_entries[size_t(index)];
    return out.kind() != FileName::Empty;
}

bool SorvanePaths::exists(int32_t index) const
{
    FileName folder;
    if (!getPath(index, folder)) return false;
    return Hcy::GP::directoryExists(folder);
}

bool SorvanePaths::createIfMissing(int32_t index) const
{
    FileName folder;
    if (!getPath(index, folder)) return false;
    if (Hcy::GP::directoryExists(folder)) return false;
    return Hcy::GP::createDirectoryPath(folder, true);
}

void SorvanePaths::init(const FileName& programFolder, CallbackSink* appSinks)
{
    CriticalSectionGuard guard(*m_lock);
    if (m_initialised) return;
    m_initialised = true;
    if (appSinks) {
        appSinks->addSink(static_cast<IAppBaseSink*>(this));
        m_appSinks = appSinks;
    }
    buildFactoryEntries(programFolder);
}

bool SorvanePaths::isInitialised() const
{
    CriticalSectionGuard guard(*m_lock);
    return m_initialised;
}

void SorvanePaths::buildFactoryEntries(const FileName& programFolder)
{
    FileName documents;
    if (Hcy::GP::getDocumentsFolder(documents, true, kVersionFolder)) m_entries[DefaultRoot] = documents;

    FileName data;
    if (Hcy::GP::getCommonAppDataFolder(data, false, kInstallationDataFolder)) {
        const FileName factory = joinFolder(joinFolder(data, u"Factory Settings"), kVersionNumberFolder);
        m_entries[FactorySettings] = factory;
        m_entries[FactoryDefaultSettings] = joinFolder(factory, u"Default Settings");
        m_entries[FactoryLayouts] = joinFolder(m_entries[FactoryDefaultSettings], u"Layout");
        m_entries[FactoryControllerMappings] = joinFolder(m_entries[FactoryDefaultSettings], u"Controller");
        m_entries[FactoryAudioSettings] = joinFolder(m_entries[FactoryDefaultSettings], u"Audio");
        m_entries[FactoryKeyboardMappings] = joinFolder(m_entries[FactoryDefaultSettings], u"Keyboard");
        m_entries[AudioAutoConfig] = joinFolder(factory, u"AutoConfig");
        m_entries[FactorySounds] = joinFolder(data, u"Factory Sounds");
        m_entries[Documentation] = joinFolder(data, u"Documentation");
    }

    FileName program = programFolder;
    if (!program.isEmpty()) {
        // The application may report the folder as a plain path text.
        if (program.kind() != FileName::Folder) program = folderNameFromText(program.fullPath());
        m_entries[ProgramFolder] = program;
    }
}

void SorvanePaths::buildRootEntries()
{
    const FileName& root = m_entries[Root];
    if (root.isEmpty()) return;
    m_entries[History] = joinFolder(root, u"History");
    m_entries[UserSettings] = joinFolder(root, u"Settings");
    m_entries[UserDefaultSettings] = joinFolder(m_entries[UserSettings], u"Default Settings");
    m_entries[UserKeyboardMappings] = joinFolder(m_entries[UserSettings], u"Keyboard Mappings");
    m_entries[Backups] = joinFolder(root, u"Backup");
    m_entries[CollectionBackups] = joinFolder(m_entries[Backups], u"Collection");
    m_entries[SettingsBackups] = joinFolder(m_entries[Backups], u"Settings");
}

void SorvanePaths::setRoot(const FileName& root)
{
    // A root named as a file ("/data/Sorvane") still means that folder.
    FileName folder = root.kind() == FileName::File ? folderNameFromText(root.fullPath()) : root;
    CriticalSectionGuard guard(*m_lock);
    m_entries[Root] = folder;
    buildRootEntries();
}

void SorvanePaths::setRootFromText(const String& text)
{
    setRoot(folderNameFromText(text));
}

void SorvanePaths::resetRoot()
{
    CriticalSectionGuard guard(*m_lock);
    m_entries[Root] = m_entries[DefaultRoot];
    buildRootEntries();
}

void SorvanePaths::readSettings(SettingsStore& store)
{
    SettingValue recordings;
    SettingValue loops;
    // A folder the store names, or a value it holds valid: a store of the
    // changed keys alone holds every other folder as its empty default,
    // which must not empty the table's entry.
    const auto taken = [&store](const char* key, SettingValue& value) {
        return store.getValue(key, value) && (value.isValid() || !value.text().empty());
    };
    const bool haveRecordings = taken(kRecordingsKey, recordings);
    const bool haveLoops = taken(kLoopsKey, loops);
    CriticalSectionGuard guard(*m_lock);
    if (haveRecordings) m_entries[Recordings] = folderNameFromText(recordings.text());
    if (haveLoops) m_entries[Loops] = folderNameFromText(loops.text());
}

// ---- the write test ------------------------------------------------------------

bool isFolderWriteProtected(const String& folder)
{
    const FileName dir = folderNameFromText(folder);
    if (dir.isEmpty()) return true;

    // The test only ever deletes what it made itself: a "dummy.dummy" or a
    // "dummy" that the user keeps there is left alone and the test is made
    // with a fresh name beside it.
    FileName file(dir.fullPath() + u"dummy.dummy");
    if (Hcy::GP::fileExists(file) || Hcy::GP::directoryExists(joinFolder(dir, u"dummy.dummy"))) {
        if (!Hcy::GP::createTempFile(dir, u"dummy.dummy", file)) return true;
    } else if (!createTestFile(file)) {
        return true;
    }
    if (!Hcy::GP::deleteFile(file)) return true;

    FileName sub = joinFolder(dir, u"dummy");
    for (int n = 1; n < 100 && (Hcy::GP::directoryExists(sub) || Hcy::GP::fileExists(FileName(folderText(sub)))); ++n)
        sub = joinFolder(dir, u"dummy" + Hcy::GP::W(std::to_string(n)));
    if (!Hcy::GP::createDirectory(sub)) return true;
    if (!Hcy::GP::removeDirectory(sub)) return true;
    return false;
}

// ---- start-up ----------------------------------------------------------------------

namespace SorvaneStartup {

String formatMessage(const char* id, const String& argument)
{
    String text = StringTable::lookup(id);
    const size_t at = text.find(u"%s");
    if (at != String::npos) text.replace(at, 2, argument);
    return text;
}

String formatMessage(const char* id, const String& argument, int error)
{
    return withSystemCause(formatMessage(id, argument), error);
}

void applyRootFromRegistry(SorvanePaths& paths)
{
    String text;
    Hcy::GP::Registry::readString(kRootDirectoryValue, String(), text, 2);
    if (text.empty()) text = folderText(paths.path(SorvanePaths::DefaultRoot));
    paths.setRootFromText(text);
}

// The user settings folder and the history folder, each made alone when
// missing (the root exists by now, so no parent is missing). False when
// either is still missing: a root that cannot hold them is no usable root.
bool makeUserFolders(SorvanePaths& paths, int* error)
{
    bool ready = true;
    const auto make = [&](int32_t index, const char* what) {
        if (paths.exists(index)) return;
        errno = 0;
        if (Hcy::GP::createDirectory(paths.path(index))) return;
        const int cause = errno;
        writeLog(kLogWarning, std::string("could not create ") + what + " directory" +
                                  (cause ? std::string(": ") + Hcy::GP::toUtf8(systemCause(cause)) : std::string()));
        if (ready && error) *error = cause;
        ready = false;
    };
    make(SorvanePaths::UserSettings, "user settings");
    make(SorvanePaths::History, "history");
    return ready;
}

bool checkRoot(SorvanePaths& paths, const ShowMessage& show)
{
    const FileName root = paths.path(SorvanePaths::Root);
    const FileName defaultRoot = paths.path(SorvanePaths::DefaultRoot);

    // The default root is not write-tested; only a root the user chose is.
    // Either must be able to hold the user's folders, or the user is told
    // now rather than finding settings and history missing later.
    // Each message says the system's cause of the step that failed (a full
    // disk is no write protection).
    int cause = 0;
    if (!root.isEmpty() && !root.equals(defaultRoot)) {
        errno = 0;
        const bool usable = paths.exists(SorvanePaths::Root) ? !isFolderWriteProtected(root.fullPath())
                                                             : paths.createIfMissing(SorvanePaths::Root);
        if (!usable) cause = errno;
        if (usable && makeUserFolders(paths, &cause)) return true;
        if (show) show(formatMessage("IDS_MSG_ERR_INIT_ROOT_DIR_PROTECTED", folderText(root), cause));
        paths.resetRoot();
    }

    cause = 0;
    errno = 0;
    const bool made = paths.exists(SorvanePaths::Root) || paths.createIfMissing(SorvanePaths::Root);
    if (!made) cause = errno;
    if (made && makeUserFolders(paths, &cause)) return true;
    if (show) show(formatMessage("IDS_MSG_ERR_INIT_NO_ROOT_DIR", folderText(defaultRoot), cause));
    return false;
}

// Fills an empty browser-folder setting with music folder/Sorvane/<leaf>,
// creates the folder with its parents and stores its text back.
void defaultMusicSubFolder(FileName& out, const char16_t* leaf)
{
    FileName music;
    if (!Hcy::GP::getMyMusicFolder(music)) {
        out = FileName();
        return;
    }
    out = joinFolder(joinFolder(music, u"Sorvane"), leaf);
}

void prepareBrowserFolder(SettingsStore& store, const char* key, const char16_t* leaf)
{
    SettingValue value;
    if (!store.getValue(key, value)) return;
    String text = value.text();
    if (text.empty()) {
        FileName folder;
        defaultMusicSubFolder(folder, leaf);
        if (folder.isEmpty()) return;
        text = folderText(folder);
    }
    const FileName folder = folderNameFromText(text);
    if (!Hcy::GP::directoryExists(folder) && !Hcy::GP::createDirectoryPath(folder, true))
        writeLog(kLogWarning, "could not create " + Hcy::GP::toUtf8(folderText(folder)));
    store.setValue(key, SettingValue(folderText(folder)), true);
}

bool openLogFile(SorvanePaths& paths, const ShowMessage& show)
{
    if (!isLogOpen()) {
        // Without its log the program does not start: every later failure
        // would go unrecorded.
        const FileName logFile(paths.path(SorvanePaths::Root).fullPath() + u"Sorvane.log");
        int cause = 0;
        if (paths.path(SorvanePaths::Root).isEmpty() || !openLog(logFile, &cause)) {
            // The table's words, then the system's cause: "propably write
            // protected" is what the text says, "No space left on device"
            // what the system says of a full disk.
            if (show) show(formatMessage("IDS_MSG_ERR_INIT_LOGFILE", logFile.fullPath(), cause));
            return false;
        }
    }
    return true;
}

bool prepareUserFolders(SorvanePaths& paths, SettingsStore& store, const ShowMessage& show)
{
    if (!openLogFile(paths, show)) return false;
    makeUserFolders(paths);
    prepareBrowserFolder(store, kRecordingsKey, u"Recordings");
    prepareBrowserFolder(store, kLoopsKey, u"Samples");
    return true;
}

bool run(SorvanePaths& paths, const FileName& programFolder, CallbackSink* appSinks, SettingsStore& store,
         const ShowMessage& show)
{
    paths.init(programFolder, appSinks);
    applyRootFromRegistry(paths);
    return checkRoot(paths, show) && prepareUserFolders(paths, store, show);
}

bool storeRootDirectory(SorvanePaths& paths, const FileName* chosenRoot)
{
    if (chosenRoot && !chosenRoot->isEmpty()) paths.setRoot(*chosenRoot);
    return Hcy::GP::Registry::writeString(kRootDirectoryValue, folderText(paths.path(SorvanePaths::Root)), 0);
}

} // namespace SorvaneStartup
