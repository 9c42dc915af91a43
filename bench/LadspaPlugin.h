#pragma once
// A LADSPA plugin of swh-plugins as a stereo peer of the benchmarks, loaded
// through the interface of ladspa-sdk: the first descriptor of the file in
// /usr/lib/ladspa, one mono instance per channel, blocks of `Frames`.
// Controls start at their lower bounds; `controls` sets those whose port
// names begin with the given texts.

#include <dlfcn.h>
#include <ladspa.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

template <unsigned long Frames>
class LadspaPlugin {
public:
    LadspaPlugin(const char* file, float rate, const std::vector<std::pair<std::string, float>>& controls)
    {
        m_library = dlopen((std::string("/usr/lib/ladspa/") + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) return;
        auto descriptorOf = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(m_library, "ladspa_descriptor"));
        if (!descriptorOf) return;
        m_d = descriptorOf(0);
        if (!m_d) return;
        m_values.assign(m_d->PortCount, 0.0f);
        for (unsigned long p = 0; p < m_d->PortCount; ++p) {
            const LADSPA_PortDescriptor pd = m_d->PortDescriptors[p];
            if (!LADSPA_IS_PORT_CONTROL(pd)) continue;
            const LADSPA_PortRangeHint& h = m_d->PortRangeHints[p];
            if (LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor)) m_values[p] = h.LowerBound;
            for (const auto& [name, value] : controls)
                if (std::strncmp(m_d->PortNames[p], name.c_str(), name.size()) == 0) m_values[p] = value;
        }
        for (int c = 0; c < 2; ++c) {
            m_h[c] = m_d->instantiate(m_d, (unsigned long)rate);
            if (!m_h[c]) continue;
            for (unsigned long p = 0; p < m_d->PortCount; ++p) {
                const LADSPA_PortDescriptor pd = m_d->PortDescriptors[p];
                if (LADSPA_IS_PORT_CONTROL(pd)) m_d->connect_port(m_h[c], p, &m_values[p]);
                else if (LADSPA_IS_PORT_INPUT(pd)) m_d->connect_port(m_h[c], p, m_in[c]);
                else m_d->connect_port(m_h[c], p, m_out[c]);
            }
            if (m_d->activate) m_d->activate(m_h[c]);
        }
    }
    ~LadspaPlugin()
    {
        for (auto h : m_h)
            if (h && m_d) {
                if (m_d->deactivate) m_d->deactivate(h);
                m_d->cleanup(h);
            }
        if (m_library) dlclose(m_library);
    }
    LadspaPlugin(const LadspaPlugin&) = delete;
    LadspaPlugin& operator=(const LadspaPlugin&) = delete;

    bool ok() const { return m_h[0] && m_h[1]; }
    // One block of both channels in place.
    void process(float* left, float* right)
    {
        std::memcpy(m_in[0], left, sizeof m_in[0]);
        std::memcpy(m_in[1], right, sizeof m_in[1]);
        m_d->run(m_h[0], Frames);
        m_d->run(m_h[1], Frames);
        std::memcpy(left, m_out[0], sizeof m_out[0]);
        std::memcpy(right, m_out[1], sizeof m_out[1]);
    }

private:
    void* m_library = nullptr;
    const LADSPA_Descriptor* m_d = nullptr;
    LADSPA_Handle m_h[2] = {nullptr, nullptr};
    std::vector<LADSPA_Data> m_values;
    alignas(16) float m_in[2][Frames];
    alignas(16) float m_out[2][Frames];
};
