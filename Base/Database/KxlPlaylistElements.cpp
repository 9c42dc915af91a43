/*
 * Reads and writes the playlist tree as nested SAX nodes, one class per element. On reading,
 * childNode hands the tree node, its path and its level down to the next reader, and a list is
 * filled row by row before its end tag attaches it to the tree. On writing, short-lived nodes on
 * the stack walk the tree or the list rows and pass their children to the writer. Inside an ENTRY
 * the key reader and the play record reader share one row number, so PRIMARYKEY has to come before
 * EXTENDEDDATA.
 */
#include "Base/Database/KxlPlaylistElements.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/KxlNames.h"
#include "Base/Database/KxlSax.h"
#include "Base/Database/KxlValueForms.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/PlaylistTreeNode.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileName.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"
#include "libs/xml/XmlDocument.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace KxlSax {

namespace {

constexpr char16_t kPathSeparator = u'\\';

// The number goes through XmlValue, as the attributes set directly from one do, and is converted
// to its text on return.
String intText(int32_t number)
{
    XmlValue value;
    value.setInt(number);
    return value;
}

// An empty parent path stands for the root, so a top-level name gets no leading separator: "" and
// "Party" give "Party", while "Sets" and "Party" give "Sets\Party".
String childPath(const String& parent, const String& name)
{
    return parent.empty() ? name : String(parent + kPathSeparator + name);
}

} // namespace

// ---- PLAYLISTS ------------------------------------------------------------------------

PlayListsWrapper::PlayListsWrapper(const SmartPtr<ContentCollectionMgr>& manager, PlaylistTreeNode* root,
                                   int32_t version)
    : m_manager(manager), m_root(root), m_version(version)
{
}

const String& PlayListsWrapper::nodeName() const { return kxlNames().playlists; }

SaxNodeRead* PlayListsWrapper::childNode(const char16_t*)
{
    // Path and depth keep their defaults, empty and 0, which is how the reader knows that it is
    // the top NODE.
    return new ListStructureWrapper(m_manager, m_root, m_version);
}

void PlayListsWrapper::writeChildren(SaxWriter& writer)
{
    // Without a root no NODE is written, and PLAYLISTS stays without children.
    if (!m_root) return;
    // This node lives on the stack and may serve for writing only, because its endElement would
    // delete it.
    ListStructureWrapper node(m_manager, m_root, m_version);
    writer.writeNode(&node);
}

// ---- NODE -----------------------------------------------------------------------------

ListStructureWrapper::ListStructureWrapper(const SmartPtr<ContentCollectionMgr>& manager, PlaylistTreeNode* node,
                                           int32_t version, const String& parentPath, int32_t depth)
    : m_manager(manager), m_node(node), m_version(version), m_parentPath(parentPath), m_depth(depth)
{
}

const String& ListStructureWrapper::nodeName() const { return kxlNames().node; }

void ListStructureWrapper::readAttributes(SaxNodeAttributes& attributes)
{
    const KxlNames& n = kxlNames();
    String type;
    if (attributes.getAttribute(n.nodeType, type)) {
        // A result of 0 leaves m_kind at its initial 0, so an unknown TYPE fails at the check
        // further down. A missing NAME is reported before that.
        if (const int32_t kind = treeNodeKindFromName(type.c_str())) m_kind = kind;
        if (!attributes.getAttribute(n.nodeName, m_name))
            throw std::runtime_error("missing node name in ListStructureWrapper");
    }
    if (m_kind == 0) throw std::runtime_error("missing node type in ListStructureWrapper");
}

