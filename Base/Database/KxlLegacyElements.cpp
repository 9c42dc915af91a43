#include "Base/Database/KxlLegacyElements.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/KxlNames.h"
#include "Base/Database/KxlSax.h"
#include "Base/Database/KxlTrackElements.h"
#include "Base/Database/PlaylistTreeNode.h"
#include "libs/xml/XmlDocument.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace KxlSax {

namespace {

const char16_t kOldPlaylistPath[] = u"$OLD_PLAYLIST";

// A new cue with the old forms' defaults.
ContentEntryTrackCue oldCue(const String& name, int32_t type)
{
    ContentEntryTrackCue cue;
    cue.setName(name);
    cue.setType(type);
    cue.setDisplayOrder(-1);
    cue.setLength(0.0);
    cue.setRepeats(0);
    cue.setHotcue(ContentEntryTrackCue::kNoHotcue);
    return cue;
}

// An old cue joins the track in order with a hot cue assigned: each costs a
// pass over the track's cues. Old files hold a handful per track; a file
// with tens of thousands in one track would take minutes to read, so a
// track holding this many refuses any more, and the file with them.
void insertOldCue(ContentEntryTrack& track, const ContentEntryTrackCue& cue)
{
    if (track.getCueCount() >= kMaxCuesBeforeAnOldCue)
        throw std::runtime_error("too many cues in a track with cues of an old form");
    track.insertCue(cue, true);
}

bool readDouble(SaxNodeAttributes& attributes, const String& name, double& out)
{
    XmlValue value;
    if (!attributes.getAttribute(name, value)) return false;
    out = value.toDouble();
    return true;
}

} // namespace

// ---- PLAYLIST under KXL ------------------------------------------------------------------

V9PlayListWrapper::V9PlayListWrapper(const SmartPtr<ContentCollectionMgr>& manager, const FileName& file,
                                     int32_t version, bool readContext)
    : m_file(file), m_manager(manager), m_version(version), m_readContext(readContext)
{
}

const String& V9PlayListWrapper::nodeName() const { return kxlNames().playlist; }

void V9PlayListWrapper::readAttributes(SaxNodeAttributes& attributes)
{
    const KxlNames& n = kxlNames();
    String mode;
    if (!attributes.getAttribute(n.mode, mode)) throw std::runtime_error("MODE-attribute missing in V9 playlist");
    const int32_t kind = parseContentListKind(mode);
    if (m_manager) {
        // A list read before is replaced in its node: removing the node
        // would rebuild the registry of the whole tree for every such
        // element (a file of 20,000 lists and as many of these elements took
        // four minutes to read).
        PlaylistTreeNode* node = m_manager->findByKey(kOldPlaylistPath);
        if (node && node->kind() == PlaylistTreeNode::List && node->list()) {
            m_list = createContentList(m_manager->getContext(), kind, m_manager, 0, String());
            if (m_list) {
                m_list->setPath(kOldPlaylistPath);
                node->setList(m_list);
            }
        } else {
            m_list = m_manager->createList(kind, kOldPlaylistPath, false, String());
        }
        // A query list holds the rows that follow, not the collection.
        if (m_list && kind == ContentListTypeDynamic) m_list->clear();
        if (!m_list) {
            m_manager->beginCommit(m_commit);
            m_committing = true;
        }
    }
    String baseDir;
    if (attributes.getAttribute(n.baseDir, baseDir) && m_manager)
        m_manager->getCollection()->addMusicFolder(FileName(baseDir));
}

SaxNodeRead* V9PlayListWrapper::childNode(const char16_t* name)
{
    const KxlNames& n = kxlNames();
    if (n.musicFolders == name) return new MusicFoldersWrapper(m_manager ? m_manager->getCollection() : nullptr);
    if (n.entry != name) return nullptr;
    SmartPtr<ContentEntry> entry;
    IAppBase* engine = m_manager ? m_manager->getContext() : nullptr;
    if (!createContentEntryOfKind(entry, engine, ContentEntryTypeTrack, nullptr, m_file)) return nullptr;
    if (m_committing)
        return new ContentEntryTrackReadWrapper(entry->asTrack(), m_manager, &m_commit, m_version, m_readContext);
    // Without a manager the track is read and dropped.
    return new ContentEntryTrackReadWrapper(entry->asTrack(), m_version, m_readContext, m_list);
}

