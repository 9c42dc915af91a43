#pragma once
// The baseline of the collection benchmarks: a bare parse of a collection
// file with the project's SAX layer, every element accepted, nothing read or
// kept. One node per nesting level, renamed for each element it stands for.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include <benchmark/benchmark.h>

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/xml/SaxNode.h"
#include "libs/xml/SaxParser.h"

namespace BareSaxParse {

class IgnoringNode : public SaxNodeRead {
public:
    const Hcy::GP::String& nodeName() const override { return m_name; }
    SaxNodeRead* childNode(const char16_t* name) override
    {
        ++*m_elements;
        IgnoringNode& child = m_levels[m_depth + 1];
        child.m_name = name;
        return &child;
    }
    void endElement() override {}

    // The number of elements below the root.
    static uint64_t parse(const Hcy::GP::FileName& file)
    {
        static IgnoringNode levels[32];
        uint64_t elements = 0;
        for (size_t d = 0; d < std::size(levels); ++d) {
            levels[d].m_levels = levels;
            levels[d].m_depth = d;
            levels[d].m_elements = &elements;
        }
        levels[0].m_name = u"KXL";
        SaxSerializationHelper::readNodeTree(file, &levels[0]);
        return elements;
    }

private:
    Hcy::GP::String m_name;
    IgnoringNode* m_levels = nullptr;
    size_t m_depth = 0;
    uint64_t* m_elements = nullptr;
};

// Registers "BM_BareSaxParse_Baseline": the bare parse of the file, with
// its elements counted and the file's bytes processed.
inline benchmark::internal::Benchmark* registerBaseline(const Hcy::GP::FileName& file, uint64_t fileBytes)
{
    return benchmark::RegisterBenchmark("BM_BareSaxParse_Baseline", [file, fileBytes](benchmark::State& state) {
        uint64_t elements = 0;
        for (auto _ : state) elements = IgnoringNode::parse(file);
        state.counters["elements"] = double(elements);
        state.SetBytesProcessed(int64_t(state.iterations() * fileBytes));
    });
}

} // namespace BareSaxParse
