#pragma once
// The stripe store: one stripe file per track in the stripes folder
// ("Stripes" in the program's data folder), found by the track's 256-byte
// audio id (AnalysisFilePath.h). StripeData::writeFile and ::readFile write
// and read a file; these free operations set the folder up, test, delete and
// import files, and keep the stripe listeners that are told when a file was
// written.
//
// Threads: the folder is set at start-up (initStripeFolder) and read by any
// thread afterwards; files are written on the analysis thread and read on
// loading and GUI threads without a lock of the store (a file is complete
// before the listeners are told). Never on the audio thread.

#include <atomic>
#include <cstdint>

class ByteKey256;
class ProgressIndicator;
namespace Hcy::GP {
class FileName;
}

// Told when the stripe file of an audio id was just written. Decks register
// one each for their lifetime and reload their stripe when the id is their
// track's. Runs on the writing thread, under the listeners' lock: add or
// remove listeners from inside only through the list's queued requests
// (addStripeListener / removeStripeListener do that).
class StripeManagerSink {
public:
    virtual void stripeChanged(const ByteKey256& audioId) = 0;

protected:
    ~StripeManagerSink() = default;
};

namespace StripeStore {

// Builds the stripes folder from the data folder ("<root>/Stripes/"), keeps
// it for all later calls and creates it (last level only) when missing;
// creates the listeners' lock. False when the folder still does not exist
// (start-up gives up with IDS_MSG_ERR_INIT_RESOLVE_STRIPEDIR).
bool initStripeFolder(const Hcy::GP::FileName& root);
// Destroys the listeners' lock at exit: later writes tell no listener.
void releaseStripeListenerLock();
// The stripes folder kept by initStripeFolder (empty before).
Hcy::GP::FileName stripesFolder();

// The stripe file of the id. With createFolders the stripes folder and the
// sub-folder are created when missing (false when one cannot be); without
// it nothing is checked on disk. False before initStripeFolder.
bool stripeFilePath(const ByteKey256& audioId, Hcy::GP::FileName& out, bool createFolders);
// The stripe file of the id exists; with checkKind it must also open for
// reading and start with the kind byte 5. False for the all-zero id.
bool stripeFileExists(const ByteKey256& audioId, bool checkKind);
// True when the file existed and was deleted.
bool deleteStripeFile(const ByteKey256& audioId);

// Copies every file below `sourceFolder` (all levels) into the stripes
// folder at the same relative place, never replacing an existing file, until
// done or `cancel` is set. Each file sets the status text "Copying <last
// folder>/<name>" and advances `progress` by one step. False when a
// destination folder could not be created (the copy goes on with the next
// file); failed copies are not reported. Runs on a progress dialog's worker
// thread.
bool importStripes(ProgressIndicator& progress, const std::atomic<bool>& cancel, const Hcy::GP::FileName& sourceFolder);

// The process-wide listener list (for the process's whole life). Any
// thread, also from inside stripeChanged; removal returns once the listener
// is not being called and never will be again.
void addStripeListener(StripeManagerSink* listener);
void removeStripeListener(StripeManagerSink* listener);
// Tells every listener, in list order, that the file of the id was written
// (what StripeData::writeFile does after writing).
void notifyStripeChanged(const ByteKey256& audioId);

} // namespace StripeStore
