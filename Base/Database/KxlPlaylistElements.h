#pragma once
// The playlist tree in the collection file: PLAYLISTS holds one NODE for the
// root folder "$ROOT"; a folder NODE holds SUBNODES with one NODE per child,
// a list NODE holds its PLAYLIST, and a PLAYLIST one ENTRY per row, naming
// the row's track by its path (PRIMARYKEY) and, in history lists, carrying
// the row's play record (EXTENDEDDATA):
//
//   <PLAYLISTS><NODE TYPE="FOLDER" NAME="$ROOT"><SUBNODES COUNT="1">
//   <NODE TYPE="PLAYLIST" NAME="Party"><PLAYLIST ENTRIES="1" TYPE="LIST">
//   <ENTRY><PRIMARYKEY TYPE="TRACK" KEY="//home//dj//a.mp3"></PRIMARYKEY>
//   </ENTRY>
//   ...
//
// Rows refer to tracks by path only, so COLLECTION must come first in the
// document (the writer's order). A row whose track is not in the collection
// is dropped (traced), never failing the read.
//
// The manager's own top-level lists ("$COLLECTION", the dynamic and search
// lists, "$OLD_PLAYLIST") are left out when writing and not taken into the
// tree when reading; every other node, whatever its name, is written and read
// as itself. Only the top NODE names the root.
//
// A query list ("DYNAMIC") keeps no query in the file: read, it holds exactly
// the rows written, without the refill from "$COLLECTION" a new one gets.
//
// The tree is at most kMaxPlaylistTreeDepth levels deep: a deeper NODE fails
// the read with "playlist folders nested deeper than 256 levels".

#include <cstdint>
#include <map>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/xml/SaxNode.h"

class PlaylistTreeNode;

namespace KxlSax {

// PLAYLISTS over a manager's tree. Read: made by the root for one element,
// deletes itself at its end tag.
class PlayListsWrapper : public SaxNode {
public:
    PlayListsWrapper(const SmartPtr<ContentCollectionMgr>& manager, PlaylistTreeNode* root, int32_t version);
    const Hcy::GP::String& nodeName() const override;
    // Every child becomes a NODE reader over the root; one not named NODE
    // fails at its end tag.
    SaxNodeRead* childNode(const char16_t* name) override;
    void endElement() override { delete this; }
    void writeAttributes(SaxNodeAttributes&) override {}
    // One NODE for the root.
    void writeChildren(SaxWriter& writer) override;

private:
    SmartPtr<ContentCollectionMgr> m_manager;
    PlaylistTreeNode* m_root;
    int32_t m_version;
};

// NODE: a folder or a list of the tree.
class ListStructureWrapper : public SaxNode {
public:
    // Writing: `node` is the tree node written. Reading: `node` is the
    // parent read below, whose path is parentPath (empty for the root);
    // depth is the tree level of the node read (0 for the top NODE).
    ListStructureWrapper(const SmartPtr<ContentCollectionMgr>& manager, PlaylistTreeNode* node, int32_t version,
                         const Hcy::GP::String& parentPath = Hcy::GP::String(), int32_t depth = 0);
    const Hcy::GP::String& nodeName() const override;
    // TYPE and NAME: "missing node name in ListStructureWrapper" for a TYPE
    // without NAME, "missing node type in ListStructureWrapper" without a
    // TYPE of a known kind.
    void readAttributes(SaxNodeAttributes& attributes) override;
    // SUBNODES for a folder, PLAYLIST for a list: the tree node is made (or
    // found) here. "missing element name in ListStruct" for an empty name,
    // "type mismatch in ListStructureWrapper" for the other kind's child
    // (or a node of that path that exists with the other kind), "unknown
    // type in ListStructureWrapper" for any other child, "no playlist node
    // can be made at that path" for a name that leads through a list or
    // leaves an empty name in the path ("a\\b", "\b" below a folder).
    SaxNodeRead* childNode(const char16_t* name) override;
    void endElement() override { delete this; }
    void writeAttributes(SaxNodeAttributes& attributes) override;
    // SUBNODES or PLAYLIST; "unknown type of ListStructure element" for a
    // tree node of another kind.
    void writeChildren(SaxWriter& writer) override;

private:
    SmartPtr<ContentCollectionMgr> m_manager;
    PlaylistTreeNode* m_node;
    int32_t m_version;
    Hcy::GP::String m_parentPath;
    int32_t m_depth = 0;
    int32_t m_kind = 0;
    Hcy::GP::String m_name;
};

// SUBNODES: the children of one folder.
class SubNodesWrapper : public SaxNode {
public:
    // folderPath and depth are the folder's, as a read below it needs them.
    SubNodesWrapper(const SmartPtr<ContentCollectionMgr>& manager, PlaylistTreeNode* folder, int32_t version,
                    const Hcy::GP::String& folderPath = Hcy::GP::String(), int32_t depth = 0);
    const Hcy::GP::String& nodeName() const override;
    // COUNT is not read; every child becomes a NODE reader below the folder.
    SaxNodeRead* childNode(const char16_t* name) override;
    void endElement() override { delete this; }
    // COUNT: the children written.
    void writeAttributes(SaxNodeAttributes& attributes) override;
    // The children in the folder's order, without the manager's special
    // lists at the top level.
    void writeChildren(SaxWriter& writer) override;

private:
    SmartPtr<ContentCollectionMgr> m_manager;
    PlaylistTreeNode* m_folder;
    int32_t m_version;
    Hcy::GP::String m_path;
    int32_t m_depth = 0;
};

// PLAYLIST: one list and its rows.
class PlayListWrapper : public SaxNode {
public:
    // PRIMARYKEY and EXTENDEDDATA read, owned by the ENTRY reader.
    class KeyReadNode;
    class ExtendedEntryReadNode;
    // ENTRY, read: PRIMARYKEY appends the row, EXTENDEDDATA fills the
    // row's play record. One node serves every ENTRY of its list.
    class EntryReadNode : public SaxNodeRead {
    public:
        EntryReadNode(const SmartPtr<ContentCollectionMgr>& manager, ContentList* list, int32_t version);
        const Hcy::GP::String& nodeName() const override;
        void readAttributes(SaxNodeAttributes& attributes) override;
        SaxNodeRead* childNode(const char16_t* name) override;
        // Owned by its list's reader.
        void endElement() override {}

