/*
 * Maps the top levels of a KXL document to the collection and back, each node class serving both
 * directions. On reading, the root takes the file's version first and then hands out a new node
 * per top-level element, passing the manager and version down so that tracks and folders land
 * directly in the collection. On writing, the root walks the same sections with nodes on the
 * stack. Track elements are the bulk of a save, so helper threads may format them in chunks while
 * the calling thread alone writes the output and reports progress.
 */
#include "Base/Database/KxlSax.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/KxlLegacyElements.h"
#include "Base/Database/KxlNames.h"
#include "Base/Database/KxlPlaylistElements.h"
#include "Base/Database/KxlTrackElements.h"
#include "Base/Database/KxlValueForms.h"
#include "libs/xml/SaxWriter.h"
#include "libs/xml/XmlDocument.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

// Built on the first call and shared afterwards. The language makes that first construction
// thread-safe, which matters because the helper threads of a save look names up here too. The
// nodeName methods return references into this object, so it has to live as long as the program
// uses nodes.
const KxlNames& kxlNames()
{
    static const KxlNames names;
    return names;
}

namespace KxlSax {

namespace {

// A null manager gives a null collection, so callers test the one result instead of both pointers.
SmartPtr<ContentCollection> collectionOf(const SmartPtr<ContentCollectionMgr>& manager)
{
    return manager ? manager->getCollection() : nullptr;
}

} // namespace

// ---- KXL ----------------------------------------------------------------------------

KxlRootNode::KxlRootNode(const SmartPtr<ContentCollectionMgr>& manager, const FileName& file, int32_t version,
                         bool readContext)
    : m_manager(manager), m_file(file), m_version(version), m_readContext(readContext)
{
}

const String& KxlRootNode::nodeName() const { return kxlNames().kxl; }

// Must run before childNode, which copies m_version into the readers that choose their rules by
// it.
void KxlRootNode::readAttributes(SaxNodeAttributes& attributes)
{
    XmlValue value;
    if (!attributes.getAttribute(kxlNames().version, value)) throw std::runtime_error("missing kxl version");
    m_version = value.toInt();
    // Kept before the refusal: the caller tells a future version from a
    // damaged file by it.
    if (m_version > kCurrentVersion) throw std::runtime_error("unsupported version");
}

// The root keeps no pointer to the nodes it returns. Each is allocated for one element and deletes
// itself when that element ends, so one instance must not be returned twice.
SaxNodeRead* KxlRootNode::childNode(const char16_t* name)
{
    const KxlNames& n = kxlNames();
    if (n.head == name) return new HeadNode(String(), String());
    if (n.musicFolders == name) return new MusicFoldersWrapper(collectionOf(m_manager));
    if (n.collection == name) return new ContentListWrapper(m_manager, m_file, m_version, m_readContext);
    if (n.playlists == name)
        return new PlayListsWrapper(m_manager, m_manager ? &m_manager->getRootNode() : nullptr, m_version);
    if (n.playlist == name) return new V9PlayListWrapper(m_manager, m_file, m_version, m_readContext);
    return nullptr;
}

void KxlRootNode::writeAttributes(SaxNodeAttributes& attributes)
{
    XmlValue value;
    value.setInt(m_version);
    attributes.setAttribute(kxlNames().version, value);
}

// HEAD is written even without a manager; the other sections need one. The nodes live on the
// stack, which is fine because writing does not call endElement on them here; that call would
// delete them.
void KxlRootNode::writeChildren(SaxWriter& writer)
{
    HeadNode head(kCompany, collectionProductName());
    writer.writeNode(&head);
    if (!m_manager) return;
    MusicFoldersWrapper folders(m_manager->getCollection());
    writer.writeNode(&folders);
    ContentListWrapper collection(m_manager, m_file, m_version, false);
    writer.writeNode(&collection);
    PlayListsWrapper playlists(m_manager, &m_manager->getRootNode(), m_version);
    writer.writeNode(&playlists);
}

// ---- HEAD -----------------------------------------------------------------------------

HeadNode::HeadNode(const String& company, const String& program) : m_company(company), m_program(program) {}

const String& HeadNode::nodeName() const { return kxlNames().head; }

void HeadNode::writeAttributes(SaxNodeAttributes& attributes)
{
    attributes.setAttribute(kxlNames().company, m_company);
    attributes.setAttribute(kxlNames().program, m_program);
}

// ---- MUSICFOLDERS ---------------------------------------------------------------------

MusicFoldersWrapper::MusicFoldersWrapper(const SmartPtr<ContentCollection>& collection) : m_collection(collection) {}

const String& MusicFoldersWrapper::nodeName() const { return kxlNames().musicFolders; }

SaxNodeRead* MusicFoldersWrapper::childNode(const char16_t*) { return new FolderReadNode(m_collection); }

void MusicFoldersWrapper::writeChildren(SaxWriter& writer)
{
    if (!m_collection) return;
    for (const FileName& folder : m_collection->getMusicFolders()) {
        FolderWriteNode node(folder);
        writer.writeNode(&node);
    }
}

MusicFoldersWrapper::FolderReadNode::FolderReadNode(const SmartPtr<ContentCollection>& collection)
    : m_collection(collection)
{
}

const String& MusicFoldersWrapper::FolderReadNode::nodeName() const { return kxlNames().musicFolder; }

void MusicFoldersWrapper::FolderReadNode::readAttributes(SaxNodeAttributes& attributes)
{
    String dir;
    if (!attributes.getAttribute(kxlNames().dir, dir)) throw std::runtime_error("missing dir attribute in musicfolder");
    // DIR is required even when there is no collection to receive the folder.
    if (m_collection) m_collection->addMusicFolder(FileName(parseMusicFolderText(dir)));
}

const String& MusicFoldersWrapper::FolderWriteNode::nodeName() const { return kxlNames().musicFolder; }

void MusicFoldersWrapper::FolderWriteNode::writeAttributes(SaxNodeAttributes& attributes)
{
    // The folder's text as stored, not a path form, unless only the path
    // form keeps it whole.
    attributes.setAttribute(kxlNames().dir, makeMusicFolderText(m_folder.fullPath()));
}

// ---- COLLECTION -----------------------------------------------------------------------

ContentListWrapper::ContentListWrapper(const SmartPtr<ContentCollectionMgr>& manager, const FileName& file,
                                       int32_t version, bool readContext)
    : m_manager(manager), m_file(file), m_version(version), m_readContext(readContext)
{
}

const String& ContentListWrapper::nodeName() const { return kxlNames().collection; }

// Counts one element and reports only on a step above half a percent. With 400 expected, each
// element is 0.25: the second gives 0.5 and stays silent, the third reports 0.75, and the next
// report comes at the sixth with 1.5.
void ContentListWrapper::countProgress(int32_t phase, int64_t expected)
{
    if (expected <= 0) return;
    ++m_count;
    const float percent = float(double(m_count) * 100.0 / double(expected));
    if (percent - m_lastPercent <= 0.5f) return;
    m_lastPercent = percent;
    if (m_manager) m_manager->notifyProgress(phase, percent);
}

void ContentListWrapper::readAttributes(SaxNodeAttributes& attributes)
{
    // The commit opens before bulk indexing, and endElement closes the two in reverse order. Both
    // must be open before the first ENTRY is applied.
    if (m_manager) m_manager->beginCommit(m_commit);
    if (SmartPtr<ContentCollection> collection = collectionOf(m_manager)) collection->beginBulkIndexing();
    XmlValue value;
    if (attributes.getAttribute(kxlNames().entries, value)) {
        m_expected = value.toInt();
        m_count = 0;
        m_lastPercent = 0.0f;
    }
}

SaxNodeRead* ContentListWrapper::childNode(const char16_t* name)
{
    countProgress(0, m_expected);
    if (kxlNames().entry != name) return nullptr;
    SmartPtr<ContentEntry> entry;
    IAppBase* engine = m_manager ? m_manager->getContext() : nullptr;
    if (!createContentEntryOfKind(entry, engine, ContentEntryTypeTrack, nullptr, m_file)) return nullptr;
    // The reader gets the address of this node's commit handle, so this node must outlive it.
    // Nesting ensures that: an ENTRY ends before its COLLECTION does.
    return new ContentEntryTrackReadWrapper(entry->asTrack(), m_manager, &m_commit, m_version, m_readContext);
}

void ContentListWrapper::endElement()
{
    if (SmartPtr<ContentCollection> collection = collectionOf(m_manager)) collection->endBulkIndexing();
    if (m_manager) m_manager->endCommit(m_commit);
    delete this;
}

void ContentListWrapper::writeAttributes(SaxNodeAttributes& attributes)
{
    SmartPtr<ContentCollection> collection = collectionOf(m_manager);
    XmlValue value;
    value.setInt(collection ? int32_t(collection->size()) : 0);
    attributes.setAttribute(kxlNames().entries, value);
}

void ContentListWrapper::writeChildren(SaxWriter& writer)
{
    SmartPtr<ContentCollection> collection = collectionOf(m_manager);
    if (!collection) return;
    const std::vector<SmartPtr<ContentEntry>> entries = collection->entriesInOrder();
    m_count = 0;
    m_lastPercent = 0.0f;
    const int64_t expected = int64_t(collection->size());
    // The tracks in order, each with the number of entries up to it (for
    // the progress).
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    // For entries track, folder, track this holds 1 and 3: writing the second track also counts
    // the folder before it.
    std::vector<uint32_t> entriesThrough;
    tracks.reserve(entries.size());
    entriesThrough.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SmartPtr<ContentEntryTrack> track;
        if (!entries[i]->toTrack(track) || !track) continue;
        tracks.push_back(std::move(track));
        entriesThrough.push_back(uint32_t(i + 1));
    }
    uint32_t counted = 0;
    // Catches up to the given number and never goes back. It is called only from the writing
    // thread, so the counters need no lock.
    const auto progressThrough = [&](uint32_t through) {
        for (; counted < through; ++counted) countProgress(1, expected);
    };

