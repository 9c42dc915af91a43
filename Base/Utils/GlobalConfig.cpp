#include "Base/Utils/GlobalConfig.h"

#include <memory>
#include <mutex>

namespace {

std::unique_ptr<GlobalConfig>& slot()
{
    static std::unique_ptr<GlobalConfig> object;
    return object;
}

std::mutex& slotLock()
{
    static std::mutex lock;
    return lock;
}

struct SizeEntry {
    const char16_t* label;
    const char16_t* code;
    float beats;
};

// Codes of equal sizes agree between the two lists ("B" is a sixteenth of
// a beat in both), so controller mappings can name sizes by code.
constexpr SizeEntry kLoopSizes[] = {
    {u"/32", u"A", 0.03125f}, {u"/16", u"B", 0.0625f}, {u"/8", u"C", 0.125f}, {u"/4", u"D", 0.25f},
    {u"/2", u"E", 0.5f},      {u"1", u"F", 1.0f},       {u"2", u"G", 2.0f},    {u"4", u"H", 4.0f},
    {u"8", u"I", 8.0f},       {u"16", u"J", 16.0f},     {u"32", u"K", 32.0f},
};

constexpr SizeEntry kMoveSizes[] = {
    {u"UltraFine", u"N", 0.003125f}, {u"Fine", u"M", 0.03125f}, {u"/16", u"B", 0.0625f},
    {u"/8", u"C", 0.125f},           {u"/4", u"D", 0.25f},      {u"/2", u"E", 0.5f},
    {u"1", u"F", 1.0f},              {u"2", u"G", 2.0f},        {u"4", u"H", 4.0f},
    {u"8", u"I", 8.0f},              {u"16", u"J", 16.0f},      {u"32", u"K", 32.0f},
};

} // namespace

GlobalConfig& GlobalConfig::instance()
{
    std::lock_guard<std::mutex> guard(slotLock());
    auto& object = slot();
    if (!object) object.reset(new GlobalConfig());
    return *object;
}

void GlobalConfig::destroy()
{
    std::lock_guard<std::mutex> guard(slotLock());
    slot().reset();
}

GlobalConfig::GlobalConfig()
{
    for (const SizeEntry& e : kLoopSizes) {
        m_loopSizeLabels.emplace_back(e.label);
        m_loopSizeCodes.emplace_back(e.code);
        m_loopSizeBeats.push_back(e.beats);
    }
    m_loopSizeCount = int32_t(m_loopSizeLabels.size());

    for (const SizeEntry& e : kMoveSizes) {
        m_moveSizeLabels.emplace_back(e.label);
        m_moveSizeCodes.emplace_back(e.code);
        m_moveSizeBeats.push_back(e.beats);
    }
    // "Loop" moves by the current loop's length: it has no beat value.
    m_moveSizeLabels.emplace_back(u"Loop");
    m_moveSizeCodes.emplace_back(u"L");
    m_moveSizeCount = int32_t(m_moveSizeLabels.size());
}
