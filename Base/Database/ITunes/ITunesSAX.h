#pragma once
// The typed tree of an iTunes library file (an XML property list): one
// reference-counted node per element, built by the SAX handler
// (ITunesLibImport.h) while the parser reads, and checked as it grows: the
// kinds of values under the keys the import knows, the order of keys and
// values, the property-list version. The first violation ends the parse
// with ITunesImportException.
//
// Nodes start with a count of zero; every node handed out is held by
// SmartPtr (the parent's reference where it keeps the child, the handler's
// for its stack). A released tree is deleted by the deferred-deletion
// thread one node at a time, so a deeply nested tree never recurses.
//
// One thread (the import thread) builds and reads a tree.

#include "Base/Database/QueryFlag.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

namespace ITunesSAX {

enum PListType : int32_t {
    PL_ARRAY = 0,
    PL_DATA = 1,
    PL_DATE = 2,
    PL_DICT = 3,
    PL_INTEGER = 5,
    PL_STRING = 6,
    PL_TRUE = 7,
    PL_FALSE = 8,
    PL_PLIST = 9,
    PL_KEY = 10,
    PL_OTHER = 11,
};

class ITunesImportException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AbortException : public std::runtime_error {
public:
    AbortException() : std::runtime_error("Abort") {}
};

// The attributes of the element being started (only "plist" reads them).
class PListAttributes {
public:
    virtual ~PListAttributes() = default;
    // False when the element has no such attribute.
    virtual bool get(const char16_t* name, Hcy::GP::String& out) const = 0;
};

// The type code of an element name (exact, case-sensitive); PL_OTHER for
// any name not in the table.
int32_t typeOfElementName(const char16_t* name);
// Leading white space, an optional sign and the decimal digits up to the
// first other character; 0 for text that does not start with a number.
// Values beyond 32 bits are held at the nearest bound.
int32_t readIntegerText(const Hcy::GP::String& text);

class PListElem : public RefCount {
public:
    virtual int32_t type() const = 0;
    virtual const Hcy::GP::String& elementName() const;
    virtual const Hcy::GP::String& text() const;
    virtual void characters(const char16_t* chars, size_t length);
    virtual void endElement(const char16_t* name);
    virtual SmartPtr<PListElem> createChild(const char16_t* name, const PListAttributes& attributes) = 0;
};

// The node the generic factory makes for the element name.
SmartPtr<PListElem> createPListElem(const char16_t* name, const PListAttributes& attributes);

// A new node held by a SmartPtr alone.
template <class T, class... Args>
SmartPtr<T> makeNode(Args&&... args)
{
    T* node = new T(std::forward<Args>(args)...);
    node->addRef(true);
    SmartPtr<T> held(node);
    node->release();
    return held;
}

class ITrue : public PListElem {
public:
    int32_t type() const override { return PL_TRUE; }
    const Hcy::GP::String& elementName() const override;
    SmartPtr<PListElem> createChild(const char16_t* name, const PListAttributes& attributes) override;
};

class IFalse : public ITrue {
public:
    int32_t type() const override { return PL_FALSE; }
    const Hcy::GP::String& elementName() const override;
};

// A text element: its character data appended as it arrives; no children.
class AtomarPListElem : public PListElem {
public:
    const Hcy::GP::String& text() const override { return m_text; }
    void characters(const char16_t* chars, size_t length) override;
    SmartPtr<PListElem> createChild(const char16_t* name, const PListAttributes& attributes) override;

protected:
    Hcy::GP::String m_text;
};

template <int32_t Type>
class ITextElem : public AtomarPListElem {
public:
    int32_t type() const override { return Type; }
    const Hcy::GP::String& elementName() const override;
};
using IString = ITextElem<PL_STRING>;
using IInteger = ITextElem<PL_INTEGER>;
using IDate = ITextElem<PL_DATE>;
using IData = ITextElem<PL_DATA>;
using IKey = ITextElem<PL_KEY>;

// An element of unknown name ("real", ...): kept with its text.
class IAnyOtherType : public AtomarPListElem {
public:
    int32_t type() const override { return PL_OTHER; }
};

// A track id key: the whole text read again as an integer at each piece.
class IIntKey : public IKey {
public:
    void characters(const char16_t* chars, size_t length) override;
    int32_t value = -1;
};

class IArray : public PListElem {
public:
    int32_t type() const override { return PL_ARRAY; }
    const Hcy::GP::String& elementName() const override;
    SmartPtr<PListElem> createChild(const char16_t* name, const PListAttributes& attributes) override;
    std::vector<SmartPtr<PListElem>> items;
};

class IDict : public PListElem {
public:
    int32_t type() const override { return PL_DICT; }
    const Hcy::GP::String& elementName() const override;
    SmartPtr<PListElem> createChild(const char16_t* name, const PListAttributes& attributes) override;
    // The node entered under the key (exact), or null.
    SmartPtr<PListElem> find(const Hcy::GP::String& key) const;

