/*
 * Lists the installed ASIO drivers and runs each one as an audio device. The list object reads the
 * entries once, when it is built, and owns the driver object of each open entry; a device borrows
 * that object between open and close. ASIO callbacks carry no context, so a device claims a slot
 * in a global table before its driver opens, and the slot's static functions lead back to it. The
 * order is open, start, stop, close. Callbacks convert input, let the engine run a block and
 * convert output under a try-lock, while stop takes the same lock. Driver requests that need a
 * restart are posted as commands.
 */
#include "libs/qsa/AsioDriver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "libs/gp/Localisation.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/AudioThreadScope.h"

namespace Hcy::QSA {

namespace {

constexpr const char* kDriverName = "ASIO";
// ASIODevice::getName asks for names with a size of 128, one more than this, so a name cut to the
// limit here comes back whole, without the dots getDriverName adds.
constexpr size_t kNameLimit = 127;
constexpr size_t kValueLimit = 256;

// Changes ASCII letters only, whatever the locale; class ids are compared through it because their
// hex digits may differ in case.
std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// ---- conversions the sample converter has no form for -----------------------------------

template <class T>
T* at(const ChannelBuffer& b, uint32_t offset)
{
    // The offset counts samples of type T, not bytes, and the samples are taken to lie next to
    // each other.
    return static_cast<T*>(b.samples) + offset;
}

void floatToDouble(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    const float* in = at<float>(s, so);
    double* out = at<double>(d, dO);
    for (uint32_t i = 0; i < frames; ++i) out[i] = in[i];
}

void doubleToFloat(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    const double* in = at<double>(s, so);
    float* out = at<float>(d, dO);
    for (uint32_t i = 0; i < frames; ++i) out[i] = float(in[i]);
}

// A 32-bit container holding Bits significant bits, aligned low: full scale
// is 2^(Bits-1), not 2^31.
template <int Bits>
void floatToContainer(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    // For 16 bits this is 32767, so 1.0 becomes 32767 and -1.0 becomes -32767; the lowest value,
    // -32768, is not produced. The cast below cuts towards zero.
    constexpr float kScale = float((int64_t(1) << (Bits - 1)) - 1);
    const float* in = at<float>(s, so);
    int32_t* out = at<int32_t>(d, dO);
    for (uint32_t i = 0; i < frames; ++i) {
        // NaN has to be caught first: clamp would let it through, and converting NaN to an integer
        // is undefined.
        const float x = std::isnan(in[i]) ? 0.0f : std::clamp(in[i], -1.0f, 1.0f);
        out[i] = int32_t(x * kScale);
    }
}

template <int Bits>
void containerToFloat(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    // Divides by 2^(Bits-1), not by one less as the way out does: with 16 bits, -32768 gives
    // exactly -1.0 and 32767 gives about 0.99997, so the result stays within -1 to 1. The whole
    // container is read as one signed number, so the driver must have extended the sign into the
    // upper bits.
    constexpr float kScale = 1.0f / float(int64_t(1) << (Bits - 1));
    const int32_t* in = at<int32_t>(s, so);
    float* out = at<float>(d, dO);
    for (uint32_t i = 0; i < frames; ++i) out[i] = float(in[i]) * kScale;
}

// ---- the device table and its callbacks ---------------------------------------------------

std::atomic<ASIODevice*> g_devices[ASIODevice::kMaxOpenDevices];

// One set of plain static functions per table slot: the slot number K is compiled into them and
// takes the place of the context pointer ASIO does not pass. A callback that finds its slot empty
// does nothing, or answers 0 or null. The acquire load pairs with the writes in claimCallbackSlot
// and releaseCallbackSlot.
template <int K>
struct Slot {
    static ASIODevice* device() { return g_devices[K].load(std::memory_order_acquire); }
    static void bufferSwitch(int32_t half, bool direct)
    {
        if (ASIODevice* d = device()) {
            const AudioThreadScope audioThread;
            d->onBufferSwitch(half, direct);
        }
    }
    static void sampleRateDidChange(double rate)
    {
        if (ASIODevice* d = device()) d->onSampleRateDidChange(rate);
    }
    static int32_t asioMessage(int32_t selector, int32_t value, void*, double*)
    {
        ASIODevice* d = device();
        return d ? d->onAsioMessage(selector, value) : 0;
    }
    static AsioTimeInfo* bufferSwitchTimeInfo(AsioTimeInfo* info, int32_t half, bool direct)
    {
        ASIODevice* d = device();
        if (d && info) {
            const AudioThreadScope audioThread;
            d->onBufferSwitchTimeInfo(*info, half, direct);
        }
        return nullptr;
    }
};

// Expands to one AsioCallbacks per slot, so that element K holds the functions of Slot<K>. The
// initialisers must keep the order of the struct's fields.
template <size_t... K>
constexpr std::array<AsioCallbacks, sizeof...(K)> makeCallbacks(std::index_sequence<K...>)
{
    return {{{&Slot<K>::bufferSwitch, &Slot<K>::sampleRateDidChange, &Slot<K>::asioMessage,
              &Slot<K>::bufferSwitchTimeInfo}...}};
}

// The driver is handed a pointer to an element of this table in createBuffers and calls through it
// while the buffers exist, which is why the table has static lifetime.
constexpr std::array<AsioCallbacks, ASIODevice::kMaxOpenDevices> g_callbacks =
    makeCallbacks(std::make_index_sequence<ASIODevice::kMaxOpenDevices>());

} // namespace

bool operator==(const AsioClsid& a, const AsioClsid& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }

// On failure clsid is left all zero, because the bytes are gathered in a local copy that is
// assigned only after the whole text was read.
bool parseAsioClsid(const std::string& text, AsioClsid& clsid)
{
    clsid = AsioClsid{};
    // {8-4-4-4-12}: the first three groups little-endian, as the id's
    // binary form stores them, the last two in order.
    static constexpr int kGroups[5] = {8, 4, 4, 4, 12};
    // The length check also covers the unchecked reads below: 32 digits and 4 hyphens are taken
    // from position 1 on, so the last read is at 36, just before the closing brace.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    AsioClsid parsed;
    size_t pos = 1;
    int byte = 0;
    for (int g = 0; g < 5; ++g) {
        if (g > 0 && text[pos++] != '-') return false;
        uint8_t group[6] = {};
        for (int i = 0; i < kGroups[g] / 2; ++i) {
            int value = 0;
            for (int n = 0; n < 2; ++n) {
                const char c = text[pos++];
                const int digit = c >= '0' && c <= '9' ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit < 0) return false;
                value = value * 16 + digit;
            }
            group[i] = uint8_t(value);
        }
        const int bytes = kGroups[g] / 2;
        // A first group of "12345678" is collected as 12 34 56 78 and stored as 78 56 34 12, while
        // the last two groups are copied as they stand. The start position goes 0, 4, 6, 8, 10 and
        // ends at 16.
        for (int i = 0; i < bytes; ++i) parsed.bytes[byte + i] = g < 3 ? group[bytes - 1 - i] : group[i];
        byte += bytes;
    }
    clsid = parsed;
    return true;
}

