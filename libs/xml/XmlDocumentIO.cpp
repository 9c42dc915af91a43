// The stream and file forms of XmlDocument.

#include "libs/xml/XmlDocument.h"

#include "libs/xml/XmlReadGuard.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"

#include <vector>

namespace {

// The header's integers are always big-endian, so the stream shows the tag
// as the characters "XML " whatever order the caller's stream is set to.
class BigEndianScope {
public:
    explicit BigEndianScope(Hcy::GP::Stream& s) : m_stream(s), m_saved(s.byteOrder())
    {
        // The initializer list has already saved the caller's order, so this change can be undone
        // on every way out of the scope, early returns and exceptions included.
        s.setByteOrder(Hcy::GP::ByteOrderBigEndian);
    }
    ~BigEndianScope() { m_stream.setByteOrder(m_saved); }

private:
    Hcy::GP::Stream& m_stream;
    int32_t m_saved;
};

} // namespace

// A nonzero length means that many bytes of bare XML at the current position. Zero means a 12-byte
// header comes first: tag, version, byte count.
bool XmlDocument::loadFromStream(Hcy::GP::Stream& stream, uint32_t length, const XmlLimits& limits)
{
    release();
    m_error.clear();
    Hcy::GP::IStorage* storage = stream.storage();
    if (!storage || !storage->isGood()) return fail("XML stream not readable");
    try {
        if (length == 0) {
            BigEndianScope order(stream);
            uint32_t tag = uint32_t(stream.readInt32());
            if (!storage->isGood() || tag != kStreamTag) return fail("not an XML stream");
            uint32_t version = uint32_t(stream.readInt32());
            // Older versions are accepted and read with the same layout; only a newer one is
            // refused.
            if (!storage->isGood() || version > kStreamVersion) return fail("XML stream of an unknown version");
            length = uint32_t(stream.readInt32());
            if (!storage->isGood()) return fail("XML stream cut short");
        }
        if (length == 0) return fail("empty XML document");
        // The count comes from the data: never trust it beyond what remains,
        // nor allocate for a document the limits refuse anyway.
        HcyXmlInternal::XmlReadGuard guard(limits);
        if (!guard.admitSize(length)) return fail(guard.refusal());
        int64_t here = storage->getPosition64();
        int64_t size = Hcy::GP::storageSize64(*storage);
        // Subtracting avoids overflow in here + length. With size 100 and here 12, a length of 88
        // passes and 89 fails. A negative stored count has become a huge unsigned one and ends
        // here if the limits admit it.
        if (here < 0 || size < 0 || int64_t(length) > size - here) return fail("XML stream cut short");
        std::vector<uint8_t> bytes(length);
        if (stream.read(bytes.data(), length) != length) return fail("XML stream cut short");
        return parseBuffer(bytes.data(), bytes.size(), limits);
    } catch (...) {
        release();
        return fail("XML stream not readable");
    }
}

bool XmlDocument::loadFromFile(const Hcy::GP::FileName& file, const XmlLimits& limits)
{
    release();
    m_error.clear();
    Hcy::GP::FileStream stream;
    if (!stream.open(file, Hcy::GP::StorageModeRead)) return fail("cannot open the XML file");
    const int64_t size = Hcy::GP::storageSize64(*stream.storage());
    HcyXmlInternal::XmlReadGuard guard(limits);
    bool ok = false;
    // An empty file must stop here, since loadFromStream would take length 0 as a request to read
    // a header.
    if (size <= 0)
        fail("empty XML document");
    else if (!guard.admitSize(uint64_t(size)) || size > int64_t(0xFFFFFFFFu))
        fail(guard.refused() ? guard.refusal() : "XML file too large");
    else
        ok = loadFromStream(stream, uint32_t(size), limits);
    stream.close();
    return ok;
}

bool XmlDocument::saveToStream(Hcy::GP::Stream& stream, bool withHeader) const
{
    std::vector<uint8_t> bytes;
    if (!saveToBytes(bytes)) return false;
    // The header stores the count as a signed 32-bit integer; the cap holds without a header too.
    if (bytes.size() > 0x7FFFFFFFu) return false;
    const uint32_t count = uint32_t(bytes.size());
    if (withHeader) {
        // Ends with this block, so the caller's byte order is back before the document bytes are
        // written.
        BigEndianScope order(stream);
        if (stream.writeInt32(int32_t(kStreamTag)) != 4) return false;
        if (stream.writeInt32(int32_t(kStreamVersion)) != 4) return false;
        if (stream.writeInt32(int32_t(count)) != 4) return false;
    }
    return stream.write(bytes.data(), count) == count;
}
