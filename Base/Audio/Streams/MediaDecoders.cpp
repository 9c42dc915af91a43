#include "Base/Audio/Streams/MediaDecoders.h"

#include "Base/Audio/Streams/LibavLibrary.h"
#include "libs/gp/CriticalSection.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace {

struct Family {
    std::atomic<bool> available{false};
    // Created by the start, destroyed by the stop; the readers reach it only
    // while the family is available.
    std::unique_ptr<Hcy::GP::CriticalSection> openLock;
};

Family g_families[2];
std::atomic<bool> g_started{false};

Family& familyOf(MediaDecoderFamily family)
{
    return g_families[family == MediaDecoderFamily::Mp4 ? 0 : 1];
}

// The start's questions go to libavcodec through a probe that lets the
// library go again: the readers load it when the first file of the family
// opens.
const LibavDecoderProbe* g_probe = nullptr;

bool libavcodecHas(const char* decoderName)
{
    return g_probe && g_probe->has(decoderName);
}

} // namespace

bool startMediaDecoders(MediaDecoderLookup lookup)
{
    if (g_started.exchange(true)) return false;
    std::optional<LibavDecoderProbe> probe;
    if (!lookup) {
        probe.emplace();
        g_probe = &*probe;
        lookup = &libavcodecHas;
    }
    const bool mp4 = lookup("aac");
    const bool wma = lookup("wmav1") && lookup("wmav2");
    g_probe = nullptr;
    for (auto [family, present] : {std::pair{MediaDecoderFamily::Mp4, mp4}, std::pair{MediaDecoderFamily::Wma, wma}}) {
        Family& f = familyOf(family);
        if (!present) continue;
        f.openLock = std::make_unique<Hcy::GP::CriticalSection>();
        f.available.store(true, std::memory_order_release);
    }
    return mp4 || wma;
}

void stopMediaDecoders()
{
    if (!g_started.exchange(false)) return;
    for (Family& f : g_families) {
        f.available.store(false, std::memory_order_release);
        f.openLock.reset();
    }
}

bool isMediaDecoderAvailable(MediaDecoderFamily family)
{
    return familyOf(family).available.load(std::memory_order_acquire);
}

MediaDecoderOpen::MediaDecoderOpen(MediaDecoderFamily family)
{
    Family& f = familyOf(family);
    if (!f.available.load(std::memory_order_acquire)) return;
    m_lock = f.openLock.get();
    m_lock->enter();
}

MediaDecoderOpen::~MediaDecoderOpen()
{
    if (m_lock) m_lock->leave();
}