// ---- the driver list ----------------------------------------------------------------------

AsioDriverList::AsioDriverList(AsioSystem* system) : m_system(system)
{
    if (!m_system) return;
    // The index is the number of entries kept so far, so a key that readEntry skips leaves no gap.
    // ASIODriver::initialize counts from 0 to count() - 1 and relies on this.
    for (const std::string& key : m_system->driverKeys()) readEntry(key, int32_t(m_entries.size()));
    if (!m_entries.empty()) m_system->enterServices();
}

AsioDriverList::~AsioDriverList()
{
    // The driver objects must be released before the services they were created under are left.
    // The condition below mirrors the constructor, so that each enter is matched by one leave.
    for (auto& e : m_entries) e->driver.reset();
    if (m_system && !m_entries.empty()) m_system->leaveServices();
}

// Adds an entry only when the key has a class id of acceptable length and the server file
// registered for that id exists. A missing description is no reason to skip: the key's own name is
// shown then.
void AsioDriverList::readEntry(const std::string& key, int32_t index)
{
    std::string clsidText;
    if (!m_system->readDriverValue(key, "clsid", clsidText) || clsidText.size() > kValueLimit) return;
    if (!findServerPath(clsidText)) return;
    auto entry = std::make_unique<AsioDriverEntry>();
    entry->index = index;
    parseAsioClsid(clsidText, entry->clsid); // all zero when it does not parse
    std::string name;
    if (!m_system->readDriverValue(key, "description", name)) name = key;
    entry->name = name.substr(0, kNameLimit);
    m_entries.push_back(std::move(entry));
}