// The tree node is made when the SUBNODES or PLAYLIST child starts, not at the NODE tag itself. A
// NODE without such a child therefore leaves nothing in the tree.
SaxNodeRead* ListStructureWrapper::childNode(const char16_t* name)
{
    const KxlNames& n = kxlNames();
    // NAME="" passes readAttributes and is caught here. The test must stay ahead of the look at
    // m_name[0] below.
    if (m_name.empty()) throw std::runtime_error("missing element name in ListStruct");
    const bool subnodes = n.subnodes == name;
    const bool playlist = n.playlist == name;
    if (!subnodes && !playlist) throw std::runtime_error("unknown type in ListStructureWrapper");
    if ((subnodes && m_kind != PlaylistTreeNode::Folder) || (playlist && m_kind != PlaylistTreeNode::List))
        throw std::runtime_error("type mismatch in ListStructureWrapper");

    // The top NODE names the root ("$ROOT"); below it every node is itself,
    // whatever its name. The manager's own top-level lists are read into
    // nothing: the manager makes them itself.
    PlaylistTreeNode* node = m_node;
    // Stays empty for the root and for lists that are read into nothing. An empty path tells the
    // nodes below that they are at the top level.
    String path;
    if (m_depth == 0 && m_name[0] == u'$') {
        // A folder here keeps m_node, the root itself. A list cannot be put in the root's place,
        // so its rows are read and then dropped.
        if (playlist) node = nullptr;
    } else if (m_parentPath.empty() && playlist && ContentCollectionMgr::isSpecialListName(m_name)) {
        // A null node still gets a PlayListWrapper, which parses the rows as usual and lets the
        // list go at its end tag. Folders with such a name, and lists below another folder, do not
        // come this way.
        node = nullptr;
    } else {
        // m_depth is the level of this node, so level 256 is still accepted and level 257 throws.
        // The test comes before getOrCreateNode, so the node that is too deep is not made.
        if (m_depth > kMaxPlaylistTreeDepth)
            throw std::runtime_error("playlist folders nested deeper than " + std::to_string(kMaxPlaylistTreeDepth) +
                                     " levels");
        // The full path from the root is used twice: to find or make the node here, and as the
        // list's own path when its PLAYLIST ends.
        path = childPath(m_parentPath, m_name);
        if (m_manager) {
            // Names are joined with "\": a name holding one can lead
            // through a list or leave an empty name between two. Read into
            // nothing, the node and everything below it would be gone with
            // the next save.
            node = m_manager->getOrCreateNode(m_kind, path);
            if (!node) throw std::runtime_error("no playlist node can be made at that path");
        }
        // A node of that path read before with the other kind keeps its
        // kind: a list node never holds children, a folder never a list.
        if (node && node->kind() != m_kind) throw std::runtime_error("type mismatch in ListStructureWrapper");
    }
    if (subnodes) {
        // A folder read into nothing takes its children along.
        return new SubNodesWrapper(m_manager, node, m_version, path, m_depth + 1);
    }
    return new PlayListWrapper(m_manager, node, m_version, path);
}

// Writing needs a tree node: m_node is used here and in writeChildren without a null test.
void ListStructureWrapper::writeAttributes(SaxNodeAttributes& attributes)
{
    const KxlNames& n = kxlNames();
    attributes.setAttribute(n.nodeType, treeNodeKindName(m_node->kind()));
    attributes.setAttribute(n.nodeName, m_node->name());
}

void ListStructureWrapper::writeChildren(SaxWriter& writer)
{
    if (m_node->kind() == PlaylistTreeNode::Folder) {
        // Path and depth are left at their defaults because only reading uses them. The recursion
        // goes through the writer: SUBNODES writes its NODEs, and a folder NODE comes back here.
        SubNodesWrapper children(m_manager, m_node, m_version);
        writer.writeNode(&children);
    } else if (m_node->kind() == PlaylistTreeNode::List) {
        // This constructor leaves the wrapper's manager and node null. Writing needs neither, as
        // the rows are looked up through the list's own manager.
        PlayListWrapper list(m_node->list(), m_version);
        writer.writeNode(&list);
    } else {
        throw std::runtime_error("unknown type of ListStructure element");
    }
}

// ---- SUBNODES -------------------------------------------------------------------------

SubNodesWrapper::SubNodesWrapper(const SmartPtr<ContentCollectionMgr>& manager, PlaylistTreeNode* folder,
                                 int32_t version, const String& folderPath, int32_t depth)
    : m_manager(manager), m_folder(folder), m_version(version), m_path(folderPath), m_depth(depth)
{
}

const String& SubNodesWrapper::nodeName() const { return kxlNames().subnodes; }

