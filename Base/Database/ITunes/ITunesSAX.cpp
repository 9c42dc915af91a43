/*
 * Holds the node classes that a property list is read into and the rules for which child each
 * accepts. A generic factory picks a node by element name, while the playlist, track list and root
 * nodes create their own typed children instead. Dictionaries pair each key with the value after
 * it, and known keys are entered beforehand with typed placeholders, so that the values land
 * directly in the members the importer reads. A broken structure throws ITunesImportException, but
 * a playlist item without a usable id is only counted.
 */
#include "Base/Database/ITunes/ITunesSAX.h"

#include <climits>
#include <cwctype>

using Hcy::GP::String;

namespace ITunesSAX {

namespace {

const String kArray = u"array";
const String kData = u"data";
const String kDate = u"date";
const String kDict = u"dict";
const String kInteger = u"integer";
const String kString = u"string";
const String kTrue = u"true";
const String kFalse = u"false";
const String kPList = u"plist";
const String kKey = u"key";
const String kNoName;

[[noreturn]] void fail(const char* message)
{
    throw ITunesImportException(message);
}

// Built on the first lookup through a function-local static, which C++ initialises once even when
// threads race for it.
struct NameTable {
    std::map<String, int32_t> types;
    NameTable()
    {
        types = {{kArray, PL_ARRAY},     {kData, PL_DATA},     {kDate, PL_DATE},   {kDict, PL_DICT},
                 {kInteger, PL_INTEGER}, {kString, PL_STRING}, {kTrue, PL_TRUE},   {kFalse, PL_FALSE},
                 {kPList, PL_PLIST},     {kKey, PL_KEY}};
    }
};

} // namespace

int32_t typeOfElementName(const char16_t* name)
{
    static const NameTable table;
    auto found = table.types.find(String(name ? name : u""));
    return found == table.types.end() ? PL_OTHER : found->second;
}

// Skips leading ASCII white space, takes one optional sign and stops at the first character that
// is no digit; text without digits gives 0. Values out of range are clamped: "-3000000000" is held
// at 2147483648 in the loop and returned as -2147483648.
int32_t readIntegerText(const String& text)
{
    size_t at = 0;
    while (at < text.size() && text[at] < 128 && std::iswspace(wint_t(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = value * 10 + (text[at] - u'0');
        // Clamping at each digit keeps the next multiplication within 64 bits however long the
        // text is. The limit is one above INT32_MAX so that INT32_MIN can still be reached after
        // negation.
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return int32_t(value);
}

// ---- PListElem --------------------------------------------------------------
const String& PListElem::elementName() const { return kNoName; }
const String& PListElem::text() const { return kNoName; }
// A node that does not override this drops its text, such as the line breaks between child
// elements.
void PListElem::characters(const char16_t*, size_t) {}
void PListElem::endElement(const char16_t*) {}

SmartPtr<PListElem> createPListElem(const char16_t* name, const PListAttributes& attributes)
{
    switch (typeOfElementName(name)) {
    case PL_ARRAY: return makeNode<IArray>();
    case PL_DATA: return makeNode<IData>();
    case PL_DATE: return makeNode<IDate>();
    case PL_DICT: return makeNode<IDict>();
    case PL_INTEGER: return makeNode<IInteger>();
    case PL_STRING: return makeNode<IString>();
    case PL_TRUE: return makeNode<ITrue>();
    case PL_FALSE: return makeNode<IFalse>();
    case PL_PLIST: return makeNode<IPList>(attributes);
    case PL_KEY: return makeNode<IKey>();
    // An unknown element name does not fail here; it gets a node of its own, so that its end tag
    // still finds a partner on the stack.
    default: return makeNode<IAnyOtherType>();
    }
}

// ---- booleans and text ---------------------------------------------------------
const String& ITrue::elementName() const { return kTrue; }
const String& IFalse::elementName() const { return kFalse; }

SmartPtr<PListElem> ITrue::createChild(const char16_t* name, const PListAttributes& attributes)
{
    // Read and dropped: nothing keeps it but the handler's stack.
    return createPListElem(name, attributes);
}

void AtomarPListElem::characters(const char16_t* chars, size_t length)
{
    // Appends, because a SAX parser may deliver the text of one element in several pieces.
    m_text.append(chars, length);
}

SmartPtr<PListElem> AtomarPListElem::createChild(const char16_t*, const PListAttributes&)
{
    fail("this element may not have children");
}

template <int32_t Type>
const String& ITextElem<Type>::elementName() const
{
    switch (Type) {
    case PL_STRING: return kString;
    case PL_INTEGER: return kInteger;
    case PL_DATE: return kDate;
    case PL_DATA: return kData;
    default: return kKey;
    }
}
// The member is defined in this file only, so each type in use needs its instantiation here. A new
// one also needs a case above, or it would be named as a key.
template class ITextElem<PL_STRING>;
template class ITextElem<PL_INTEGER>;
template class ITextElem<PL_DATE>;
template class ITextElem<PL_DATA>;
template class ITextElem<PL_KEY>;

void IIntKey::characters(const char16_t* chars, size_t length)
{
    IKey::characters(chars, length);
    // Reads the whole text so far, not just the new piece: "12" followed by "34" gives 12, then
    // 1234.
    value = readIntegerText(m_text);
}

// ---- containers -------------------------------------------------------------------
const String& IArray::elementName() const { return kArray; }

SmartPtr<PListElem> IArray::createChild(const char16_t* name, const PListAttributes& attributes)
{
    SmartPtr<PListElem> child = createPListElem(name, attributes);
    items.push_back(child);
    return child;
}

const String& IDict::elementName() const { return kDict; }

SmartPtr<PListElem> IDict::find(const String& key) const
{
    auto found = entries.find(key);
    return found == entries.end() ? nullptr : found->second;
}

void IDict::enter(const char16_t* key, const SmartPtr<PListElem>& placeholder)
{
    entries[String(key)] = placeholder;
}

// Children must alternate between key and value. A key is only remembered at first, since its text
// arrives after this call; by the time the value starts, the key element has ended and its text is
// complete.
SmartPtr<PListElem> IDict::createChild(const char16_t* name, const PListAttributes& attributes)
{
    SmartPtr<PListElem> child = createPListElem(name, attributes);
    if (!pendingKey) {
        if (child->type() != PL_KEY) fail("dict elements in wrong order");
        pendingKey = child;
        return child;
    }
    const String key = pendingKey->text();
    pendingKey.reset();
    auto found = entries.find(key);
    if (found == entries.end()) {
        entries.emplace(key, child);
        return child;
    }
    // A placeholder or an earlier value under the same key receives this
    // element's text and children in place.
    if (found->second->type() != child->type()) fail("type mismatch in IDict");
    // The child made above served only for the type comparison and is released. The handler pushes
    // the stored node instead, which is how a placeholder gets filled.
    return found->second;
}

// The value of a key the import does not read is still parsed, but not entered in the dictionary,
// so it is released once its element ends. Clearing the pending key makes the next child a key
// again.
SmartPtr<PListElem> ITrack::createChild(const char16_t* name, const PListAttributes& attributes)
{
    if (pendingKey && !isTrackKeyRead(pendingKey->text())) {
        pendingKey.reset();
        return createPListElem(name, attributes);
    }
    return IDict::createChild(name, attributes);
}

// Makes an Elem directly, because the generic factory would give a plain IDict where an IPlayList
// is needed.
template <class Elem>
SmartPtr<PListElem> ITypedArray<Elem>::createChild(const char16_t* name, const PListAttributes&)
{
    SmartPtr<Elem> child = makeNode<Elem>();
    items.push_back(child);
    if (typeOfElementName(name) != PL_DICT) fail("type mismatch in ITypedArray");
    return child;
}
template class ITypedArray<IDict>;
template class ITypedArray<IPlayList>;

namespace {

// One entry of "Playlist Items": a dictionary that hands its id to the
// array when it ends. The array outlives it (it is below it on the stack).
class IPlayListItem : public IDict {
public:
    explicit IPlayListItem(IPlayListItems& owner) : m_owner(owner) {}
    void endElement(const char16_t*) override { m_owner.takeItem(*this); }

private:
    IPlayListItems& m_owner;
};

} // namespace

SmartPtr<PListElem> IPlayListItems::createChild(const char16_t* name, const PListAttributes&)
{
    if (typeOfElementName(name) != PL_DICT) fail("type mismatch in ITypedArray");
    // The item is not stored: only the stack holds it, and just its track id outlives it, which
    // keeps long playlists small.
    return makeNode<IPlayListItem>(*this);
}

void IPlayListItems::takeItem(const IDict& item)
{
    static const String kTrackId = u"Track ID";
    // One damaged item costs that item: the rest of the playlist, and of a
    // library of maybe 100,000 tracks, is still worth importing.
    SmartPtr<PListElem> id = item.find(kTrackId);
    if (!id || id->type() != PL_INTEGER) {
        ++skippedItems;
        return;
    }
    // Ids stay in file order, and a track listed twice is kept twice.
    trackIds.push_back(readIntegerText(id->text()));
}

// Each member and its dictionary entry share one node. Without the entry, the parsed value would
// go to a new node and the member would stay blank. The members are set even when the file lacks
// the key, and a value of another type, such as an integer under "Name", fails the parse.
IPlayList::IPlayList()
    : items(makeNode<IPlayListItems>()), name(makeNode<IString>()), persistentId(makeNode<IString>()),
      parentPersistentId(makeNode<IString>()), smartInfo(makeNode<IData>())
{
    enter(u"Playlist Items", items);
    enter(u"Name", name);
    enter(u"Playlist Persistent ID", persistentId);
    enter(u"Parent Persistent ID", parentPersistentId);
    enter(u"Smart Info", smartInfo);
}

// The same sharing gives the generic dict and array elements under these keys their typed nodes,
// whose own createChild then takes over.
IRootDict::IRootDict() : tracks(makeNode<ITrackList>()), playlists(makeNode<IPlayListArray>())
{
    enter(u"Tracks", tracks);
    enter(u"Playlists", playlists);
}

SmartPtr<PListElem> ITrackList::createChild(const char16_t* name, const PListAttributes&)
{
    switch (typeOfElementName(name)) {
    case PL_KEY:
        if (pendingKey) fail("wrong order of keys in track list");
        pendingKey = makeNode<IIntKey>();
        return pendingKey;
    case PL_DICT: {
        // The value -1 marks a key without a number, so a key whose text reads as -1 is refused
        // too.
        if (!pendingKey || pendingKey->value == -1) fail("wrong order of keys in track list");
        SmartPtr<ITrack> track = makeNode<ITrack>();
        // Stored before its contents are read; a repeated id replaces the earlier track.
        tracks[pendingKey->value] = track;
        pendingKey.reset();
        return track;
    }
    default: fail("unexpected element in track list");
    }
}

IPList::IPList(const PListAttributes& attributes)
{
    String version;
    if (!attributes.get(u"version", version)) fail("plist is missing version information");
    if (version != u"1.0") fail("plist has wrong version (expected 1.0)");
}

const String& IPList::elementName() const { return kPList; }

SmartPtr<PListElem> IPList::createChild(const char16_t* name, const PListAttributes&)
{
    if (root) fail("plist has more than one child");
    if (typeOfElementName(name) != PL_DICT) fail("plist has wrong child type");
    // Attached before its contents arrive, so the part already read can be reached after a
    // failure.
    root = makeNode<IRootDict>();
    return root;
}

} // namespace ITunesSAX
