/*
 * Builds the path of each mix-recording file from the prefix, the folder and the base name of the
 * current recording, all kept under one lock. Setters only replace the prefix or folder; nameFile
 * reads them when called, so a new folder applies from the next cut, while a new prefix waits for
 * the next index 0. Index 0 must come before the cuts, which extend the base name it stores.
 */
#include "Base/App/RecordingFileNaming.h"

#include <cstdio>
#include <ctime>

#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/FileNameCheck.h"

RecordingFileNaming::RecordingFileNaming(const AudioFileRecorder& recorder, Clock clock)
    : m_recorder(recorder), m_clock(clock ? std::move(clock) : Clock(&systemLocalTime))
{
}

void RecordingFileNaming::readSettings(const SettingsStore& store)
{
    SettingValue value;
    if (store.getValue("Recording.Prefix", value)) setPrefix(value.text());
    if (store.getValue("Browser.Dir.Recordings", value)) setFolder(folderNameFromText(value.text()));
}

void RecordingFileNaming::setPrefix(const Hcy::GP::String& prefix)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_prefix = prefix;
}

void RecordingFileNaming::setFolder(const Hcy::GP::FileName& folder)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_folder = folder;
}

Hcy::GP::String RecordingFileNaming::prefix() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_prefix;
}

Hcy::GP::FileName RecordingFileNaming::folder() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return folderLocked();
}

// The caller holds m_lock, which is not recursive. The fallback is looked up on each call, so it
// follows the folder table.
Hcy::GP::FileName RecordingFileNaming::folderLocked() const
{
    if (!m_folder.isEmpty()) return m_folder;
    SorvanePaths* paths = SorvanePaths::instance();
    return paths ? paths->path(SorvanePaths::Recordings) : Hcy::GP::FileName();
}

void RecordingFileNaming::nameFile(Hcy::GP::FileName& name, int32_t fileIndex)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Hcy::GP::String file;
    if (fileIndex <= 0) {
        m_baseName = baseName(m_prefix, m_clock());
        file = m_baseName;
    } else {
        // The recorder is asked with m_lock held, so getRecordedTime must not call back into this
        // object.
        file = m_baseName + cutSuffix(m_recorder.getRecordedTime(false));
    }
    const Hcy::GP::FileName folder = folderLocked();
    if (folder.isEmpty()) {
        // By now an index 0 call has already stored its new base name, even though no path is
        // given.
        name.clear();
        return;
    }
    name.assign(folder.fullPath() + file + u"." + kExtension);
}

Hcy::GP::String RecordingFileNaming::baseName(const Hcy::GP::String& prefix, const LocalTime& time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04i-%02i-%02i_%ih%02im%02i", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    // The byte limit covers the prefix alone, so a long one never cuts into the time.
    return fileNameComponent(prefix, kMaxPrefixBytes) +
           Hcy::GP::String(text, text + std::char_traits<char>::length(text));
}

Hcy::GP::String RecordingFileNaming::cutSuffix(uint64_t seconds)
{
    char text[64];
    // 3723 seconds give "_01h02m03"; hours do not wrap at 24, so 90000 give "_25h00m00".
    std::snprintf(text, sizeof text, "_%02ih%02im%02i", int(seconds / 3600), int(seconds / 60 % 60),
                  int(seconds % 60));
    return Hcy::GP::String(text, text + std::char_traits<char>::length(text));
}

RecordingFileNaming::LocalTime RecordingFileNaming::systemLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}