    std::map<Hcy::GP::String, SmartPtr<PListElem>> entries;
    SmartPtr<PListElem> pendingKey;

protected:
    void enter(const char16_t* key, const SmartPtr<PListElem>& placeholder);
};

// A track's dictionary keeps only the keys the import reads (isTrackKeyRead):
// a library's tracks carry twenty-odd keys each, and holding the others for
// 100,000 tracks until the import ends cost hundreds of megabytes. A value
// under another key is still read whole (a text node with children fails as
// anywhere), then dropped, so two values of different kinds under such a
// key are no longer a failure: nothing reads them.
class ITrack : public IDict {
public:
    SmartPtr<PListElem> createChild(const char16_t* name, const PListAttributes& attributes) override;
};

// Whether the import reads a track's value under this key (its key table
// and "Movie"); defined with the import.
bool isTrackKeyRead(const Hcy::GP::String& key);

class IPlayList;

// An array whose every child is a dictionary of the element type.
template <class Elem>
class ITypedArray : public PListElem {
public:
    int32_t type() const override { return PL_ARRAY; }
    SmartPtr<PListElem> createChild(const char16_t* name, const PListAttributes& attributes) override;
    std::vector<SmartPtr<Elem>> items;
};

class IPlayListItems : public ITypedArray<IDict> {
public:
    // Each entry's "Track ID" is taken as the entry ends and the entry is
    // not kept: a large library lists millions of items, whose dictionaries
    // would otherwise all live until the import ends. An entry without an
    // id, or whose id is no "integer", is skipped and counted. A second
    // "Playlist Items" under the same key adds its ids after the first's.
    SmartPtr<PListElem> createChild(const char16_t* name, const PListAttributes& attributes) override;
    void takeItem(const IDict& item);
    std::vector<int32_t> trackIds;
    int32_t skippedItems = 0;
};

class IPlayList : public IDict {
public:
    IPlayList();
    SmartPtr<IPlayListItems> items;
    SmartPtr<IString> name;
    SmartPtr<IString> persistentId;
    SmartPtr<IString> parentPersistentId;
    SmartPtr<IData> smartInfo;
};

class IPlayListArray : public ITypedArray<IPlayList> {};

class ITrackList : public PListElem {
public:
    int32_t type() const override { return PL_DICT; }
    SmartPtr<PListElem> createChild(const char16_t* name, const PListAttributes& attributes) override;
    std::map<int32_t, SmartPtr<ITrack>> tracks;
    SmartPtr<IIntKey> pendingKey;
};

class IRootDict : public IDict {
public:
    IRootDict();
    SmartPtr<ITrackList> tracks;
    SmartPtr<IPlayListArray> playlists;
};

class IPList : public PListElem {
public:
    // Reads "version", which must be exactly "1.0".
    explicit IPList(const PListAttributes& attributes);
    int32_t type() const override { return PL_PLIST; }
    const Hcy::GP::String& elementName() const override;
    SmartPtr<PListElem> createChild(const char16_t* name, const PListAttributes& attributes) override;
    SmartPtr<IRootDict> root;
};

} // namespace ITunesSAX