SaxNodeRead* SubNodesWrapper::childNode(const char16_t* name)
{
    // Below a folder read into nothing, the children are read into nothing
    // too: they are not to land at the top level.
    if (!m_folder) return SaxSerializationHelper::createDummyNode(name);
    // m_depth already is the level of the children, since ListStructureWrapper::childNode added
    // one when it made this node: below the top NODE at level 0 it is 1.
    return new ListStructureWrapper(m_manager, m_folder, m_version, m_path, m_depth);
}

namespace {

// Whether the child is written: everything but the manager's own lists at
// the top level.
bool writesChild(const PlaylistTreeNode& folder, const PlaylistTreeNode& child)
{
    // A folder without a parent is the root. The three tests are joined by "or", so a special name
    // keeps a child out only when the child is a list and sits directly under the root.
    return folder.parent() != nullptr || child.kind() != PlaylistTreeNode::List ||
           !ContentCollectionMgr::isSpecialListName(child.name());
}

} // namespace

// Counts with the same test that writeChildren uses, so that COUNT matches the NODEs that follow.
// With three children, one of them a special list at the top level, COUNT is 2. A change to the
// choice of children belongs in writesChild, where both see it.
void SubNodesWrapper::writeAttributes(SaxNodeAttributes& attributes)
{
    int32_t count = 0;
    for (const auto& [name, child] : m_folder->children())
        if (writesChild(*m_folder, *child)) ++count;
    XmlValue value;
    value.setInt(count);
    attributes.setAttribute(kxlNames().count, value);
}

void SubNodesWrapper::writeChildren(SaxWriter& writer)
{
    for (const auto& [name, child] : m_folder->children()) {
        if (!writesChild(*m_folder, *child)) continue;
        // The wrapper borrows the child, which stays owned by the folder. The tree must not change
        // while it is being written.
        ListStructureWrapper node(m_manager, child.get(), m_version);
        writer.writeNode(&node);
    }
}

// ---- PLAYLIST, read -------------------------------------------------------------------

class PlayListWrapper::KeyReadNode : public SaxNodeRead {
public:
    // addedRow refers to the row number inside the owning EntryReadNode. The key reader sets it,
    // and the play record reader looks at it afterwards.
    KeyReadNode(const SmartPtr<ContentCollectionMgr>& manager, int32_t version, int32_t& addedRow)
        : m_manager(manager), m_version(version), m_addedRow(addedRow)
    {
    }
    void setList(ContentList* list) { m_list = list; }
    const String& nodeName() const override { return kxlNames().primaryKey; }
    // Appends the row as soon as the PRIMARYKEY tag is read. A missing attribute or a TYPE other
    // than TRACK fails the whole read, whereas a path without an entry in the collection only
    // loses its row.
    void readAttributes(SaxNodeAttributes& attributes) override
    {
        const KxlNames& n = kxlNames();
        String type, key;
        if (!attributes.getAttribute(n.keyType, type) || type != n.trackKind || !attributes.getAttribute(n.keyPath, key))
            throw std::runtime_error("missing xml attribute in playlist");
        const String path = convertPathForm(false, m_version, key);
        // Rows name tracks of the collection, registered already: found by
        // the text, a FileName is built only for a path that is new.
        LocationRegistry& registry = LocationRegistry::instance();
        uint32_t id = registry.findLocation(path);
        // An id of 0 means that the registry does not know the path yet. Registering it does not
        // make an entry, so the lookup below can still come back empty.
        if (id == 0) id = registry.addLocation(FileName(path));
        SmartPtr<ContentEntry> entry = m_manager && id ? m_manager->lookupEntry(id) : nullptr;
        // Returning here leaves the shared row number at the -1 set at the ENTRY tag, so an
        // EXTENDEDDATA that follows is ignored as well.
        if (!entry) {
            writeLog(kLogTrace, u"Ignoring playlist entry due to invalid primary key (" + path + u")");
            return;
        }
        // The position -1 appends, which keeps the rows in the order of the file.
        const int32_t row = m_list ? m_list->insertEntry(entry, -1, false, false, nullptr, 0) : -1;
        m_addedRow = row;
    }
    // Does not delete, unlike the element readers above: the ENTRY reader owns this node and hands
    // it out again for the next row.
    void endElement() override {}

private:
    SmartPtr<ContentCollectionMgr> m_manager;
    ContentList* m_list = nullptr;
    int32_t m_version;
    int32_t& m_addedRow;
};

