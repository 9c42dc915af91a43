#include "Base/Utils/Stripe/StripeFiles.h"

#include <memory>
#include <mutex>

#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/ProgressIndicator.h"
#include "Base/Utils/Stripe/AnalysisFilePath.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/DirectoryIterator.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

// The folder and the listeners' lock, set at start-up and released at exit.
// Callers copy them out under the mutex, so a thread that reads the folder
// while start-up sets it gets one or the other, never a torn name.
struct StoreState {
    std::mutex mutex;
    FileName folder;
    std::shared_ptr<Hcy::GP::CriticalSection> listenerLock;
};

StoreState& state()
{
    static StoreState s;
    return s;
}

// The listener list lives as long as the process: decks remove themselves
// from it in their destructors, which may run after the exit steps.
CallbackSink& listeners()
{
    static CallbackSink* list = new CallbackSink(false);
    return *list;
}

FileName currentFolder()
{
    StoreState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.folder;
}

} // namespace

namespace StripeStore {

bool initStripeFolder(const FileName& root)
{
    const FileName folder = analysisFolder(root, u"Stripes");
    {
        StoreState& s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        if (!s.listenerLock) s.listenerLock = std::make_shared<Hcy::GP::CriticalSection>();
        s.folder = folder;
    }
    if (folder.isEmpty()) return false;
    if (!Hcy::GP::directoryExists(folder)) Hcy::GP::createDirectory(folder);
    return Hcy::GP::directoryExists(folder);
}

void releaseStripeListenerLock()
{
    StoreState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // A notification still running keeps its own reference to the lock.
    s.listenerLock.reset();
}

FileName stripesFolder() { return currentFolder(); }

bool stripeFilePath(const ByteKey256& audioId, FileName& out, bool createFolders)
{
    return analysisFilePath(currentFolder(), audioId, out, createFolders);
}

bool stripeFileExists(const ByteKey256& audioId, bool checkKind)
{
    if (audioId.isNull()) return false;
    FileName path;
    if (!stripeFilePath(audioId, path, false) || !Hcy::GP::fileExists(path)) return false;
    if (!checkKind) return true;
    Hcy::GP::FileStream stream;
    if (!stream.open(path, 1)) return false;
    const uint8_t kind = uint8_t(stream.readInt8());
    return stream.file().isGood() && kind == StripeData::kFileKind;
}

bool deleteStripeFile(const ByteKey256& audioId)
{
    if (audioId.isNull()) return false;
    FileName path;
    return stripeFilePath(audioId, path, false) && Hcy::GP::fileExists(path) && Hcy::GP::deleteFile(path);
}

bool importStripes(ProgressIndicator& progress, const std::atomic<bool>& cancel, const FileName& sourceFolder)
{
    const FileName destinationRoot = currentFolder();
    if (destinationRoot.isEmpty()) return false;
    String sourceText = sourceFolder.fullPath();
    if (sourceText.empty() || sourceText.back() != u'/') sourceText += u'/';
    String destinationText = destinationRoot.fullPath();
    if (destinationText.empty() || destinationText.back() != u'/') destinationText += u'/';

    bool allFolders = true;
    int32_t step = 0;
    Hcy::GP::DirectoryIterator walk(nullptr, FileName(sourceText), Hcy::GP::DirectoryIterator::Recursive);
    FileName entry;
    while (!cancel.load(std::memory_order_acquire) && walk.next(entry)) {
        if (entry.kind() != FileName::File) continue;
        const String& path = entry.fullPath();
        // The entry's last folder and its name: from the second-to-last "/".
        size_t cut = path.rfind(u'/');
        if (cut != String::npos && cut > 0) cut = path.rfind(u'/', cut - 1);
        progress.setText(String(u"Copying ") + (cut == String::npos ? String(path) : String(path.substr(cut))));
        progress.setPosition(++step);
        if (path.compare(0, sourceText.size(), sourceText) != 0) continue;
        const FileName destination(destinationText + path.substr(sourceText.size()));
        const FileName destinationFolder(destination, 2);
        if (!Hcy::GP::directoryExists(destinationFolder) && !Hcy::GP::createDirectory(destinationFolder)) {
            allFolders = false;
            continue;
        }
        // An existing stripe file is never replaced by an imported one.
        Hcy::GP::copyFile(entry, destination, true);
    }
    return allFolders;
}

void addStripeListener(StripeManagerSink* listener) { listeners().addSink(listener); }

void removeStripeListener(StripeManagerSink* listener) { listeners().removeSink(listener); }

void notifyStripeChanged(const ByteKey256& audioId)
{
    std::shared_ptr<Hcy::GP::CriticalSection> lock;
    {
        StoreState& s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        lock = s.listenerLock;
    }
    // Without the lock (before start-up made it or after exit released it)
    // nobody is told: the decks that listen live between the two.
    if (!lock) return;
    Hcy::GP::CriticalSectionGuard guard(*lock);
    listeners().notify([&](void* sink) { static_cast<StripeManagerSink*>(sink)->stripeChanged(audioId); });
}

} // namespace StripeStore
