// The program module: instance, module list, the installed application,
// resources and version, and the process-entry helpers.

#include "libs/uia/Application.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Registry.h"
#include "libs/gp/SystemInfo.h"
#include "libs/gp/Thread.h"
#include "libs/uia/UnhandledException.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace Hcy::UIA {

namespace {

// Constant-initialised, so it holds null before any constructor of a static object runs. A module
// that is a static object in another source file can therefore register itself here from its
// constructor.
std::atomic<AppModule*> g_module{nullptr};

// The resource the build writes the project's version into.
constexpr const char* kVersionType = "VERSION";
constexpr uint32_t kVersionId = 1;
constexpr const char16_t* kUnknownVersion = u"?.??.???";

// The running program's file, as the system names it.
Hcy::GP::String programFilePath()
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink neither terminates the text nor reports that it cut it, so a completely filled
        // buffer counts as possibly cut. A path of 255 bytes is accepted at once; one of 256 fills
        // the first buffer and is read again with 512.
        if (size_t(n) < buffer.size()) return Hcy::GP::pathFromNative(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

// ---- OSModule ----------------------------------------------------------------

bool OSModule::prepareModule() { return false; }

std::string OSModule::getLocaleName(bool fromSettings)
{
    if (!fromSettings) return {};
    Hcy::GP::String locale;
    // The user's value, else the machine-wide one.
    Hcy::GP::Registry::readString("Locale", "", locale, 2);
    return Hcy::GP::toUtf8(locale);
}

void OSModule::setInstance(Hcy::GP::ModuleHandle instance)
{
    m_instance = instance;
    if (!instance) {
        m_instanceSet = false;
        m_moduleFile.clear();
        return;
    }
    m_instanceSet = true;
    // The steps depend on each other: prepareModule's answer decides whether getLocaleName reads
    // the settings, and setLanguage needs the locale that results.
    const bool fromSettings = prepareModule();
    const std::string locale = getLocaleName(fromSettings);
    Hcy::GP::setLanguage(instance, locale.c_str());
    Hcy::GP::registerStandardFileTypes();
    m_moduleFile.assign(programFilePath());
}

bool OSModule::readFileVersion(Hcy::GP::String& out) const { return readModuleVersion(m_instance, out); }

bool readModuleVersion(Hcy::GP::ModuleHandle module, Hcy::GP::String& out)
{
    Hcy::GP::ResourceBytes bytes;
    if (!Hcy::GP::findResource(module, kVersionType, kVersionId, bytes)) {
        out = kUnknownVersion;
        return false;
    }
    // The resource need not be terminated, so its size bounds the scan as well. The bytes "1.2.3"
    // followed by a line feed give length 5.
    const char* text = reinterpret_cast<const char*>(bytes.data);
    // The text ends at its terminator or at a line end the file may carry.
    size_t length = 0;
    while (length < bytes.size && text[length] != 0 && text[length] != '\n' && text[length] != '\r') ++length;
    out.clear();
    out.appendUtf8(text, int32_t(length));
    return true;
}

// ---- AppModule ---------------------------------------------------------------

AppModule::AppModule()
{
    AppModule* none = nullptr;
    g_module.compare_exchange_strong(none, this, std::memory_order_acq_rel);
}

AppModule::~AppModule()
{
    if (m_listHead) unlinkModule(this);
    // Only the registered module clears the slot; when another one is destroyed the comparison
    // fails and the global module stays.
    AppModule* self = this;
    g_module.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

AppModule* AppModule::instance() { return g_module.load(std::memory_order_acquire); }

const AppModule* AppModule::rootModule() const
{
    // The root is null until start has run, so up to then a module acts as its own root.
    const AppModule* root = m_root.load(std::memory_order_acquire);
    return root ? root : this;
}

AppModule* AppModule::rootModule()
{
    AppModule* root = m_root.load(std::memory_order_acquire);
    return root ? root : this;
}

// Appends at the tail. The conditional yields a reference to the link to fill: the old tail's next
// pointer or, in an empty list, the head.
void AppModule::linkModule(OSModule* module)
{
    module->m_listNext = nullptr;
    module->m_listPrevious = m_listTail;
    (m_listTail ? m_listTail->m_listNext : m_listHead) = module;
    m_listTail = module;
}

// The module must be in this list: one with no neighbours is taken for the sole entry, and both
// head and tail become null.
void AppModule::unlinkModule(OSModule* module)
{
    (module->m_listPrevious ? module->m_listPrevious->m_listNext : m_listHead) = module->m_listNext;
    (module->m_listNext ? module->m_listNext->m_listPrevious : m_listTail) = module->m_listPrevious;
    module->m_listPrevious = module->m_listNext = nullptr;
}

bool AppModule::start()
{
    m_root.store(this, std::memory_order_release);
    // A second start without a stop between must not link the module again, since linkModule would
    // make it its own neighbour.
    if (!m_listHead) linkModule(this);
    Hcy::GP::initThreadFlagSlot();
    m_initResult = init();
    return m_initResult;
}

void AppModule::stop()
{
    // exit runs whatever init returned, so an implementation must cope with a start that failed
    // partway.
    exit(m_initResult);
    AppModule* root = m_root.load(std::memory_order_acquire);
    if (root && root->m_listHead) root->unlinkModule(root);
}

bool AppModule::setApplication(Application* application)
{
    AppModule* root = rootModule();
    if (!application || root->m_rootApplication.load(std::memory_order_acquire) || m_ownApplication) return false;
    m_ownApplication = application;
    application->m_module = this;
    // Published before init, so code that init runs already finds this application through
    // getApplication. A failed init leaves it published, and a releaseApplication afterwards calls
    // its exit a second time, which overrides must tolerate.
    root->m_rootApplication.store(application, std::memory_order_release);
    const bool built = application->init();
    if (!built) application->exit(false);
    return built;
}

Application* AppModule::releaseApplication()
{
    Application* application = m_ownApplication;
    AppModule* root = rootModule();
    if (!application || root->m_rootApplication.load(std::memory_order_acquire) != application) return nullptr;
    // getApplication still returns the application while its exit runs; the links are cleared only
    // afterwards, which also makes a second release return null.
    application->exit(m_initResult);
    application->m_module = nullptr;
    root->m_rootApplication.store(nullptr, std::memory_order_release);
    m_ownApplication = nullptr;
    return application;
}

// The links are already cleared when the destructor runs, so getApplication gives null in there.
// With nothing to release, deleting null does nothing.
void AppModule::destroyApplication() { delete releaseApplication(); }

Application* AppModule::getApplication() const
{
    return rootModule()->m_rootApplication.load(std::memory_order_acquire);
}

std::unique_ptr<Hcy::GP::ResourceStream> AppModule::openResource(Hcy::GP::ResourceId id, const char* type,
                                                                 int32_t byteOrder) const
{
    auto stream = std::make_unique<Hcy::GP::ResourceStream>();
    stream->setByteOrder(byteOrder);
    if (!stream->load(getInstance(), id, type)) return nullptr;
    return stream;
}

Application* getApplication()
{
    AppModule* module = AppModule::instance();
    return module ? module->getApplication() : nullptr;
}

// ---- process entry -------------------------------------------------------------

void setModuleInstance(Hcy::GP::ModuleHandle instance)
{
    if (AppModule* module = AppModule::instance()) module->setInstance(instance);
}

bool startModule()
{
    AppModule* module = AppModule::instance();
    return module && module->start();
}

void runMessageLoop()
{
    AppModule* module = AppModule::instance();
    if (Application* application = module ? module->getApplication() : nullptr) application->run();
}

void stopModule()
{
    if (AppModule* module = AppModule::instance()) module->stop();
}

void runModule()
{
    try {
        if (startModule()) runMessageLoop();
        stopModule();
    } catch (...) {
        DETAIL::reportUnhandledException("the module's run");
        throw;
    }
}

} // namespace Hcy::UIA