        ~EntryReadNode() override;

    private:
        KeyReadNode* m_key;
        ExtendedEntryReadNode* m_extended;
        // The row this ENTRY's key added; -1 when it added none.
        int32_t m_addedRow = -1;
    };
    // ENTRY, PRIMARYKEY and EXTENDEDDATA written.
    class EntryWriteNode;
    class KeyWriteNode;
    class ExtendedEntryWriteNode;

    // Writing one list.
    PlayListWrapper(const SmartPtr<ContentList>& list, int32_t version);
    // Reading into `node` (null: the list is read and dropped) at `path`.
    PlayListWrapper(const SmartPtr<ContentCollectionMgr>& manager, PlaylistTreeNode* node, int32_t version,
                    const Hcy::GP::String& path);
    ~PlayListWrapper() override;
    const Hcy::GP::String& nodeName() const override;
    // TYPE makes the list; "could not create content list" without it.
    void readAttributes(SaxNodeAttributes& attributes) override;
    // Every child is a row; one not named ENTRY fails at its end tag.
    SaxNodeRead* childNode(const char16_t* name) override;
    // The list takes the node's path and replaces the node's list; the
    // node deletes itself (also when the read is abandoned).
    void endElement() override;
    // ENTRIES, TYPE.
    void writeAttributes(SaxNodeAttributes& attributes) override;
    // One ENTRY per row that resolves to an entry.
    void writeChildren(SaxWriter& writer) override;

private:
    SmartPtr<ContentList> m_list;
    SmartPtr<ContentCollectionMgr> m_manager;
    PlaylistTreeNode* m_node = nullptr;
    int32_t m_version;
    Hcy::GP::String m_path;
    EntryReadNode* m_entryReader = nullptr;
};

// The tree depth a NODE may reach (the root is level 0).
inline constexpr int32_t kMaxPlaylistTreeDepth = ContentCollectionMgr::kMaxTreeDepth;

} // namespace KxlSax
