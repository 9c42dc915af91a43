// Typed binary streams against the C library's buffered fwrite/fread of the
// same bytes. 100 MB of mixed records (integers, floats, doubles, wide
// strings, byte order switching between fields) are written to and read
// from a file in a temporary folder, and built in and read from memory.
// Baselines: the same bytes pre-encoded and moved by fwrite/fread with the
// same call pattern (one call per field), and in 64 KiB blocks.
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Hcy::GP;

namespace {

constexpr size_t kTotalBytes = 100u * 1000u * 1000u;
// int32 BE, int16 LE, int8, bool, double BE, float LE, wide string (12 units) BE
constexpr size_t kRecordBytes = 4 + 2 + 1 + 1 + 8 + 4 + 4 + 24;
constexpr size_t kRecords = kTotalBytes / kRecordBytes;
constexpr uint32_t kFieldWidths[] = {4, 2, 1, 1, 8, 4, 4, 24};

const String& label()
{
    static const String text = W("Track title!");
    return text;
}

std::string tempFile()
{
    static std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "sorvane-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    return dir + "/records.bin";
}

void writeRecords(Stream& s)
{
    for (size_t i = 0; i < kRecords; ++i) {
        s.setByteOrder(ByteOrderBigEndian);
        s.writeInt32(int32_t(i));
        s.setByteOrder(ByteOrderLittleEndian);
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

// The same bytes, encoded by hand.
const std::vector<unsigned char>& encoded()
{
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> out(kRecords * kRecordBytes);
        unsigned char* p = out.data();
        for (size_t i = 0; i < kRecords; ++i) {
            uint32_t a = __builtin_bswap32(uint32_t(i));
            std::memcpy(p, &a, 4), p += 4;
            uint16_t b = uint16_t(i);
            std::memcpy(p, &b, 2), p += 2;
            *p++ = uint8_t(i);
            *p++ = uint8_t(i & 1);
            double d = double(i) * 0.5;
            uint64_t db;
            std::memcpy(&db, &d, 8);
            db = __builtin_bswap64(db);
            std::memcpy(p, &db, 8), p += 8;
            float f = float(i);
            std::memcpy(p, &f, 4), p += 4;
            uint32_t n = __builtin_bswap32(12);
            std::memcpy(p, &n, 4), p += 4;
            for (char16_t c : label()) {
                uint16_t u = __builtin_bswap16(uint16_t(c));
                std::memcpy(p, &u, 2), p += 2;
            }
        }
        return out;
    }();
    return bytes;
}

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecords * kRecordBytes));
}

void BM_FileStreamWrite(benchmark::State& state)
{
    FileName name(W(tempFile()));
    for (auto _ : state) {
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
        std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
        const unsigned char* p = bytes.data();
        for (size_t i = 0; i < kRecords; ++i) {
            for (uint32_t w : kFieldWidths) {
                std::fwrite(p, 1, w, f);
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
            std::fwrite(bytes.data() + at, 1, std::min<size_t>(65536, bytes.size() - at), f);
        std::fclose(f);
    }
    setBytes(state);
}

void BM_FileStreamRead(benchmark::State& state)
{
    FileName name(W(tempFile()));
    {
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
    unsigned char scratch[32];
    for (auto _ : state) {
        std::FILE* f = std::fopen(tempFile().c_str(), "rb");
        std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
        int64_t sum = 0;
        for (size_t i = 0; i < kRecords; ++i) {
            for (uint32_t w : kFieldWidths) {
                sum += int64_t(std::fread(scratch, 1, w, f));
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
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) total += n;
        benchmark::DoNotOptimize(total);
        std::fclose(f);
    }
    setBytes(state);
}

void BM_MemoryStreamWrite(benchmark::State& state)
{
    for (auto _ : state) {
        MemoryStream s;
        s.memory().allocateGrowing(StorageModeReadWrite, 307200, 1.5f);
        writeRecords(s);
        benchmark::DoNotOptimize(s.memory().data());
    }
    setBytes(state);
}

void BM_MemoryStreamRead(benchmark::State& state)
{
    auto bytes = encoded();
    for (auto _ : state) {
        MemoryStream s;
        s.memory().attach(StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        benchmark::DoNotOptimize(readRecords(s));
    }
    setBytes(state);
}

BENCHMARK(BM_FileStreamWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFwriteFields)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFwriteBlocks)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FileStreamRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFreadFields)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFreadBlocks)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemoryStreamWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemoryStreamRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps every run's throughput so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) mbPerSecond[r.benchmark_name()] = double(it->second) / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> mbPerSecond;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& mb = reporter.mbPerSecond;
    auto find = [&](const std::string& name) {
        for (auto& [key, value] : mb)
            if (key == name || key.rfind(name + "/", 0) == 0) return value;
        return 0.0;
    };
    auto ratio = [&](const char* ours, const char* base) {
        double a = find(ours), b = find(base);
        if (a <= 0 || b <= 0) return;
        std::printf("%-22s %8.1f MB/s  vs %-22s %8.1f MB/s  ratio %.2f\n", ours, a, base, b, a / b);
    };
    std::printf("\n");
    ratio("BM_FileStreamWrite", "BM_RawFwriteFields");
    ratio("BM_FileStreamWrite", "BM_RawFwriteBlocks");
    ratio("BM_FileStreamRead", "BM_RawFreadFields");
    ratio("BM_FileStreamRead", "BM_RawFreadBlocks");
    std::filesystem::remove_all(std::filesystem::path(tempFile()).parent_path());
    return 0;
}
