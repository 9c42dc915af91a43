#include "Base/Audio/Streams/LibavLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

#define SORVANE_LIBAV_STRING2(x) #x
#define SORVANE_LIBAV_STRING(x) SORVANE_LIBAV_STRING2(x)
// The sonames of the versions the program was built against.
constexpr const char* kLibavformat = "libavformat.so." SORVANE_LIBAV_STRING(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kLibavcodec = "libavcodec.so." SORVANE_LIBAV_STRING(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kLibswresample = "libswresample.so." SORVANE_LIBAV_STRING(LIBSWRESAMPLE_VERSION_MAJOR);

std::mutex g_loadLock;
bool g_loadTried = false; // under g_loadLock
LibavCalls g_calls;
std::atomic<const LibavCalls*> g_loaded{nullptr};

// libavformat brings libavcodec and libavutil along; a lookup through its
// handle finds their functions too.
bool loadLibav(LibavCalls& calls)
{
    void* format = ::dlopen(kLibavformat, RTLD_NOW | RTLD_LOCAL);
    void* resample = ::dlopen(kLibswresample, RTLD_NOW | RTLD_LOCAL);
    if (!format || !resample) {
        if (format) ::dlclose(format);
        if (resample) ::dlclose(resample);
        return false;
    }
    bool complete = true;
    auto find = [&](const char* name) {
        void* symbol = ::dlsym(format, name);
        if (!symbol) symbol = ::dlsym(resample, name);
        complete = complete && symbol;
        return symbol;
    };
#define SORVANE_LIBAV_FIND(name) calls.name = reinterpret_cast<decltype(calls.name)>(find(#name));
    SORVANE_LIBAV_CALLS(SORVANE_LIBAV_FIND)
#undef SORVANE_LIBAV_FIND
    if (!complete) {
        calls = LibavCalls{};
        ::dlclose(resample);
        ::dlclose(format);
        return false;
    }
    // The libraries write their complaints about broken files to standard
    // error; the readers report through their results instead. The handles
    // stay open for the rest of the process.
    calls.av_log_set_level(AV_LOG_QUIET);
    return true;
}

} // namespace

const LibavCalls* libavCalls()
{
    if (const LibavCalls* calls = g_loaded.load(std::memory_order_acquire)) return calls;
    const std::lock_guard<std::mutex> hold(g_loadLock);
    if (!g_loadTried) {
        g_loadTried = true;
        if (loadLibav(g_calls)) g_loaded.store(&g_calls, std::memory_order_release);
    }
    return g_loaded.load(std::memory_order_acquire);
}

const LibavCalls* loadedLibavCalls()
{
    return g_loaded.load(std::memory_order_acquire);
}

LibavDecoderProbe::LibavDecoderProbe()
{
    m_handle = ::dlopen(kLibavcodec, RTLD_NOW | RTLD_LOCAL);
    if (m_handle)
        m_find = reinterpret_cast<decltype(m_find)>(::dlsym(m_handle, "avcodec_find_decoder_by_name"));
}

LibavDecoderProbe::~LibavDecoderProbe()
{
    if (m_handle) ::dlclose(m_handle);
}

bool LibavDecoderProbe::has(const char* decoderName) const
{
    return m_find && m_find(decoderName) != nullptr;
}