class PlayListWrapper::ExtendedEntryReadNode : public SaxNodeRead {
public:
    explicit ExtendedEntryReadNode(const int32_t& addedRow) : m_addedRow(addedRow) {}
    // For a list that keeps no play records m_history becomes null, and readAttributes then skips
    // the element without failing.
    void setList(ContentList* list)
    {
        m_history = list && list->hasPlayRecords() ? dynamic_cast<ContentListHistory*>(list) : nullptr;
    }
    const String& nodeName() const override { return kxlNames().extendedData; }
    void readAttributes(SaxNodeAttributes& attributes) override
    {
        // A negative row means that the key of this ENTRY added nothing, or has not been read yet.
        // There is no row to fill then.
        if (!m_history || m_addedRow < 0) return;
        const KxlNames& n = kxlNames();
        String text;
        if (!attributes.getAttribute(n.extendedType, text) || text != n.historyData) return;
        // An attribute that is absent leaves the record's initial value in place, so a partial
        // EXTENDEDDATA is still taken.
        PlayRecord record;
        XmlValue value;
        // Read as floats, which holds them to the float range: a double
        // beyond it does not convert.
        if (attributes.getAttribute(n.startTime, value)) record.startTime = value.toFloat();
        // Written from the 32-bit word as a signed number.
        if (attributes.getAttribute(n.startDate, value)) record.date = uint32_t(value.toInt());
        if (attributes.getAttribute(n.duration, value)) record.duration = value.toFloat();
        if (attributes.getAttribute(n.deck, value)) {
            const int32_t deck = value.toInt();
            // Decks 0 to 3 are taken. Any other number, such as 4 or -1, is passed over and the
            // initial deck stays.
            if (deck >= 0 && deck <= 3) record.deck = deck;
        }
        if (attributes.getAttribute(n.playedPublic, text)) {
            bool ok = false;
            // Text that does not parse counts as not played in public. The call has to stand left
            // of the test of ok, because it is the call that sets ok.
            record.playedPublic = parseBoolText(text, ok) && ok ? 1 : 0;
        }
        m_history->setPlayRecord(m_addedRow, record.startTime, record.date, record.duration, record.deck,
                                 record.playedPublic);
    }
    void endElement() override {}

private:
    const int32_t& m_addedRow;
    ContentListHistory* m_history = nullptr;
};

// m_addedRow is declared after the two pointers, so it gets its -1 only after both readers are
// built. Their constructors may bind the reference but must not read through it.
PlayListWrapper::EntryReadNode::EntryReadNode(const SmartPtr<ContentCollectionMgr>& manager, ContentList* list,
                                              int32_t version)
    : m_key(new KeyReadNode(manager, version, m_addedRow)), m_extended(new ExtendedEntryReadNode(m_addedRow))
{
    m_key->setList(list);
    m_extended->setList(list);
}

PlayListWrapper::EntryReadNode::~EntryReadNode()
{
    delete m_key;
    delete m_extended;
}

const String& PlayListWrapper::EntryReadNode::nodeName() const { return kxlNames().listEntry; }

// One reader serves all rows of the list, so the row number is reset at each ENTRY. Otherwise an
// ENTRY whose track is not found would write its play record over that of the row added before it.
void PlayListWrapper::EntryReadNode::readAttributes(SaxNodeAttributes&) { m_addedRow = -1; }

SaxNodeRead* PlayListWrapper::EntryReadNode::childNode(const char16_t* name)
{
    // Any other name gets the key reader, which throws unless the element carries the TYPE and KEY
    // of a track.
    if (kxlNames().extendedData == name) return m_extended;
    return m_key;
}

PlayListWrapper::PlayListWrapper(const SmartPtr<ContentList>& list, int32_t version) : m_list(list), m_version(version)
{
}

PlayListWrapper::PlayListWrapper(const SmartPtr<ContentCollectionMgr>& manager, PlaylistTreeNode* node,
                                 int32_t version, const String& path)
    : m_manager(manager), m_node(node), m_version(version), m_path(path)
{
}

// The ENTRY reader holds a plain pointer to the list. It is deleted here in the body, before the
// members, m_list among them, are released.
PlayListWrapper::~PlayListWrapper() { delete m_entryReader; }

