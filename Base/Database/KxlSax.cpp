#include "Base/Database/KxlSax.h"

#include <stdexcept>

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

const KxlNames& kxlNames()
{
    static const KxlNames names;
    return names;
}

namespace KxlSax {

namespace {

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

void KxlRootNode::readAttributes(SaxNodeAttributes& attributes)
{
    XmlValue value;
    if (!attributes.getAttribute(kxlNames().version, value)) throw std::runtime_error("missing kxl version");
    m_version = value.toInt();
    // Kept before the refusal: the caller tells a future version from a
    // damaged file by it.
    if (m_version > kCurrentVersion) throw std::runtime_error("unsupported version");
}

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
    for (const SmartPtr<ContentEntry>& entry : entries) {
        countProgress(1, expected);
        SmartPtr<ContentEntryTrack> track;
        if (!entry->toTrack(track) || !track) continue;
        ContentEntryTrackWriteWrapper node(track);
        writer.writeNode(&node);
    }
}

} // namespace KxlSax
