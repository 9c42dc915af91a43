/*
 * Moves typed values, counted strings and sized chunks between memory and a storage the stream
 * does not own, reversing bytes when the stream's order differs from the machine's. Typed reads go
 * through readExact, which marks the storage failed on a short read, so readChunkHeader can take
 * two fields and check the state once. Chunks nest by position: the value beginChunk returns has
 * to reach endChunk, which patches the size. Readers check each header against its parent's end
 * and leave by an absolute seek.
 */
#include "libs/gp/BinaryStream.h"

#include "libs/gp/FileName.h"

#include <bit>
#include <cstring>

namespace Hcy::GP {

namespace {

// Strings are read in pieces of this many bytes, so the buffer grows only as
// far as bytes actually arrive.
constexpr uint32_t kStringPiece = 64 * 1024;

// Any size other than 2 or 4 takes the 64-bit swap, so U has to be 2, 4 or 8 bytes wide.
template <typename U>
U swapBytes(U v)
{
    if constexpr (sizeof(U) == 2) return U(__builtin_bswap16(uint16_t(v)));
    else if constexpr (sizeof(U) == 4) return U(__builtin_bswap32(uint32_t(v)));
    else return U(__builtin_bswap64(uint64_t(v)));
}

} // namespace

// True when values must be byte-reversed between memory and the stream.
#define SORVANE_SWAP(order) \
    ((std::endian::native == std::endian::little) != ((order) == ByteOrderLittleEndian))

// ---- raw ----------------------------------------------------------------

uint32_t Stream::write(const void* data, uint32_t count)
{
    return m_storage ? m_storage->write(data, count) : 0;
}

uint32_t Stream::read(void* buffer, uint32_t count)
{
    return m_storage ? m_storage->read(buffer, count) : 0;
}

bool Stream::readExact(void* buffer, uint32_t count)
{
    if (!m_storage) return false;
    if (m_storage->read(buffer, count) == count) return true;
    // A range window's reads stop at its end without failing the window, so
    // the short read is marked here: readers see every cut value the same
    // way, and a loop over chunk headers ends instead of reading zeros.
    m_storage->setFailed();
    return false;
}

void Stream::seek(int32_t offset, int origin)
{
    if (m_storage) m_storage->seek(offset, origin);
}

int64_t Stream::position() const
{
    if (!m_storage) return -1;
    int64_t at = m_storage->getPosition64();
    // Keeps the low 32 bits: a storage at 0x100000010 reports 0x10. The chunk methods build on
    // this value, hence their 4 GiB limit.
    return at < 0 ? -1 : int64_t(uint32_t(at));
}

// ---- typed values -------------------------------------------------------

uint32_t Stream::writeInt8(int8_t value)
{
    return write(&value, 1);
}

uint32_t Stream::writeBool(bool value)
{
    return writeInt8(value ? 1 : 0);
}

uint32_t Stream::writeInt16(int16_t value)
{
    uint16_t v = uint16_t(value);
    if (SORVANE_SWAP(m_byteOrder)) v = swapBytes(v);
    return write(&v, 2);
}

uint32_t Stream::writeInt32(int32_t value)
{
    uint32_t v = uint32_t(value);
    if (SORVANE_SWAP(m_byteOrder)) v = swapBytes(v);
    return write(&v, 4);
}

uint32_t Stream::writeFloat(float value)
{
    return writeInt32(std::bit_cast<int32_t>(value));
}

uint32_t Stream::writeDouble(double value)
{
    uint64_t v = std::bit_cast<uint64_t>(value);
    if (SORVANE_SWAP(m_byteOrder)) v = swapBytes(v);
    return write(&v, 8);
}

int8_t Stream::readInt8()
{
    int8_t v = 0;
    return readExact(&v, 1) ? v : int8_t(0);
}

bool Stream::readBool()
{
    // Any nonzero byte counts as true, and a missing byte reads as false.
    return readInt8() != 0;
}

int16_t Stream::readInt16()
{
    uint16_t v = 0;
    // A short read may have filled part of v, so the result is a plain 0 and only the storage's
    // state tells it from a stored 0.
    if (!readExact(&v, 2)) return 0;
    if (SORVANE_SWAP(m_byteOrder)) v = swapBytes(v);
    return int16_t(v);
}

int32_t Stream::readInt32()
{
    uint32_t v = 0;
    if (!readExact(&v, 4)) return 0;
    if (SORVANE_SWAP(m_byteOrder)) v = swapBytes(v);
    return int32_t(v);
}

float Stream::readFloat()
{
    return std::bit_cast<float>(readInt32());
}

double Stream::readDouble()
{
    uint64_t v = 0;
    if (!readExact(&v, 8)) return 0.0;
    if (SORVANE_SWAP(m_byteOrder)) v = swapBytes(v);
    return std::bit_cast<double>(v);
}

// ---- strings ------------------------------------------------------------

uint32_t Stream::writeString(const String& text)
{
    // Readers take a negative count as damage, so a text whose length does not fit an int32 is
    // refused before anything is written.
    if (text.size() > 0x7FFFFFFFu) return 0;
    const auto count = uint32_t(text.size());
    uint32_t written = writeInt32(int32_t(count));
    if (count == 0 || written != 4) return written;
    // The largest count let through, 0x7FFFFFFF, doubles to 0xFFFFFFFE, which still fits the
    // 32-bit byte count.
    if (!SORVANE_SWAP(m_byteOrder)) return written + write(text.data(), count * 2);
    // Big-endian: swap a copy, in pieces so long texts need no second full copy.
    char16_t piece[2048];
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done < 2048 ? count - done : 2048;
        for (uint32_t i = 0; i < n; ++i) piece[i] = char16_t(swapBytes(uint16_t(text[done + i])));
        uint32_t moved = write(piece, n * 2);
        written += moved;
        // A short write ends the loop. The bytes that did go out are already in the sum, so the
        // caller sees a total below 4 + 2 * count.
        if (moved != n * 2) break;
        done += n;
    }
    return written;
}