const String& PlayListWrapper::nodeName() const { return kxlNames().playlist; }

void PlayListWrapper::readAttributes(SaxNodeAttributes& attributes)
{
    String type;
    // Without a TYPE or without a manager m_list stays null, and the read ends at the throw below.
    if (attributes.getAttribute(kxlNames().listType, type) && m_manager) {
        // No refill from "$COLLECTION" for a query list: its rows are the
        // ones that follow.
        m_list = createContentListForRows(m_manager->getContext(), parseContentListKind(type), m_manager, 0);
    }
    if (!m_list) throw std::runtime_error("could not create content list");
    // The reader can only be made once the list exists. childNode relies on this and returns it
    // for every row.
    m_entryReader = new EntryReadNode(m_manager, m_list.get(), m_version);
}

SaxNodeRead* PlayListWrapper::childNode(const char16_t*) { return m_entryReader; }

void PlayListWrapper::endElement()
{
    // The tree node keeps its former list until this point, as the new one is filled on the side.
    // With a null node the list is not attached, and this wrapper's reference to it is simply
    // released.
    if (m_list && m_node) {
        m_list->setPath(m_path);
        m_node->setList(m_list);
    }
    delete this;
}

// ---- PLAYLIST, written ----------------------------------------------------------------

class PlayListWrapper::KeyWriteNode : public SaxNodeWrite {
public:
    // The path is a view and the scratch string a reference. Both must outlive the node, which
    // lasts for the writing of one key.
    KeyWriteNode(std::u16string_view path, int32_t kind, String& scratch) : m_path(path), m_kind(kind), m_scratch(scratch)
    {
    }
    const String& nodeName() const override { return kxlNames().primaryKey; }
    void writeAttributes(SaxNodeAttributes& attributes) override
    {
        const KxlNames& n = kxlNames();
        attributes.setAttribute(n.keyType, m_kind == ContentEntryTypeTrack ? n.trackKind
                                                                           : String(u"???"));
        // The string is shared by all rows of the list and appendPathForm adds to its end. Without
        // the clear, the second row's KEY would begin with the path of the first.
        m_scratch.clear();
        appendPathForm(m_scratch, m_path);
        attributes.setAttribute(n.keyPath, m_scratch);
    }

private:
    std::u16string_view m_path;
    int32_t m_kind;
    String& m_scratch;
};

// The play record of a history row, its attributes in the order of their
// names (the order an ordered map of them gives).
class PlayListWrapper::ExtendedEntryWriteNode : public SaxNodeWrite {
public:
    // kFields must stay last, since it gives the size of both arrays. A new field also needs a
    // case in nameOf and a place in the initializer in order(); without the case it would be
    // written under the name of StartTime.
    enum Field { Deck, Duration, Type, PlayedPublic, StartDate, StartTime, kFields };
    String values[kFields];
    const String& nodeName() const override { return kxlNames().extendedData; }
    void writeAttributes(SaxNodeAttributes& attributes) override
    {
        // Every slot of values is written, also one left empty, so the caller fills them all
        // first.
        for (Field field : order()) attributes.setAttribute(nameOf(field), values[field]);
    }

private:
    static const String& nameOf(Field field)
    {
        const KxlNames& n = kxlNames();
        switch (field) {
        case Deck: return n.deck;
        case Duration: return n.duration;
        case Type: return n.extendedType;
        case PlayedPublic: return n.playedPublic;
        case StartDate: return n.startDate;
        case StartTime: break;
        case kFields: break;
        }
        return n.startTime;
    }
    static const std::array<Field, kFields>& order()
    {
        // Sorted once, on first use, and then shared. By plain character order the names come out
        // as DECK, DURATION, EXTENDEDTYPE, PLAYEDPUBLIC, STARTDATE, STARTTIME. Sorting by name
        // keeps this right if the enum is put in another order.
        static const std::array<Field, kFields> sorted = [] {
            std::array<Field, kFields> fields{Deck, Duration, Type, PlayedPublic, StartDate, StartTime};
            std::sort(fields.begin(), fields.end(), [](Field a, Field b) { return nameOf(a) < nameOf(b); });
            return fields;
        }();
        return sorted;
    }
};

