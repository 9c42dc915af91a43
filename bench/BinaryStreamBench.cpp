// Typed binary streams against the C library's buffered fwrite/fread of the
// same bytes. 100 MB of mixed records (integers, floats, doubles, wide
// strings, byte order switching between fields) are written to and read
// from a file in a temporary folder, and built in and read from memory.
// Baselines, in the same run:
//   files: the same bytes pre-encoded and moved by stdio with the same call
//          pattern (one call per field), and in 64 KiB blocks. Our file
//          storage turns stdio's locking off, so the baselines use the
//          unlocked calls;
//   memory: a plain encoder and decoder of the same records (memcpy and byte
//          swaps, into a buffer grown like the memory stream's).
// Rates are bytes per second of the benchmark thread's CPU time (its system
// calls included); the ratios are reported.
#include "bench/BenchSupport.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Hcy::GP;

namespace {

constexpr size_t kTotalBytes = 100u * 1000u * 1000u;
// int32 BE, int16 LE, int8, bool, double BE, float LE, wide string (12 units) BE
constexpr size_t kRecordBytes = 4 + 2 + 1 + 1 + 8 + 4 + 4 + 24;
// Whole records only: 100,000,000 / 48 gives 2,083,333, so one pass moves 99,999,984 bytes, 16
// short of the total. The rates and the size check in encoded() use that product.
constexpr size_t kRecords = kTotalBytes / kRecordBytes;
// One record's pieces in stream order, for the baselines that move one piece per call; the string
// counts as two, its length and its units. They must add up to kRecordBytes, as BM_RawFwriteFields
// walks the encoded bytes by these widths alone: 4 + 2 + 1 + 1 + 8 + 4 + 4 + 24 = 48.
constexpr uint32_t kFieldWidths[] = {4, 2, 1, 1, 8, 4, 4, 24};

// Must stay 12 units long, which is where the 24 in kRecordBytes comes from; with another length
// encoded() aborts on its size check. Being static, the string is built once and not per record.
const String& label()
{
    static const String text = W("Track title!");
    return text;
}

// The folder is made on the first call and its name kept for the rest of the run, so the file
// cases all use the same records.bin. main removes the folder at the end.
std::string tempFile()
{
    static std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "sorvane-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    return dir + "/records.bin";
}

// The sequence of types and byte orders here is the format: readRecords, encodeRecords,
// decodeRecords and kFieldWidths all follow it, so a changed field has to change in all of them.
// The five order calls per record are part of what is measured.
void writeRecords(Stream& s)
{
    for (size_t i = 0; i < kRecords; ++i) {
        s.setByteOrder(ByteOrderBigEndian);
        s.writeInt32(int32_t(i));
        s.setByteOrder(ByteOrderLittleEndian);
        // The narrow fields keep only the low bits of the index: record 40,000 stores -25,536
        // here, and record 200 stores -56 in the byte below.
        s.writeInt16(int16_t(i));
        s.writeInt8(int8_t(i));
        s.writeBool(i & 1);
        s.setByteOrder(ByteOrderBigEndian);
        s.writeDouble(double(i) * 0.5);
        s.setByteOrder(ByteOrderLittleEndian);
        s.writeFloat(float(i));
        s.setByteOrder(ByteOrderBigEndian);
        s.writeString(label());
    }
}

// Folds every field into a sum that the callers hand to DoNotOptimize, so no read can be dropped
// as unused. Fractions are cut: record 3 holds 1.5 in its double and adds 1. decodeRecords adds
// the same terms, so both readers do the same arithmetic.
int64_t readRecords(Stream& s)
{
    int64_t sum = 0;
    for (size_t i = 0; i < kRecords; ++i) {
        s.setByteOrder(ByteOrderBigEndian);
        sum += s.readInt32();
        s.setByteOrder(ByteOrderLittleEndian);
        sum += s.readInt16();
        sum += s.readInt8();
        sum += s.readBool();
        s.setByteOrder(ByteOrderBigEndian);
        sum += int64_t(s.readDouble());
        s.setByteOrder(ByteOrderLittleEndian);
        sum += int64_t(s.readFloat());
        s.setByteOrder(ByteOrderBigEndian);
        sum += int64_t(s.readString().size());
    }
    return sum;
}

// The plain encoder: fields copied with memcpy into a buffer that starts at
// 300 KiB and, when full, grows by 1.5 times its size, as the memory stream
// set up in BM_MemoryStreamWrite does.
class RawEncoder {
public:
    RawEncoder() : m_data(static_cast<unsigned char*>(std::malloc(kStart))), m_capacity(kStart) {}
    ~RawEncoder() { std::free(m_data); }
    RawEncoder(const RawEncoder&) = delete;
    RawEncoder& operator=(const RawEncoder&) = delete;

