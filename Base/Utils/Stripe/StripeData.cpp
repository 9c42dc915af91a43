#include "Base/Utils/Stripe/StripeData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/PosixIo.h"

using Hcy::GP::FileName;

namespace {

// The encoding exponent, in single precision like the decoding gamma it
// pairs with: pow(pow(v, 2/7), 3.5) gives v back.
constexpr float kPackExponent = 2.0f / 7.0f;
// Kind byte, id length and id in front of the STRP data of a stripe file.
constexpr uint32_t kFileHeaderBytes = 1 + 4 + ByteKey256::kSize;

int32_t roundUpToPowerOfTwo(int32_t value)
{
    uint32_t power = 1;
    while (power < uint32_t(value)) power <<= 1;
    return int32_t(power);
}

uint32_t packValue(float value)
{
    // NaN fails the comparison and so packs to 0, like a negative value.
    if (!(value > 0.0f)) return 0;
    const float encoded = std::pow(value, kPackExponent);
    // The product in extended precision, rounded to the nearest integer with
    // ties to even (the default rounding mode).
    const long double scaled = std::nearbyint(static_cast<long double>(encoded) * 255.0L);
    if (!(scaled > 0.0L)) return 0;
    return scaled >= 255.0L ? 255u : uint32_t(scaled);
}

// Bytes between the stream's position and the end of its data; -1 when the
// storage cannot tell. The position is left as it was.
int64_t remainingBytes(Hcy::GP::Stream& stream)
{
    Hcy::GP::IStorage* storage = stream.storage();
    if (!storage || !storage->isGood()) return -1;
    const int64_t here = storage->getPosition64();
    storage->seek64(0, Hcy::GP::SeekFromEnd);
    const int64_t end = storage->getPosition64();
    storage->seek64(here, Hcy::GP::SeekFromStart);
    if (here < 0 || end < here || !storage->isGood()) return -1;
    return end - here;
}

uint32_t readWord(const uint8_t* bytes, bool bigEndian)
{
    if (bigEndian)
        return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

} // namespace

StripeData::StripeData(StripeData&& other) noexcept
    : m_rowCount(other.m_rowCount), m_rowMask(other.m_rowMask), m_binCount(other.m_binCount),
      m_framesPerRow(other.m_framesPerRow), m_entries(std::move(other.m_entries))
{
    other.m_entries.clear();
    other.clear();
}

StripeData& StripeData::operator=(StripeData&& other) noexcept
{
    if (this != &other) {
        m_rowCount = other.m_rowCount;
        m_rowMask = other.m_rowMask;
        m_binCount = other.m_binCount;
        m_framesPerRow = other.m_framesPerRow;
        m_entries = std::move(other.m_entries);
        other.m_entries.clear();
        other.clear();
    }
    return *this;
}

void StripeData::clear()
{
    m_rowCount = 0;
    m_binCount = 0;
    m_entries.clear();
    m_entries.shrink_to_fit();
}

bool StripeData::setDimensions(int32_t rows, int32_t bins, int32_t framesPerRow)
{
    if (rows < 1 || bins < 1 || framesPerRow < 1 || rows > kMaxRows) return false;
    m_rowCount = roundUpToPowerOfTwo(rows);
    m_rowMask = m_rowCount - 1;
    m_binCount = bins;
    m_framesPerRow = framesPerRow;
    return allocate();
}

bool StripeData::allocate()
{
    if (m_rowCount > 0 && m_binCount > 0)
        m_entries.assign(size_t(m_rowCount) * size_t(m_binCount), StripeEntry{});
    else
        clear();
    return true;
}

StripeEntry* StripeData::row(int32_t index)
{
    if (isEmpty() || m_entries.empty()) return nullptr;
    return m_entries.data() + size_t(index & m_rowMask) * size_t(m_binCount);
}

const StripeEntry* StripeData::row(int32_t index) const
{
    if (isEmpty() || m_entries.empty()) return nullptr;
    return m_entries.data() + size_t(index & m_rowMask) * size_t(m_binCount);
}

void StripeData::clearRow(int32_t index)
{
    if (StripeEntry* entries = row(index)) std::fill_n(entries, m_binCount, StripeEntry{});
}

void StripeData::setRow(int32_t index, const StripeEntry* entries)
{
    StripeEntry* target = row(index);
    if (target && entries) std::copy_n(entries, m_binCount, target);
}

uint32_t StripeData::packEntry(const StripeEntry& entry)
{
    return (packValue(entry.coverage) << 24) | (packValue(entry.low) << 16) | (packValue(entry.mid) << 8)
           | packValue(entry.high);
}

StripeEntry StripeData::unpackEntry(uint32_t packed, float gamma)
{
    auto value = [gamma](uint32_t byte) { return std::pow(float(byte & 0xFF) / 255.0f, gamma); };
    return StripeEntry{value(packed >> 24), value(packed >> 16), value(packed >> 8), value(packed)};
}

bool StripeData::write(Hcy::GP::Stream& stream) const
{
    if (m_rowCount <= 0 || m_binCount <= 0 || m_framesPerRow <= 0) return false;
    stream.writeInt32(int32_t(kCode));
    stream.writeInt32(int32_t(kVersion));
    stream.writeFloat(kGamma);
    stream.writeInt32(m_rowCount);
    stream.writeInt32(m_binCount);
    stream.writeInt32(m_framesPerRow);
    for (const StripeEntry& entry : m_entries) stream.writeInt32(int32_t(packEntry(entry)));
    return true;
}

bool StripeData::read(Hcy::GP::Stream& stream)
{
    Hcy::GP::IStorage* storage = stream.storage();
    if (!storage) return false;
    const uint32_t code = uint32_t(stream.readInt32());
    const uint32_t version = uint32_t(stream.readInt32());
    if (!storage->isGood() || code != kCode || version > kVersion) return false;
    const float gamma = version >= 2 ? stream.readFloat() : 1.0f;
    const int32_t rows = stream.readInt32();
    const int32_t bins = stream.readInt32();
    const int32_t framesPerRow = stream.readInt32();
    if (!storage->isGood() || rows <= 0 || bins <= 0 || framesPerRow <= 0 || rows > kMaxRows) return false;
    // A damaged gamma would decode every entry to infinity (0 to a negative
    // power) or NaN: only a positive finite one describes a stripe.
    if (!(gamma > 0.0f) || !std::isfinite(gamma)) {
        storage->setFailed();
        return false;
    }
    // The counts come from outside: the entries they promise must be there
    // before anything is allocated, so a truncated or forged header neither
    // reads past the data nor asks for gigabytes.
    const uint64_t stored = uint64_t(rows) * uint64_t(bins);
    const int64_t remaining = remainingBytes(stream);
    if (remaining < 0 || stored * 4 > uint64_t(remaining)) {
        storage->setFailed();
        return false;
    }
    setDimensions(rows, bins, framesPerRow);
    std::vector<uint8_t> bytes(size_t(bins) * 4);
    const bool bigEndian = stream.isBigEndian();
    for (int32_t r = 0; r < rows; ++r) {
        if (stream.read(bytes.data(), uint32_t(bytes.size())) != bytes.size()) return false;
        StripeEntry* target = row(r);
        for (int32_t bin = 0; bin < bins; ++bin) target[bin] = unpackEntry(readWord(&bytes[size_t(bin) * 4], bigEndian), gamma);
    }
    return true;
}

bool StripeData::writeFile(const ByteKey256& audioId, const StripeData& data)
{
    FileName path;
    if (!StripeStore::stripeFilePath(audioId, path, true)) return false;
    Hcy::GP::MemoryStream stream;
    const uint64_t entryBytes = uint64_t(data.m_entries.size()) * 4;
    bool written = entryBytes < 0x7FFFFF00u
                   && stream.memory().allocate(Hcy::GP::StorageModeReadWrite,
                                               uint32_t(kFileHeaderBytes + 24 + entryBytes), 1 << 16);
    if (written) {
        stream.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
        stream.writeInt8(int8_t(kFileKind));
        stream.writeInt32(int32_t(ByteKey256::kSize));
        stream.write(audioId.data(), ByteKey256::kSize);
        const std::string native = Hcy::GP::pathToNative(path.fullPath());
        if (data.write(stream)) {
            // Through a temporary renamed over the old file: a deck loading
            // the stripe meanwhile reads the old file or the new one, never
            // half of one.
            const std::string_view bytes(reinterpret_cast<const char*>(stream.memory().data()),
                                         stream.memory().position());
            written = stream.memory().isGood() && Hcy::GP::replaceFileContents(native, bytes, 0644);
        } else {
            // Empty data leaves no file (an older one of the id goes too).
            Hcy::GP::removeStaleTemporaries(native);
            Hcy::GP::deleteFile(path);
        }
    }
    stream.memory().release();
    StripeStore::notifyStripeChanged(audioId);
    return written;
}

bool StripeData::readFile(const ByteKey256& audioId, StripeData& out, ByteKey256* storedId)
{
    if (audioId.isNull()) return false;
    FileName path;
    if (!StripeStore::stripeFilePath(audioId, path, false)) return false;
    Hcy::GP::FileStream stream;
    if (!stream.open(path, 1)) return false;
    stream.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    if (uint8_t(stream.readInt8()) != kFileKind || !stream.file().isGood()) return false;
    stream.readInt32(); // the stored id's length: always 256, not used
    uint8_t id[ByteKey256::kSize];
    if (stream.read(id, ByteKey256::kSize) != ByteKey256::kSize) return false;
    if (storedId)
        for (uint32_t i = 0; i < ByteKey256::kSize; ++i) storedId->setByte(i, id[i]);
    return out.read(stream);
}