class PlayListWrapper::EntryWriteNode : public SaxNodeWrite {
public:
    EntryWriteNode(std::u16string_view path, int32_t kind, const ContentList& list, int32_t row, String& scratch)
        : m_path(path), m_kind(kind), m_list(list), m_row(row), m_scratch(scratch)
    {
    }
    const String& nodeName() const override { return kxlNames().listEntry; }
    void writeAttributes(SaxNodeAttributes&) override {}
    // The key goes first because the reader must have added the row before it can take the play
    // record. Lists of other kinds, or without play records, end after the key.
    void writeChildren(SaxWriter& writer) override
    {
        KeyWriteNode key(m_path, m_kind, m_scratch);
        writer.writeNode(&key);
        if (m_list.getKind() != ContentListTypeHistory || !m_list.hasPlayRecords()) return;
        const auto* history = dynamic_cast<const ContentListHistory*>(&m_list);
        PlayRecord record;
        // A record that cannot be read is written as zeros.
        if (!history || !history->getPlayRecord(m_row, record.startTime, record.date, record.duration, record.deck,
                                                record.playedPublic))
            record = PlayRecord{0.0f, 0, 0.0f, 0, 0};
        const KxlNames& n = kxlNames();
        ExtendedEntryWriteNode extended;
        using Field = ExtendedEntryWriteNode::Field;
        extended.values[Field::Deck] = intText(record.deck);
        extended.values[Field::Duration] = makeFloatText(record.duration);
        extended.values[Field::Type] = n.historyData;
        extended.values[Field::PlayedPublic] = makeBoolText(record.playedPublic != 0);
        // The cast keeps the bits of the date: 0xFFFFFFFF is written as -1, and the reader's cast
        // turns it back into the same word.
        extended.values[Field::StartDate] = intText(int32_t(record.date));
        extended.values[Field::StartTime] = makeFloatText(record.startTime);
        writer.writeNode(&extended);
    }

private:
    std::u16string_view m_path;
    int32_t m_kind;
    const ContentList& m_list;
    int32_t m_row;
    String& m_scratch;
};

void PlayListWrapper::writeAttributes(SaxNodeAttributes& attributes)
{
    const KxlNames& n = kxlNames();
    XmlValue value;
    // This is the list's own row count, not the number of ENTRY elements: rows that writeChildren
    // leaves out are still in it. The reader in this code does not look at ENTRIES.
    value.setInt(m_list ? m_list->rowCount() : 0);
    attributes.setAttribute(n.listEntries, value);
    attributes.setAttribute(n.listType, m_list ? m_list->getKindName() : String(contentListKindName(0)));
}

void PlayListWrapper::writeChildren(SaxWriter& writer)
{
    if (!m_list) return;
    const ContentList& list = *m_list;
    // The rows' entries read in one pass over the manager's entries: only
    // whether each still resolves, and its kind.
    std::vector<uint32_t> ids;
    list.collectRowIds(ids);
    // The -1 marks a row without an entry. kinds runs parallel to ids, and the callback's index i
    // is the place in both. A list without a manager keeps -1 throughout and writes no rows.
    std::vector<int32_t> kinds(ids.size(), -1);
    if (const SmartPtr<ContentCollectionMgr>& manager = list.getManager())
        manager->readEntries(ids, [&](size_t i, const ContentEntry* entry) {
            if (entry) kinds[i] = entry->getType();
        });
    LocationRegistry& registry = LocationRegistry::instance();
    String scratch;
    for (int32_t row = 0, rows = int32_t(ids.size()); row < rows; ++row) {
        // A row whose entry no longer resolves is left out: there is no
        // path to name it by.
        if (kinds[size_t(row)] < 0) continue;
        // row stays the number in the list, also after rows were left out, because the play record
        // is fetched by it. With ids 7, 9 and 4, where 9 does not resolve, rows 0 and 2 are
        // written, and the second ENTRY still takes the record of row 2.
        EntryWriteNode node(registry.getLocationPath(ids[size_t(row)]), kinds[size_t(row)], list, row, scratch);
        writer.writeNode(&node);
    }
}

} // namespace KxlSax