// Class keys are compared without regard to case. No match, no readable path and no file at that
// path all give false.
bool AsioDriverList::findServerPath(const std::string& clsidText)
{
    const std::string wanted = lowered(clsidText);
    for (const std::string& classKey : m_system->classKeys()) {
        if (lowered(classKey) != wanted) continue;
        // The first match decides; the path itself is not kept.
        std::string path;
        return m_system->readServerPath(classKey, path) && m_system->fileExists(path);
    }
    return false;
}

const AsioDriverEntry* AsioDriverList::entry(int32_t index) const
{
    for (const auto& e : m_entries)
        if (e->index == index) return e.get();
    return nullptr;
}

// The entry keeps ownership; the caller gets a pointer that is good until closeDriver for the same
// index or the end of the list. An entry holds one driver object at a time, so a second open fails
// with kAlreadyOpen. After the first check, every failure leaves the caller's pointer null.
int32_t AsioDriverList::openDriver(int32_t index, AsioDriverObject** driver)
{
    if (!driver) return kMissingArgument;
    *driver = nullptr;
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->index == index; });
    if (it == m_entries.end()) return kNoSuchEntry;
    AsioDriverEntry& e = **it;
    if (e.driver) return kAlreadyOpen;
    std::unique_ptr<AsioDriverObject> object;
    const int32_t status = m_system->createDriver(e.clsid, object);
    if (status != kAsioOk) return status;
    if (!object) return kMissingArgument;
    e.driver = std::move(object);
    *driver = e.driver.get();
    return kAsioOk;
}

// Destroys the driver object, so pointers handed out by openDriver are dead afterwards. An unknown
// index or an entry that is not open is ignored.
void AsioDriverList::closeDriver(int32_t index)
{
    for (auto& e : m_entries)
        if (e->index == index) e->driver.reset();
}

int32_t AsioDriverList::getDriverName(int32_t index, std::string& name, size_t size) const
{
    name.clear();
    if (size == 0) return kMissingArgument;
    const AsioDriverEntry* e = entry(index);
    if (!e) return kNoSuchEntry;
    // The size counts a terminating zero, as for a C string. With size 8, a name of 7 characters
    // fits whole, while "Soundcard" becomes "Soun...", again 7 characters.
    if (e->name.size() < size) name = e->name;
    else name = e->name.substr(0, size >= 4 ? size - 4 : 0) + "...";
    return kAsioOk;
}

// ---- the device ---------------------------------------------------------------------------

ASIODevice::ASIODevice(BaseDriver* driver, AsioDriverList* list, int32_t index)
    : AudioDeviceOS<int>(driver), m_index(index), m_list(list)
{
}

ASIODevice::~ASIODevice()
{
    unregisterAsync();
    // Has to come before close, which does nothing while the device is running.
    stop();
    close();
}

ASIODevice* ASIODevice::deviceInSlot(int32_t slot)
{
    return slot >= 0 && slot < kMaxOpenDevices ? g_devices[slot].load(std::memory_order_acquire) : nullptr;
}

// The slot must lie within the table; at() throws std::out_of_range otherwise.
const AsioCallbacks& ASIODevice::callbacksOfSlot(int32_t slot) { return g_callbacks.at(size_t(slot)); }

Hcy::GP::String ASIODevice::getName()
{
    std::string name;
    if (!m_list || m_list->getDriverName(m_index, name, 128) != kAsioOk) return {};
    return Hcy::GP::toWideString(name);
}

// Takes the lowest free slot. The compare-and-exchange succeeds only on an empty slot, so two
// devices opened at the same time cannot get the same one. False when all slots are taken.
bool ASIODevice::claimCallbackSlot()
{
    for (int32_t k = 0; k < kMaxOpenDevices; ++k) {
        ASIODevice* expected = nullptr;
        if (g_devices[k].compare_exchange_strong(expected, this, std::memory_order_acq_rel)) {
            m_callbackSlot = k;
            return true;
        }
    }
    return false;
}

void ASIODevice::releaseCallbackSlot()
{
    if (m_callbackSlot >= 0) g_devices[m_callbackSlot].store(nullptr, std::memory_order_release);
    m_callbackSlot = -1;
}

