#pragma once
// How the application names the mix recorder's files (its AudioRecorderSink):
// a new recording is named from the prefix and the local time it starts,
// "Recording_2026-12-15_9h05m07.wav" (the hour not zero-filled); each cut
// adds the time recorded so far, "_01h02m03", to that recording's base name.
// The files go into the recordings folder. Such names repeat (two starts in
// one second, the hour the clock is set back): the recorder then numbers
// the file rather than write over the one there ("..._9h05m07 (2).wav").
//
// The prefix is "Recording_" until settings are applied, then
// "Recording.Prefix"; the folder is "Browser.Dir.Recordings" (the folder
// table's recordings entry while the setting is empty).
//
// Threads: readSettings on the thread applying settings, nameFile on the
// recorder's calling thread (GUI or recorder thread); both under the
// object's lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Base/Audio/Recording/AudioRecorderSink.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

class AudioFileRecorder;
class SettingsStore;

class RecordingFileNaming : public AudioRecorderSink {
public:
    static constexpr const char16_t* kDefaultPrefix = u"Recording_";
    static constexpr const char16_t* kExtension = u"wav";
    // The prefix in a name, in bytes: with the time, a cut's time, a number
    // and the extension the name stays well within the 255 bytes a file
    // name may have.
    static constexpr size_t kMaxPrefixBytes = 160;

    struct LocalTime {
        int32_t year = 1970;
        int32_t month = 1;
        int32_t day = 1;
        int32_t hour = 0;
        int32_t minute = 0;
        int32_t second = 0;
    };
    // The local time now; tests hand in their own.
    using Clock = std::function<LocalTime()>;

    // `recorder` gives the recorded time of a cut. An empty clock reads the
    // system's local time.
    explicit RecordingFileNaming(const AudioFileRecorder& recorder, Clock clock = {});

    // "Recording.Prefix" and "Browser.Dir.Recordings"; a key the store does
    // not know leaves its value.
    void readSettings(const SettingsStore& store);
    void setPrefix(const Hcy::GP::String& prefix);
    void setFolder(const Hcy::GP::FileName& folder);
    Hcy::GP::String prefix() const;
    // The folder the files go into: the one set, else the folder table's
    // recordings folder; empty when neither is known.
    Hcy::GP::FileName folder() const;

    // Index 0: a new base name from the prefix and the local time; above 0:
    // the stored base name and the recorded time so far.
    void nameFile(Hcy::GP::FileName& name, int32_t fileIndex) override;

    // "%04i-%02i-%02i_%ih%02im%02i" after the prefix. The prefix is a
    // setting, and settings files made by others bring it in: it is taken as
    // one file name component (fileNameComponent, kMaxPrefixBytes), so no
    // "/" or ".." in it leads out of the recordings folder.
    static Hcy::GP::String baseName(const Hcy::GP::String& prefix, const LocalTime& time);
    // "_%02ih%02im%02i" of the seconds.
    static Hcy::GP::String cutSuffix(uint64_t seconds);
    static LocalTime systemLocalTime();

private:
    Hcy::GP::FileName folderLocked() const;

    const AudioFileRecorder& m_recorder;
    Clock m_clock;
    mutable std::mutex m_lock;
    Hcy::GP::String m_prefix{kDefaultPrefix};
    Hcy::GP::FileName m_folder;
    Hcy::GP::String m_baseName;
};
