#pragma once
// The collection file (KXL) on the SAX framework: one node class per
// element. The collection file, exported playlists and history files are all
// such documents:
//
//   <?xml version="1.0" encoding="UTF-8" standalone="no" ?>
//   <KXL VERSION="14"><HEAD COMPANY="Halcyra" PROGRAM="Sorvane"></HEAD>
//   <MUSICFOLDERS><MUSICFOLDER DIR="/home/dj/Music/"></MUSICFOLDER>
//   </MUSICFOLDERS>
//   <COLLECTION ENTRIES="1"><ENTRY ...>...</ENTRY>
//   </COLLECTION>
//   <PLAYLISTS><NODE TYPE="FOLDER" NAME="$ROOT">...</NODE>
//   </PLAYLISTS>
//   </KXL>
//
// Reading builds the collection directly from the elements as they arrive:
// one pass, only the open elements held. The top-level elements may come in
// any order and any number of times (two MUSICFOLDERS append twice, two
// COLLECTION elements add both sets of tracks). Files up to version 14 are
// read, each element by the rules of the file's version; later versions are
// refused. Writing walks the manager's collection in location-id order.
//
// Both directions run on the thread of the file operation, which owns the
// manager meanwhile: every track read is applied at once.

#include <cstdint>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/xml/SaxNode.h"

class ContentCollection;

namespace KxlSax {

// The version written; files of later versions are refused.
inline constexpr int32_t kCurrentVersion = 14;
// HEAD's COMPANY.
inline constexpr char16_t kCompany[] = u"Halcyra";

// KXL, the root. Owned by the caller; its endElement and abortElement do
// nothing.
class KxlRootNode : public SaxNode {
public:
    // A write passes version 14 and readContext false; a read passes 14 and
    // the caller's readContext, and the file's VERSION replaces the version.
    // With readContext every track read gets BPM quality 1.0 and is committed
    // as touched now. A manager that is being destroyed is not held: the
    // document then reads into nothing and writes no children.
    KxlRootNode(const SmartPtr<ContentCollectionMgr>& manager, const Hcy::GP::FileName& file, int32_t version,
                bool readContext);

    const Hcy::GP::String& nodeName() const override;
    // VERSION is required: without it a runtime error "missing kxl version";
    // above 14 the version is kept and a runtime error "unsupported
    // version" is thrown. Letters read as version 0 (the oldest rules).
    void readAttributes(SaxNodeAttributes& attributes) override;
    // HEAD, MUSICFOLDERS, COLLECTION, PLAYLISTS and the old top-level
    // PLAYLIST; null (the read fails) for any other element.
    SaxNodeRead* childNode(const char16_t* name) override;
    void endElement() override {}
    void abortElement() override {}
    // VERSION.
    void writeAttributes(SaxNodeAttributes& attributes) override;
    // HEAD, MUSICFOLDERS, COLLECTION and PLAYLISTS, in this order.
    void writeChildren(SaxWriter& writer) override;

    // The version read (after a refused future version too).
    int32_t getVersion() const { return m_version; }
    bool getReadContext() const { return m_readContext; }
    const SmartPtr<ContentCollectionMgr>& getManager() const { return m_manager; }
    const Hcy::GP::FileName& getFile() const { return m_file; }

private:
    SmartPtr<ContentCollectionMgr> m_manager;
    Hcy::GP::FileName m_file;
    int32_t m_version;
    bool m_readContext;
};

// HEAD: which program wrote the file. Read, its attributes are ignored and
// any child element fails the read.
class HeadNode : public SaxNode {
public:
    HeadNode(const Hcy::GP::String& company, const Hcy::GP::String& program);
    const Hcy::GP::String& nodeName() const override;
    // Made for one element by the root: deletes itself.
    void endElement() override { delete this; }
    void writeAttributes(SaxNodeAttributes& attributes) override;

private:
    Hcy::GP::String m_company;
    Hcy::GP::String m_program;
};

// MUSICFOLDERS over the collection's music-folder list.
class MusicFoldersWrapper : public SaxNode {
public:
    // MUSICFOLDER: DIR is required (else a runtime error "missing dir
    // attribute in musicfolder"); its text, as it stands, is appended.
    class FolderReadNode : public SaxNodeRead {
    public:
        explicit FolderReadNode(const SmartPtr<ContentCollection>& collection);
        const Hcy::GP::String& nodeName() const override;
        void readAttributes(SaxNodeAttributes& attributes) override;
        void endElement() override { delete this; }

    private:
        SmartPtr<ContentCollection> m_collection;
    };
    // MUSICFOLDER: DIR, the folder's path text exactly as stored.
    class FolderWriteNode : public SaxNodeWrite {
    public:
        explicit FolderWriteNode(const Hcy::GP::FileName& folder) : m_folder(folder) {}
        const Hcy::GP::String& nodeName() const override;
        void writeAttributes(SaxNodeAttributes& attributes) override;

    private:
        const Hcy::GP::FileName& m_folder;
    };

    // Reading appends to the list (nothing is emptied, duplicates stay);
    // writing writes it in list order.
    explicit MusicFoldersWrapper(const SmartPtr<ContentCollection>& collection);
    const Hcy::GP::String& nodeName() const override;
    // Any child element becomes a folder; one not named MUSICFOLDER fails
    // at its end tag.
    SaxNodeRead* childNode(const char16_t* name) override;
    void endElement() override { delete this; }
    void writeAttributes(SaxNodeAttributes&) override {}
    void writeChildren(SaxWriter& writer) override;

private:
    SmartPtr<ContentCollection> m_collection;
};

// COLLECTION: the tracks. Reading runs as one commit on the manager, from
// the start tag to the end tag (or to an abandoned read); each ENTRY is a new
// track applied at its end tag. Progress goes to the manager's listeners,
// phase 0 reading and 1 writing, whenever it grew by more than half a
// percent of ENTRIES (none when ENTRIES is 0 or missing).
class ContentListWrapper : public SaxNode {
public:
    ContentListWrapper(const SmartPtr<ContentCollectionMgr>& manager, const Hcy::GP::FileName& file,
                       int32_t version, bool readContext);
    const Hcy::GP::String& nodeName() const override;
    // Begins the commit; ENTRIES is the expected count.
    void readAttributes(SaxNodeAttributes& attributes) override;
    // ENTRY: a new track and its reader; null (the read fails) for any
    // other element.
    SaxNodeRead* childNode(const char16_t* name) override;
    // Ends the commit; deletes the node (also when the read is abandoned).
    void endElement() override;
    // ENTRIES: the number of entries of every kind.
    void writeAttributes(SaxNodeAttributes& attributes) override;
    // One ENTRY per track in location-id order; folders are counted for the
    // progress but not written.
    void writeChildren(SaxWriter& writer) override;

private:
    // Reports percent when it grew by more than 0.5 since the last report.
    void countProgress(int32_t phase, int64_t expected);

    SmartPtr<ContentCollectionMgr> m_manager;
    Hcy::GP::FileName m_file;
    ContentCollectionMgr::CommitHandle m_commit;
    int32_t m_version;
    bool m_readContext;
    int64_t m_count = 0;
    int64_t m_expected = 0;
    float m_lastPercent = 0.0f;
};

} // namespace KxlSax
