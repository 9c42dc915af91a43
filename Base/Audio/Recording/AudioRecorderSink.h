#pragma once
// A listener of the mix recorder (AudioFileRecorder). Every operation does
// nothing unless a listener overrides it. The application is the listener
// that names the files; its other notices are for views and controls.
//
// Threads: the thread that starts, cuts or stops (the GUI thread), or the
// recorder thread when it cuts a file at the split size or stops a recording
// whose file cannot be written. Listeners are called with the recorder's
// control lock held: they may read the recorder's counters, never start,
// cut or stop it.

#include <cstdint>

namespace Hcy::GP {
class FileName;
}
class ContentEntryTrack;

class AudioRecorderSink {
public:
    virtual ~AudioRecorderSink() = default;
    // Fills `name` with the file to write next: file index 0 starts a new
    // recording, every cut adds 1. A name already taken is not written over:
    // the recorder numbers it (AudioFileRecorder.h).
    virtual void nameFile(Hcy::GP::FileName& name, int32_t fileIndex) { (void)name, (void)fileIndex; }
    // A recording started; its first file's collection entry (null when none
    // could be made).
    virtual void recordingStarted(ContentEntryTrack* entry) { (void)entry; }
    // A recording ended, by the user or because its file could not be
    // written; the current file's entry.
    virtual void recordingStopped(ContentEntryTrack* entry) { (void)entry; }
    // A file of the recording was entered into the collection.
    virtual void entryCreated(ContentEntryTrack* entry) { (void)entry; }
};