// Takes the slot, then the driver object, then initialises it; a step that fails gives back what
// the earlier ones took. m_driver is set last, so a non-null m_driver means the device is fully
// open. False when it is open already.
bool ASIODevice::open()
{
    if (m_driver || !m_list) return false;
    if (!claimCallbackSlot()) return false;
    AsioDriverObject* driver = nullptr;
    if (m_list->openDriver(m_index, &driver) != kAsioOk) {
        releaseCallbackSlot();
        return false;
    }
    if (!driver->init(nullptr)) {
        m_list->closeDriver(m_index);
        releaseCallbackSlot();
        return false;
    }
    m_driver = driver;
    return true;
}

void ASIODevice::close()
{
    // A running device is left alone, since its driver still calls into the buffers; callers stop
    // it first.
    if (!m_driver || isRunning()) return;
    m_list->closeDriver(m_index);
    m_driver = nullptr;
    releaseCallbackSlot();
}

// Needs an open, stopped device with at least one channel in either direction. A failure after the
// buffers were created disposes them again, so start can be tried anew.
bool ASIODevice::start()
{
    if (!m_driver || isRunning()) return false;
    if (!prepareBuffers()) return false;
    uint32_t inputs = 0, outputs = 0, frames = 0;
    if (!getInputChannelCount(inputs) || !getOutputChannelCount(outputs) || (inputs == 0 && outputs == 0)) return false;
    if (!getBlockSize(frames) || !createBuffers(frames)) return false;
    // Set before the driver starts, because callbacks may arrive while its start call is still
    // running; with the flag off they would skip their blocks.
    m_buffersActive.store(true, std::memory_order_release);
    if (m_driver->start() == kAsioOk) {
        m_running.store(true, std::memory_order_release);
        countRunStateChange();
        return true;
    }
    m_buffersActive.store(false, std::memory_order_release);
    disposeBuffers();
    return false;
}

// Finds the size of a sample and the conversion between the driver's format and the engine's
// 32-bit float: towards float for input, away from it for output. False when the driver gives no
// information or the format is not in the list.
bool ASIODevice::channelConversion(int32_t channel, bool input, uint32_t& bytes, SampleConverter::Function& convert)
{
    AsioChannelInfo info;
    info.channel = channel;
    info.isInput = input;
    if (m_driver->getChannelInfo(info) != kAsioOk) return false;
    // Big-endian samples would play as noise through the little-endian
    // conversions; such a driver is refused rather than played wrongly.
    if (info.bigEndian) return false;
    SampleConverter converter;
    auto viaConverter = [&](bool isFloat, uint32_t bits) {
        // The source format comes first, the destination second, so the two directions swap the
        // driver's format and the float one. The converter is used only to pick a function and is
        // gone when this method returns.
        if (input) converter.select(1, false, isFloat, bits, 1, false, true, 32);
        else converter.select(1, false, true, 32, 1, false, isFloat, bits);
        convert = converter.function();
    };
    switch (info.type) {
    case AsioSampleType::Int16: bytes = 2, viaConverter(false, 16); break;
    case AsioSampleType::Int24Packed: bytes = 3, viaConverter(false, 24); break;
    case AsioSampleType::Int32: bytes = 4, viaConverter(false, 32); break;
    case AsioSampleType::Float32: bytes = 4, viaConverter(true, 32); break;
    case AsioSampleType::Float64: bytes = 8, convert = input ? &doubleToFloat : &floatToDouble; break;
    case AsioSampleType::Int32Holding16:
        bytes = 4, convert = input ? &containerToFloat<16> : &floatToContainer<16>;
        break;
    case AsioSampleType::Int32Holding18:
        bytes = 4, convert = input ? &containerToFloat<18> : &floatToContainer<18>;
        break;
    case AsioSampleType::Int32Holding20:
        bytes = 4, convert = input ? &containerToFloat<20> : &floatToContainer<20>;
        break;
    case AsioSampleType::Int32Holding24:
        bytes = 4, convert = input ? &containerToFloat<24> : &floatToContainer<24>;
        break;
    default: return false;
    }
    return true;
}