void V9PlayListWrapper::endElement()
{
    if (m_committing) m_manager->endCommit(m_commit);
    delete this;
}

// ---- CUE ----------------------------------------------------------------------------------

const String& CueV9ReadWrapper::nodeName() const { return kxlNames().cue; }

void CueV9ReadWrapper::readAttributes(SaxNodeAttributes& attributes)
{
    static const String pointNames[5] = {u"POINT1", u"POINT2", u"POINT3", u"POINT4", u"POINT5"};
    static const String cueNames[3] = {u"Cue", u"Fade In", u"Fade Out"};
    double values[5] = {};
    bool present[5] = {};
    for (int32_t i = 0; i < 5; ++i) {
        present[i] = readDouble(attributes, pointNames[i], values[i]);
        if (i < 3 && present[i]) {
            ContentEntryTrackCue cue = oldCue(cueNames[i], i);
            if (values[i] >= 0.0) cue.setStart(values[i]);
            insertOldCue(m_track, cue);
        }
    }
    if (present[3] && present[4] && values[3] >= 0.0 && values[4] >= 0.0) {
        ContentEntryTrackCue loop = oldCue(u"Loop", 5);
        loop.setStart(values[3]);
        if (values[4] - values[3] >= 0.0) loop.setLength(values[4] - values[3]);
        insertOldCue(m_track, loop);
    }
}

SaxNodeRead* CueV9ReadWrapper::childNode(const char16_t*) { return new CuePointV9ReadWrapper(m_track); }

const String& CuePointV9ReadWrapper::nodeName() const { return kxlNames().point; }

void CuePointV9ReadWrapper::readAttributes(SaxNodeAttributes& attributes)
{
    const KxlNames& n = kxlNames();
    String label;
    if (!attributes.getAttribute(n.pointLabel, label)) throw std::runtime_error("missing label in old style cue point");
    XmlValue type;
    if (!attributes.getAttribute(n.pointType, type)) throw std::runtime_error("missing type in old style cue point");
    const int32_t kind = type.toInt();
    if (kind < 0 || kind > 4) throw std::runtime_error("unknown type in old style cue point");
    double position = 0.0;
    if (!readDouble(attributes, n.pos, position)) throw std::runtime_error("missing position in old style cue point");
    ContentEntryTrackCue cue = oldCue(label, kind);
    if (position >= 0.0) cue.setStart(position);
    insertOldCue(m_track, cue);
}

// ---- LOOPS --------------------------------------------------------------------------------

const String& LoopsV9ReadWrapper::nodeName() const { return kxlNames().loops; }

SaxNodeRead* LoopsV9ReadWrapper::childNode(const char16_t*) { return new SingleLoopV9ReadWrapper(m_track); }

const String& SingleLoopV9ReadWrapper::nodeName() const { return kxlNames().loop; }

void SingleLoopV9ReadWrapper::readAttributes(SaxNodeAttributes& attributes)
{
    const KxlNames& n = kxlNames();
    ContentEntryTrackCue loop = oldCue(u"Loop", 5);
    double start = 0.0, end = 0.0;
    if (!readDouble(attributes, n.loopStart, start)) throw std::runtime_error("missing loop start in old loop");
    if (start >= 0.0) loop.setStart(start);
    if (!readDouble(attributes, n.loopEnd, end)) throw std::runtime_error("missing loop end in old loop");
    // From the start as read, also a negative one; the largest double when
    // the two lie further apart than any double.
    if (end - start >= 0.0) loop.setLength(std::min(end - start, std::numeric_limits<double>::max()));
    XmlValue repeats;
    if (!attributes.getAttribute(n.repeats, repeats)) throw std::runtime_error("missing #repeats in old loop");
    loop.setRepeats(repeats.toInt() < 1 ? 0 : repeats.toInt());
    const int32_t held = int32_t(m_track.getCues().size());
    loop.setHotcue(held < ContentEntryTrackCue::kHotcueSlots ? held : ContentEntryTrackCue::kNoHotcue);
    insertOldCue(m_track, loop);
}

} // namespace KxlSax