    // A large collection's ENTRY elements are formatted by helper threads,
    // chunk by chunk, and written here in order: formatting the elements is
    // nearly all of a save's work, and the elements do not depend on each
    // other. The tracks are only read (the file operation holds the tables).
    constexpr size_t kChunk = 64;
    // Rounds up: 130 tracks give 193 / 64 = 3 chunks, of 64, 64 and 2 tracks.
    const size_t chunks = (tracks.size() + kChunk - 1) / kChunk;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One core is left for the writing thread: 2 cores give one helper, 8 give the maximum of
    // four. A single core, an unknown core count (reported as 0) or at most 64 tracks give none.
    const unsigned helpers = chunks < 2 ? 0 : std::min(4u, cores > 1 ? cores - 1 : 0u);

    struct Chunk {
        std::string bytes;
        bool whole = true;
        bool done = false;
    };
    // Sized once, before any thread starts, because helpers hold references into it while
    // unlocked. Growing it later would move the chunks under them.
    std::vector<Chunk> formatted(helpers > 0 ? chunks : 0);
    std::mutex lock;
    std::condition_variable changed;
    // Both are read and changed only under the lock once helpers run.
    size_t next = 0, written = 0;
    // Chunks formatted ahead of the writing, at most: what the save holds in
    // memory beside the file.
    const size_t window = 4 * size_t(helpers + 1);
    const auto format = [&](size_t c) {
        Chunk& chunk = formatted[c];
        for (size_t i = c * kChunk, end = std::min(tracks.size(), i + kChunk); i < end && chunk.whole; ++i) {
            ContentEntryTrackWriteWrapper node(tracks[i]);
            chunk.whole = SaxSerializationHelper::formatNode(&node, chunk.bytes);
        }
    };
    // A helper claims a chunk number under the lock, so no two format the same one, and formats it
    // unlocked. Setting done under the lock is what hands the bytes over to the writer.
    const auto work = [&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // With four helpers the window is 20: chunk 20 waits until chunk 0 is written. The
            // chunk the writer needs next is always inside the window, so the two sides cannot
            // wait on each other forever.
            changed.wait(hold, [&] { return next >= chunks || next < written + window; });
            if (next >= chunks) return;
            const size_t c = next++;
            hold.unlock();
            format(c);
            hold.lock();
            formatted[c].done = true;
            // Helpers and writer share one condition variable, so all are woken; a single wake-up
            // could reach a helper and leave the writer asleep.
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned h = 0; h < helpers; ++h) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer helpers, or none: the elements are written here
        }
    }
    // The plain path, for small collections and for when no thread could be started.
    if (threads.empty()) {
        for (size_t i = 0; i < tracks.size(); ++i) {
            progressThrough(entriesThrough[i]);
            ContentEntryTrackWriteWrapper node(tracks[i]);
            writer.writeNode(&node);
        }
        // Counts folders that follow the last track.
        progressThrough(uint32_t(entries.size()));
        return;
    }
    for (size_t c = 0; c < chunks; ++c) {
        std::string bytes;
        bool whole = true;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return formatted[c].done; });
            // Swapping takes the text out of the shared chunk, so its memory goes at the end of
            // this round and the output is written without holding the lock.
            bytes.swap(formatted[c].bytes);
            whole = formatted[c].whole;
        }
        // Index of the chunk's last track: with 130 tracks, 63 for the first chunk and 129 for the
        // last, where the minimum cuts 192 down to 130.
        progressThrough(entriesThrough[std::min(tracks.size(), (c + 1) * kChunk) - 1]);
        writer.writeFormatted(bytes, whole);
        {
            std::lock_guard<std::mutex> hold(lock);
            // Moves the window on by one chunk, which lets a waiting helper claim another.
            written = c + 1;
        }
        changed.notify_all();
    }
    // The helpers use this function's locals by reference, so they must have finished before it
    // returns. By now every chunk is claimed, so each one leaves its loop.
    for (std::thread& thread : threads) thread.join();
    progressThrough(uint32_t(entries.size()));
}

} // namespace KxlSax