// Precondition: the device holds a callback slot, since that number selects the callbacks handed
// over. Each enabled channel gets one entry in m_infos, outputs first, and the driver fills in the
// two buffer halves of each. Every failure leaves m_infos empty and nothing allocated in the
// driver.
bool ASIODevice::createBuffers(uint32_t frames)
{
    m_infos.clear();
    const uint32_t outputs = m_output.channelCount();
    const uint32_t inputs = m_input.channelCount();
    // Disabled channels get no driver buffers.
    for (uint32_t c = 0; c < outputs; ++c)
        if (m_output.isChannelEnabled(c)) m_infos.push_back({false, int32_t(c), {nullptr, nullptr}});
    for (uint32_t c = 0; c < inputs; ++c)
        if (m_input.isChannelEnabled(c)) m_infos.push_back({true, int32_t(c), {nullptr, nullptr}});
    if (m_driver->createBuffers(m_infos.data(), int32_t(m_infos.size()), int32_t(frames), &g_callbacks[size_t(m_callbackSlot)]) !=
        kAsioOk) {
        m_infos.clear();
        return false;
    }
    // Callbacks index these pointers by the half they are given and do not check them for null, so
    // both halves must be there.
    for (const AsioBufferInfo& info : m_infos) {
        if (!info.buffers[0] || !info.buffers[1]) {
            m_driver->disposeBuffers();
            m_infos.clear();
            return false;
        }
    }
    uint32_t outputBytes = 0;
    SampleConverter::Function output = nullptr;
    // The format of channel 0 stands for all channels of its direction. Output must have a usable
    // conversion or the start fails; without one for input the device still runs, and its input is
    // just not copied.
    if (!channelConversion(0, false, outputBytes, output)) {
        m_driver->disposeBuffers();
        m_infos.clear();
        return false;
    }
    uint32_t inputBytes = 0;
    SampleConverter::Function input = nullptr;
    if (inputs == 0 || !channelConversion(0, true, inputBytes, input)) input = nullptr;
    m_outputConvert = output;
    m_inputConvert = input;
    m_bufferFrames = frames;
    m_outputSampleBytes = outputBytes;
    // Both halves start as silence, so nothing left in memory is played before the first callback
    // fills them. The frame count and sample size must be set by now, because they give the number
    // of bytes to clear.
    clearOutputBuffers();
    return true;
}

// Zero bytes are silence in every format channelConversion accepts, integer or float. With 256
// frames of packed 24-bit samples, each half takes 768 bytes.
void ASIODevice::clearOutputBuffers()
{
    for (const AsioBufferInfo& info : m_infos) {
        if (info.isInput) continue;
        for (void* half : info.buffers)
            if (half) std::memset(half, 0, size_t(m_bufferFrames) * m_outputSampleBytes);
    }
}

void ASIODevice::disposeBuffers()
{
    m_driver->disposeBuffers();
    m_infos.clear();
    // At zero, getBlockSize asks the driver again instead of reporting the size of buffers that
    // are gone.
    m_bufferFrames = 0;
    m_outputSampleBytes = 0;
}

void ASIODevice::stop()
{
    if (!isRunning()) return;
    {
        // Once this is released no callback touches the buffers. They are
        // cleared under the lock only: a callback may be writing them.
        Hcy::GP::CriticalSectionGuard hold(m_section);
        clearOutputBuffers();
        m_buffersActive.store(false, std::memory_order_release);
    }
    // Called with the lock released: a callback arriving meanwhile can enter the section, sees the
    // buffers inactive and returns. The buffers may be disposed only after this call, and
    // m_running drops last, so close refuses until then.
    m_driver->stop();
    m_inputConvert = nullptr;
    m_outputConvert = nullptr;
    disposeBuffers();
    m_running.store(false, std::memory_order_release);
    countRunStateChange();
}

// Entry for drivers that pass no time information: builds it from the sample position and hands on
// to onBufferSwitchTimeInfo. The lock is only tried, as the audio thread must not wait for stop; a
// skipped block still reports outputReady.
void ASIODevice::onBufferSwitch(int32_t half, bool direct)
{
    if (!m_section.tryEnter()) {
        m_driver->outputReady();
        return;
    }
    if (!m_buffersActive.load(std::memory_order_acquire)) {
        m_driver->outputReady();
        m_section.leave();
        return;
    }
    AsioTimeInfo time;
    if (m_driver->getSamplePosition(time.samplePosition, time.systemTime) == kAsioOk)
        time.flags = AsioTimeInfo::kSystemTimeValid | AsioTimeInfo::kSamplePositionValid;
    // Called with the section held, and the method enters it again on the same thread. The section
    // therefore has to allow nested entry; otherwise every block arriving this way would be
    // skipped.
    onBufferSwitchTimeInfo(time, half, direct);
    m_section.leave();
}