String Stream::readString()
{
    String out;
    if (!m_storage) return out;
    int32_t count = readInt32();
    // readInt32 also returns 0 for a cut value, so the state, not the count, tells a missing count
    // from an empty string.
    if (!m_storage->isGood()) return out;
    if (count < 0) {
        m_storage->setFailed();
        return out;
    }
    if (!readCounted(out, uint32_t(count))) return out;
    if (SORVANE_SWAP(m_byteOrder)) {
        for (auto& unit : out) unit = char16_t(swapBytes(uint16_t(unit)));
    }
    return out;
}

uint32_t Stream::writeNarrowString(const std::string& text)
{
    if (text.size() > 0x7FFFFFFFu) return 0;
    const auto count = uint32_t(text.size());
    uint32_t written = writeInt32(int32_t(count));
    if (count > 0 && written == 4) written += write(text.data(), count);
    return written;
}

// Grows out by at most 64 KiB per round, that is 65536 narrow or 32768 wide units. A narrow count
// of 200000 takes three full pieces and one of 3392, while a count of two billion over ten
// remaining bytes fails after the first piece. Units arrive in stream order, so readString swaps
// them afterwards.
template <class Text>
bool Stream::readCounted(Text& out, uint64_t count)
{
    constexpr uint64_t unitSize = sizeof(typename Text::value_type);
    constexpr uint64_t pieceUnits = kStringPiece / unitSize;
    out.clear();
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = count - done < pieceUnits ? count - done : pieceUnits;
        out.resize(size_t(done + n));
        if (!readExact(out.data() + done, uint32_t(n * unitSize))) {
            // Fewer bytes than the count promised: a false count.
            if (m_storage) m_storage->setFailed();
            out.clear();
            return false;
        }
        done += n;
    }
    return true;
}

std::string Stream::readNarrowString()
{
    std::string out;
    if (!m_storage) return out;
    int32_t count = readInt32();
    if (!m_storage->isGood()) return out;
    if (count < 0) {
        m_storage->setFailed();
        return out;
    }
    readCounted(out, uint32_t(count));
    return out;
}

