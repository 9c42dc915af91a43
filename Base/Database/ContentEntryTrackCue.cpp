#include "Base/Database/ContentEntryTrackCue.h"

#include <type_traits>

#include "Base/Database/EntryTextLimit.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/XmlDocument.h"

using Hcy::GP::String;

// One node base (one pointer), the pooled name and six fields: a cue vector
// of a collection's 300,000 cues is not to grow back unnoticed.
static_assert(sizeof(ContentEntryTrackCue) <= 48, "a cue record takes 48 bytes");

namespace {

// The element and attribute names, built once.
struct CueNames {
    const String element = u"CUE_V2";
    const String name = u"NAME";
    const String displayOrder = u"DISPL_ORDER";
    const String type = u"TYPE";
    const String start = u"START";
    const String length = u"LEN";
    const String repeats = u"REPEATS";
    const String hotcue = u"HOTCUE";
};

const CueNames& names()
{
    static const CueNames n;
    return n;
}

// The attribute's value, or the reader's error naming the missing field.
void requireAttribute(SaxAttributeCursor& attributes, const String& name, XmlValue& out, const char* field)
{
    if (!attributes.find(name, static_cast<String&>(out)))
        throw SaxException(std::string("missing ") + field + " in ContentEntryTrackCue");
}

} // namespace

ContentEntryTrackCue::ContentEntryTrackCue() { init(); }

void ContentEntryTrackCue::init()
{
    // Every new record takes this name: one shared reference, no look-up.
    static const PooledText unnamed = [] {
        PooledText text;
        text = String(u"Unnamed");
        return text;
    }();
    m_name = unnamed;
    m_displayOrder = 0;
    m_type = TypeCue;
    m_start = 0.0;
    m_length = 0.0;
    m_repeats = -1;
    m_hotcue = kNoHotcue;
}

void ContentEntryTrackCue::setName(const String& name)
{
    m_name = isEntryTextTooLong(name) ? boundEntryText(name, "Cue name") : name;
}

const char16_t* ContentEntryTrackCue::typeName(int32_t type)
{
    switch (type) {
    case TypeCue: return u"Cue";
    case TypeFadeIn: return u"Fade-In";
    case TypeFadeOut: return u"Fade-Out";
    case TypeLoad: return u"Load";
    case TypeGrid: return u"Grid";
    case TypeLoop: return u"Loop";
    default: return u"Floating";
    }
}

void ContentEntryTrackCue::setStart(double start)
{
    if (start >= 0.0) m_start = start;
}

void ContentEntryTrackCue::setLength(double length)
{
    if (length >= 0.0) m_length = length;
}

bool ContentEntryTrackCue::operator==(const ContentEntryTrackCue& other) const
{
    return m_name == other.m_name && m_displayOrder == other.m_displayOrder && m_type == other.m_type &&
           m_start == other.m_start && m_length == other.m_length && m_repeats == other.m_repeats &&
           m_hotcue == other.m_hotcue;
}

const String& ContentEntryTrackCue::nodeName() const { return names().element; }

void ContentEntryTrackCue::readAttributes(SaxNodeAttributes& tag)
{
    const CueNames& n = names();
    // A collection holds several cues a track: the tag is listed once.
    SaxAttributeCursor attributes(tag);
    XmlValue value;
    requireAttribute(attributes, n.name, value, "Name");
    setName(value);
    requireAttribute(attributes, n.displayOrder, value, "DisplayOrder");
    m_displayOrder = value.toInt();
    requireAttribute(attributes, n.type, value, "Type");
    m_type = value.toInt();
    requireAttribute(attributes, n.start, value, "StartPos");
    setStart(value.toDouble());
    requireAttribute(attributes, n.length, value, "Length");
    setLength(value.toDouble());
    requireAttribute(attributes, n.repeats, value, "Repeats");
    m_repeats = value.toInt();
    if (attributes.find(n.hotcue, static_cast<String&>(value))) m_hotcue = value.toInt();
}

SaxNodeRead* ContentEntryTrackCue::childNode(const char16_t* name)
{
    return SaxSerializationHelper::createDummyNode(name);
}

void ContentEntryTrackCue::writeAttributes(SaxNodeAttributes& attributes) const
{
    const CueNames& n = names();
    XmlValue value;
    // Positions and lengths are written so that they read back as the same
    // double: six significant digits would move a cue an hour into a mix by
    // up to 5 ms.
    auto number = [&](const String& name, auto v) {
        if constexpr (std::is_same_v<decltype(v), double>)
            value.setDoubleExact(v);
        else
            value.setInt(v);
        attributes.setAttribute(name, value);
    };
    attributes.setAttribute(n.name, m_name.get());
    number(n.displayOrder, m_displayOrder);
    number(n.type, m_type);
    number(n.start, m_start);
    number(n.length, m_length);
    number(n.repeats, m_repeats);
    number(n.hotcue, m_hotcue);
}