void ASIODevice::onBufferSwitchTimeInfo(const AsioTimeInfo& time, int32_t half, bool)
{
    // Taken before any work, so the time spent converting input does not shift the block's time
    // stamps.
    const uint64_t now = currentTimeMicroseconds();
    if (!m_section.tryEnter()) {
        m_driver->outputReady();
        return;
    }
    // The half indexes an array of two pointers, so any other value is turned away here.
    if (!m_buffersActive.load(std::memory_order_acquire) || half < 0 || half > 1) {
        m_driver->outputReady();
        m_section.leave();
        return;
    }
    const uint32_t frames = std::min(m_input.frames(), m_bufferFrames);
    // Input is converted before deliverBlock so that the engine works on this block's recording,
    // and output after it, once the engine has filled its channels.
    if (m_inputConvert) {
        for (const AsioBufferInfo& info : m_infos)
            if (info.isInput)
                m_inputConvert(ChannelBuffer{info.buffers[half], 1}, 0, ChannelBuffer{m_input.channel(uint32_t(info.channel)), 1}, 0,
                               frames);
    }
    double rate = 0;
    // The rate in the time information wins when it is flagged valid and not zero; next comes the
    // driver's own, and 44100 when that fails or is below 1.
    if ((time.flags & AsioTimeInfo::kSampleRateValid) && time.sampleRate != 0) rate = time.sampleRate;
    else if (m_driver->getSampleRate(rate) != kAsioOk || rate < 1) rate = 44100.0;
    const uint64_t r = uint64_t(rate);
    // The block's length in microseconds: 512 frames at 48000 give 10666, so the engine gets now -
    // 10666 and now + 10666. The product needs 64 bits: 8192 frames already exceed the 32-bit
    // range.
    const uint64_t d = uint64_t(frames) * 1000000u / r;
    // The input was recorded during the block before the callback; the
    // output plays during the block after it.
    deliverBlock(now - d, now - d + 2 * d);
    if (m_outputConvert) {
        for (const AsioBufferInfo& info : m_infos)
            if (!info.isInput)
                m_outputConvert(ChannelBuffer{m_output.channel(uint32_t(info.channel)), 1}, 0, ChannelBuffer{info.buffers[half], 1}, 0,
                                frames);
    } else {
        m_output.clearChannels(0, m_output.frames(), true);
    }
    m_driver->outputReady();
    m_section.leave();
}

void ASIODevice::onSampleRateDidChange(double rate)
{
    // While the control panel is open, changes are not passed on; showControlPanel compares the
    // rate before and after and reports the outcome once.
    if (m_inControlPanel.load(std::memory_order_acquire)) return;
    if (AudioEngine* engine = getEngine()) engine->sampleRateChanged(this, uint32_t(rate));
}

int32_t ASIODevice::onAsioMessage(int32_t selector, int32_t value)
{
    switch (selector) {
    // Says whether a selector is understood, not whether the feature exists: time code answers 1
    // here, but 0 when asked for itself below.
    case AsioSelectorSupported:
        switch (value) {
        case AsioEngineVersion:
        case AsioResetRequest:
        case AsioBufferSizeChange:
        case AsioResyncRequest:
        case AsioLatenciesChanged:
        case AsioSupportsTimeInfo:
        case AsioSupportsTimeCode:
        case AsioSupportsInputMonitor:
        case AsioOverload: return 1;
        default: return 0;
        }
    case AsioEngineVersion: return 2;
    case AsioResetRequest:
        // The restart runs on the GUI thread, never inside the driver's call.
        if (!m_inControlPanel.load(std::memory_order_acquire)) postCommand(kCommandReset);
        return 1;
    case AsioBufferSizeChange: postCommand(kCommandBlockSizeChanged); return 1;
    case AsioResyncRequest: return 1;
    case AsioLatenciesChanged: postCommand(kCommandLatenciesChanged); return 1;
    case AsioSupportsTimeInfo: return 1;
    case AsioSupportsTimeCode: return 0;
    case AsioSupportsInputMonitor: return 1;
    case AsioOverload: return 1;
    default: return 0;
    }
}

bool ASIODevice::handleEvent(int32_t type, void*)
{
    // The range test needs the command constants to be consecutive, with the block size command
    // lowest and the reset highest.
    if (type < kCommandBlockSizeChanged || type > kCommandReset) return false;
    // A command may arrive after the device was closed; it counts as handled and has no effect.
    if (!m_driver) return true;
    if (type == kCommandReset) {
        restart();
        return true;
    }
    // Changed block size and changed latencies are both reported to the engine as a block size
    // change.
    uint32_t frames = 0;
    if (getBlockSize(frames))
        if (AudioEngine* engine = getEngine()) engine->blockSizeChanged(this, frames);
    return true;
}