uint32_t Stream::writeShortString(const std::string& text)
{
    if (text.size() > 255) return 0;
    // The casts keep the bit pattern: a length of 200 goes out as 0xC8, and readShortString takes
    // it back into an unsigned byte as 200.
    uint32_t written = writeInt8(int8_t(uint8_t(text.size())));
    if (!text.empty() && written == 1) written += write(text.data(), uint32_t(text.size()));
    return written;
}

std::unique_ptr<char[]> Stream::readShortString()
{
    uint8_t count = 0;
    if (!readExact(&count, 1)) return nullptr;
    // One byte more than the count holds the terminator, so an empty text gives a valid "" and
    // null is left to mean a failed read.
    auto out = std::make_unique<char[]>(size_t(count) + 1);
    if (count > 0 && !readExact(out.get(), count)) return nullptr;
    out[count] = 0;
    return out;
}

// ---- chunks -------------------------------------------------------------

int64_t Stream::beginChunk(int32_t id)
{
    writeInt32(id);
    int64_t sizePosition = position();
    writeInt32(0);
    return sizePosition;
}

bool Stream::endChunk(int64_t sizePosition)
{
    if (!m_storage || sizePosition < 0) return false;
    int64_t end = position();
    // With the id at 100 the placeholder is at 104 and the payload starts at 108, so an end of 120
    // gives 120 - 104 - 4 = 12. An end before the payload, or a size beyond int32, is refused
    // before the position moves.
    if (end < sizePosition + 4 || end - sizePosition - 4 > 0x7FFFFFFF) return false;
    m_storage->seek64(sizePosition, SeekFromStart);
    // The size goes out in the byte order set at this moment, so the order has to be the one the
    // header will be read in.
    uint32_t written = writeInt32(int32_t(end - sizePosition - 4));
    // Done even after a short patch, so that the next write continues behind the payload instead
    // of over its start.
    m_storage->seek64(end, SeekFromStart);
    return written == 4 && m_storage->isGood();
}

bool Stream::readChunkHeader(ChunkHeader& chunk, int64_t parentEnd)
{
    // Cleared first, so a failed call leaves an empty header and not the previous chunk's values.
    chunk = ChunkHeader{};
    if (!m_storage || !m_storage->isGood()) return false;
    int32_t id = readInt32();
    int32_t size = readInt32();
    if (!m_storage->isGood()) return false;
    int64_t start = position();
    int64_t limit = parentEnd;
    if (limit < 0) limit = storageSize64(*m_storage);
    // A size from outside must keep the chunk inside its parent (or the
    // data): otherwise a reader would skip into the middle of something else.
    if (start < 0 || size < 0 || start > limit || int64_t(size) > limit - start) {
        m_storage->setFailed();
        return false;
    }
    chunk.id = id;
    chunk.size = uint32_t(size);
    chunk.payloadStart = uint32_t(start);
    return true;
}

bool Stream::hasMoreChildren(const ChunkHeader& parent) const
{
    // A failed storage also answers false, so a loop over children ends at the first damaged
    // header.
    if (!m_storage || !m_storage->isGood()) return false;
    int64_t at = position();
    return at >= 0 && at < int64_t(parent.end());
}

void Stream::leaveChunk(const ChunkHeader& chunk)
{
    // The target comes from the header alone, so it does not matter how much of the payload was
    // read. The sum is made in 64 bits and cannot wrap.
    if (m_storage) m_storage->seek64(int64_t(chunk.payloadStart) + chunk.size, SeekFromStart);
}

#undef SORVANE_SWAP

// ---- concrete streams ---------------------------------------------------

MemoryStream::~MemoryStream()
{
    m_memory.release();
}

ResourceStream::~ResourceStream()
{
    close();
}

bool ResourceStream::load(ModuleHandle module, ResourceId id, const char* type)
{
    return m_resource.loadResource(module, id, type);
}

void ResourceStream::close()
{
    m_resource.close();
}

FileStream::~FileStream()
{
    close();
}

bool FileStream::open(const FileName& name, int32_t mode)
{
    close();
    // Points the stream back at its own file, in case setStorage had aimed it at another storage.
    setStorage(&m_file);
    if (name.kind() == FileName::File && !name.containerPart().empty()) return false;
    return m_file.open(name, mode);
}

bool FileStream::close()
{
    return m_file.close();
}

} // namespace Hcy::GP