    void put(const void* bytes, size_t n)
    {
        // The growth adds 1.5 times the capacity, so each step multiplies it by 2.5: 307,200,
        // 768,000, 1,920,000 and so on. Seven steps reach 187,500,000, enough for a whole pass.
        if (m_size + n > m_capacity) {
            while (m_size + n > m_capacity) m_capacity += size_t(double(m_capacity) * 1.5);
            m_data = static_cast<unsigned char*>(std::realloc(m_data, m_capacity));
            if (!m_data) std::abort();
        }
        std::memcpy(m_data + m_size, bytes, n);
        m_size += n;
    }
    const unsigned char* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    // The same start as the 307200 that BM_MemoryStreamWrite passes to allocateGrowing; change
    // both together, or the two writers no longer pay for the same growth.
    static constexpr size_t kStart = 307200;
    unsigned char* m_data;
    size_t m_capacity;
    size_t m_size = 0;
};

// The records of writeRecords, encoded by hand.
void encodeRecords(RawEncoder& out)
{
    for (size_t i = 0; i < kRecords; ++i) {
        // This relies on a little-endian host: swapped fields come out big-endian and fields
        // copied as they are little-endian. Index 1 is stored as 00 00 00 01 here and as 01 00 in
        // the 16-bit field.
        const uint32_t a = __builtin_bswap32(uint32_t(i));
        out.put(&a, 4);
        const uint16_t b = uint16_t(i);
        out.put(&b, 2);
        const uint8_t c = uint8_t(i), d = uint8_t(i & 1);
        out.put(&c, 1);
        out.put(&d, 1);
        const double e = double(i) * 0.5;
        uint64_t eb;
        std::memcpy(&eb, &e, 8);
        eb = __builtin_bswap64(eb);
        out.put(&eb, 8);
        const float f = float(i);
        out.put(&f, 4);
        const String& text = label();
        const uint32_t n = __builtin_bswap32(uint32_t(text.size()));
        out.put(&n, 4);
        for (char16_t unit : text) {
            const uint16_t u = __builtin_bswap16(uint16_t(unit));
            out.put(&u, 2);
        }
    }
}

// The records of readRecords, decoded by hand from bytes in memory.
int64_t decodeRecords(const unsigned char* p)
{
    // p moves past each field as it is read; the caller's buffer must hold kRecords whole records,
    // which encoded() ensures.
    int64_t sum = 0;
    for (size_t i = 0; i < kRecords; ++i) {
        uint32_t a;
        std::memcpy(&a, p, 4), p += 4;
        sum += int32_t(__builtin_bswap32(a));
        int16_t b;
        std::memcpy(&b, p, 2), p += 2;
        sum += b;
        sum += int8_t(*p++);
        sum += *p++ != 0;
        uint64_t eb;
        std::memcpy(&eb, p, 8), p += 8;
        eb = __builtin_bswap64(eb);
        double e;
        std::memcpy(&e, &eb, 8);
        sum += int64_t(e);
        float f;
        std::memcpy(&f, p, 4), p += 4;
        sum += int64_t(f);
        uint32_t n;
        std::memcpy(&n, p, 4), p += 4;
        n = __builtin_bswap32(n);
        String text(n, u'\0');
        for (uint32_t k = 0; k < n; ++k, p += 2) {
            uint16_t u;
            std::memcpy(&u, p, 2);
            text[k] = char16_t(__builtin_bswap16(u));
        }
        sum += int64_t(text.size());
    }
    return sum;
}

// The same bytes, encoded by hand once.
const std::vector<unsigned char>& encoded()
{
    // About 100 MB, kept for the rest of the run. The cases fetch it before their timed loop, so
    // the encoding is not measured. The check ties the hand encoder to kRecordBytes: a field added
    // to one alone stops the program instead of skewing the rates.
    static std::vector<unsigned char> bytes = [] {
        RawEncoder out;
        encodeRecords(out);
        if (out.size() != kRecords * kRecordBytes) std::abort();
        return std::vector<unsigned char>(out.data(), out.data() + out.size());
    }();
    return bytes;
}

void setBytes(benchmark::State& state)
{
    // The library turns this into the bytes_per_second counter that main reads by name; it divides
    // by CPU time, as no case here asks for real time.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecords * kRecordBytes));
}

void BM_FileStreamWrite(benchmark::State& state)
{
    FileName name(W(tempFile()));
    for (auto _ : state) {
        // Opening and closing are timed too, as fopen and fclose are in the baselines.
        FileStream s;
        if (!s.open(name, StorageModeWrite)) state.SkipWithError("open");
        writeRecords(s);
        if (!s.close()) state.SkipWithError("close");
    }
    setBytes(state);
}

void BM_RawFwriteFields(benchmark::State& state)
{
    const auto& bytes = encoded();
    for (auto _ : state) {
        std::FILE* f = std::fopen(tempFile().c_str(), "wb");
        // setvbuf has to come before the first transfer on the file. The 64 KiB buffer gathers
        // about 1,365 records (65,536 / 48) between writes to the system.
        std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
        const unsigned char* p = bytes.data();
        for (size_t i = 0; i < kRecords; ++i) {
            for (uint32_t w : kFieldWidths) {
                fwrite_unlocked(p, 1, w, f);
                p += w;
            }
        }
        std::fclose(f);
    }
    setBytes(state);
}

void BM_RawFwriteBlocks(benchmark::State& state)
{
    const auto& bytes = encoded();
    for (auto _ : state) {
        std::FILE* f = std::fopen(tempFile().c_str(), "wb");
        for (size_t at = 0; at < bytes.size(); at += 65536)
            fwrite_unlocked(bytes.data() + at, 1, std::min<size_t>(65536, bytes.size() - at), f);
        std::fclose(f);
    }
    setBytes(state);
}

void BM_FileStreamRead(benchmark::State& state)
{
    FileName name(W(tempFile()));
    {
        // The file is written here, outside the timed loop, so this case does not depend on a
        // write case having run. The scope ends the writing stream before the file is opened for
        // reading.
        FileStream s;
        s.open(name, StorageModeWrite);
        writeRecords(s);
    }
    for (auto _ : state) {
        FileStream s;
        if (!s.open(name, StorageModeRead)) state.SkipWithError("open");
        benchmark::DoNotOptimize(readRecords(s));
    }
    setBytes(state);
}

void BM_RawFreadFields(benchmark::State& state)
{
    {
        const auto& bytes = encoded();
        std::FILE* f = std::fopen(tempFile().c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Must hold the widest entry of kFieldWidths, the 24 bytes of string units.
    unsigned char scratch[32];
    for (auto _ : state) {
        std::FILE* f = std::fopen(tempFile().c_str(), "rb");
        std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
        int64_t sum = 0;
        for (size_t i = 0; i < kRecords; ++i) {
            for (uint32_t w : kFieldWidths) {
                sum += int64_t(fread_unlocked(scratch, 1, w, f));
                sum += scratch[0];
            }
        }
        benchmark::DoNotOptimize(sum);
        std::fclose(f);
    }
    setBytes(state);
}

void BM_RawFreadBlocks(benchmark::State& state)
{
    std::vector<unsigned char> buffer(65536);
    for (auto _ : state) {
        std::FILE* f = std::fopen(tempFile().c_str(), "rb");
        size_t total = 0, n;
        while ((n = fread_unlocked(buffer.data(), 1, buffer.size(), f)) > 0) total += n;
        benchmark::DoNotOptimize(total);
        std::fclose(f);
    }
    setBytes(state);
}

void BM_MemoryStreamWrite(benchmark::State& state)
{
    for (auto _ : state) {
        // A new stream each pass, so the growth from 307,200 bytes is paid every time, as by the
        // new RawEncoder in BM_RawEncode.
        MemoryStream s;
        s.memory().allocateGrowing(StorageModeReadWrite, 307200, 1.5f);
        writeRecords(s);
        benchmark::DoNotOptimize(s.memory().data());
    }
    setBytes(state);
}

void BM_RawEncode(benchmark::State& state)
{
    for (auto _ : state) {
        RawEncoder out;
        encodeRecords(out);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

void BM_MemoryStreamRead(benchmark::State& state)
{
    // Without a reference, auto makes a private, writable copy before the timing starts; the
    // streams below attach to it and must not outlive it.
    auto bytes = encoded();
    for (auto _ : state) {
        MemoryStream s;
        s.memory().attach(StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        benchmark::DoNotOptimize(readRecords(s));
    }
    setBytes(state);
}

void BM_RawDecode(benchmark::State& state)
{
    const auto& bytes = encoded();
    for (auto _ : state) benchmark::DoNotOptimize(decodeRecords(bytes.data()));
    setBytes(state);
}

BENCHMARK(BM_FileStreamWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFwriteFields)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFwriteBlocks)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FileStreamRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFreadFields)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFreadBlocks)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemoryStreamWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawEncode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemoryStreamRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_FileStreamWrite");
    // A value above 1 means our stream moves more bytes per CPU second than the baseline.
    auto ratio = [&](const char* what, const char* ours, const char* base) {
        const double a = reporter.counter(ours, "bytes_per_second"), b = reporter.counter(base, "bytes_per_second");
        char detail[96];
        std::snprintf(detail, sizeof detail, "%.1f MB/s vs %.1f MB/s", a / 1e6, b / 1e6);
        reporter.ratio(what, RatioReporter::quotient(a, b), Target::reported(), Timing::Cpu, "x", detail);
    };
    ratio("file stream write speed / fwrite field by field", "BM_FileStreamWrite", "BM_RawFwriteFields");
    ratio("file stream write speed / fwrite in 64 KiB blocks", "BM_FileStreamWrite", "BM_RawFwriteBlocks");
    ratio("file stream read speed / fread field by field", "BM_FileStreamRead", "BM_RawFreadFields");
    ratio("file stream read speed / fread in 64 KiB blocks", "BM_FileStreamRead", "BM_RawFreadBlocks");
    ratio("memory stream write speed / plain encoder", "BM_MemoryStreamWrite", "BM_RawEncode");
    ratio("memory stream read speed / plain decoder", "BM_MemoryStreamRead", "BM_RawDecode");
    // Only after the last case, as they share the folder. When no file case ran, tempFile() makes
    // the folder here and it is removed at once.
    std::filesystem::remove_all(std::filesystem::path(tempFile()).parent_path());
    benchmark::Shutdown();
    return 0;
}