// Destroys the driver object and creates it anew, so that its settings are read afresh. Stop must
// come first or close would do nothing; if reopening fails, start returns false and the device
// stays closed.
void ASIODevice::restart()
{
    const bool wasRunning = isRunning();
    if (wasRunning) stop();
    close();
    open();
    if (wasRunning) start();
}

bool ASIODevice::showControlPanel(void*)
{
    if (!m_driver) return false;
    uint32_t before = 0;
    const bool rateKnown = getSampleRate(before);
    m_inControlPanel.store(true, std::memory_order_release);
    m_driver->controlPanel();
    m_inControlPanel.store(false, std::memory_order_release);
    restart();
    uint32_t after = 0;
    // Compared after the restart, so the value comes from the new driver object. If the rate was
    // unknown before, any known rate counts as changed.
    if (getSampleRate(after) && (!rateKnown || after != before))
        if (AudioEngine* engine = getEngine()) engine->sampleRateChanged(this, after);
    return true;
}

// The count is capped at kMaxChannels, and a negative number from the driver is a failure.
// Whenever the result is false, count is 0.
bool ASIODevice::channelCount(bool input, uint32_t& count)
{
    count = 0;
    int32_t inputs = 0, outputs = 0;
    if (!m_driver || m_driver->getChannels(inputs, outputs) != kAsioOk) return false;
    const int32_t n = input ? inputs : outputs;
    if (n < 0) return false;
    count = std::min(uint32_t(n), kMaxChannels);
    return true;
}

bool ASIODevice::getOutputChannelCount(uint32_t& count) { return channelCount(false, count); }
bool ASIODevice::getInputChannelCount(uint32_t& count) { return channelCount(true, count); }

// Driver buffers exist only for channels enabled when createBuffers ran, so a running device has
// to be stopped and started around the change. It is started again even when the change was
// refused; true needs both the change and the restart to succeed.
bool ASIODevice::setChannelEnabledRestarting(uint32_t channel, bool enabled, bool output)
{
    if (!m_driver) return false;
    const bool wasRunning = isRunning();
    if (wasRunning) stop();
    const bool changed = output ? AudioDevice::setOutputChannelEnabled(channel, enabled)
                                : AudioDevice::setInputChannelEnabled(channel, enabled);
    const bool restarted = !wasRunning || start();
    return changed && restarted;
}

bool ASIODevice::setOutputChannelEnabled(uint32_t channel, bool enabled)
{
    return setChannelEnabledRestarting(channel, enabled, true);
}

bool ASIODevice::setInputChannelEnabled(uint32_t channel, bool enabled)
{
    return setChannelEnabledRestarting(channel, enabled, false);
}

bool ASIODevice::channelName(uint32_t channel, bool input, Hcy::GP::String& text)
{
    if (!m_driver) {
        text.clear();
        return false;
    }
    AsioChannelInfo info;
    info.channel = int32_t(channel);
    info.isInput = input;
    if (m_driver->getChannelInfo(info) == kAsioOk) {
        text = Hcy::GP::toWideString(info.name);
        return true;
    }
    // An open driver that cannot describe the channel leaves the naming to the base class; a
    // closed device gives an empty text and false.
    return input ? AudioDevice::getInputChannelName(channel, text) : AudioDevice::getOutputChannelName(channel, text);
}

bool ASIODevice::getOutputChannelName(uint32_t channel, Hcy::GP::String& text) { return channelName(channel, false, text); }
bool ASIODevice::getInputChannelName(uint32_t channel, Hcy::GP::String& text) { return channelName(channel, true, text); }

// Asks the driver about each rate of the probe table and keeps the table's order. The result is
// true even when no rate was accepted.
bool ASIODevice::getSupportedSampleRates(std::vector<uint32_t>& rates)
{
    rates.clear();
    if (!m_driver) return false;
    for (uint32_t rate : rateProbeTable)
        if (m_driver->canSampleRate(double(rate)) == kAsioOk) rates.push_back(rate);
    return true;
}

bool ASIODevice::getSampleRate(uint32_t& rate)
{
    double value = 0;
    // Written as a negated comparison so that NaN is refused along with negative rates.
    if (!m_driver || m_driver->getSampleRate(value) != kAsioOk || !(value >= 0)) {
        rate = 0;
        return false;
    }
    rate = uint32_t(value);
    return true;
}

bool ASIODevice::setSampleRate(uint32_t rate)
{
    if (!m_driver || isRunning()) return false;
    return m_driver->canSampleRate(double(rate)) == kAsioOk && m_driver->setSampleRate(double(rate)) == kAsioOk;
}

bool ASIODevice::getClockSourceNames(std::vector<std::string>& names)
{
    names.clear();
    if (!m_driver) return false;
    AsioClockSource sources[kMaxClockSources];
    int32_t count = int32_t(kMaxClockSources);
    if (m_driver->getClockSources(sources, count) != kAsioOk) return false;
    // The count goes in as the array's capacity and comes back from the driver; clamping it keeps
    // the loop inside the array whatever was returned.
    count = std::clamp(count, 0, int32_t(kMaxClockSources));
    for (int32_t i = 0; i < count; ++i) names.push_back(sources[i].name);
    return true;
}

bool ASIODevice::getClockSource(int32_t& index)
{
    if (!m_driver) return false;
    AsioClockSource sources[kMaxClockSources];
    int32_t count = int32_t(kMaxClockSources);
    if (m_driver->getClockSources(sources, count) != kAsioOk) return false;
    count = std::clamp(count, 0, int32_t(kMaxClockSources));
    for (int32_t i = 0; i < count; ++i) {
        if (sources[i].isCurrentSource) {
            // The index is the position in the list, matching getClockSourceNames. When no source
            // is marked as current, the caller's value is left untouched.
            index = i;
            return true;
        }
    }
    return false;
}

bool ASIODevice::setClockSource(int32_t index)
{
    if (!m_driver || isRunning()) return false;
    return m_driver->setClockSource(index) == kAsioOk;
}

bool ASIODevice::hasMultipleClockSources()
{
    std::vector<std::string> names;
    return getClockSourceNames(names) && names.size() > 1;
}

bool ASIODevice::getBlockSize(uint32_t& frames)
{
    frames = 0;
    if (!m_driver) return false;
    // While buffers exist, their size is the answer; only without them is the driver asked for its
    // preferred size.
    if (m_bufferFrames) {
        frames = m_bufferFrames;
        return true;
    }
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (m_driver->getBufferSize(minimum, maximum, preferred, granularity) != kAsioOk || preferred <= 0) return false;
    frames = uint32_t(preferred);
    return true;
}

bool ASIODevice::setBlockSize(uint32_t&) { return false; }

bool ASIODevice::getBlockSizeRange(uint32_t& a, uint32_t& b)
{
    a = b = 0;
    return false;
}

bool ASIODevice::getLatencies(uint32_t& inputFrames, uint32_t& outputFrames)
{
    inputFrames = outputFrames = 0;
    int32_t input = 0, output = 0;
    uint32_t block = 0;
    if (!m_driver || m_driver->getLatencies(input, output) != kAsioOk || !getBlockSize(block)) return false;
    inputFrames = input > 0 ? uint32_t(input) : 0;
    // The driver counts the block being played; the engine counts it itself.
    outputFrames = output > 0 && uint32_t(output) > block ? uint32_t(output) - block : 0;
    return true;
}

// ---- the driver ---------------------------------------------------------------------------

ASIODriver::ASIODriver(AudioEngine* owner, std::unique_ptr<AsioSystem> system)
    : AudioDriver<int>(owner), m_system(std::move(system)), m_list(std::make_unique<AsioDriverList>(m_system.get()))
{
}

ASIODriver::~ASIODriver()
{
    // The devices go before the list they open their drivers from.
    discardAllDevices();
    // The list's destructor still calls the system to leave its services, so it is ended here,
    // while m_system is alive.
    m_list.reset();
}

Hcy::GP::String ASIODriver::getName() const { return Hcy::GP::libName().translate(kDriverName); }

bool ASIODriver::initialize()
{
    // The position serves as the entry's index, which works because the list numbers its entries
    // without gaps. The excluded driver gets no device, and the others keep their index.
    for (size_t i = 0; i < m_list->count(); ++i) {
        auto device = std::make_unique<ASIODevice>(this, m_list.get(), int32_t(i));
        if (Hcy::GP::toUtf8(device->getName()) == kExcludedDriver) continue;
        addDevice(device.release());
    }
    return true;
}

} // namespace Hcy::QSA
