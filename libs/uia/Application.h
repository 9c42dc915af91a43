#pragma once
// The application module and its application object, as far as the lower
// libraries reach them: the module is the process-wide object that holds the
// application, and the application counts how deeply a hosted component
// (the audio engine's instrument) has declared the host busy.

#include <atomic>
#include <cstdint>

namespace Hcy::UIA {

class Application {
public:
    Application() = default;
    virtual ~Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Nesting count of "the host is busy"; leaving never goes below 0.
    // Any thread.
    void enterHostBusy() { m_hostBusy.fetch_add(1, std::memory_order_acq_rel); }
    void leaveHostBusy();
    int32_t hostBusyCount() const { return m_hostBusy.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> m_hostBusy{0};
};

class AppModule {
public:
    // Becomes the global module (the last one made wins) until destroyed.
    AppModule();
    virtual ~AppModule();
    AppModule(const AppModule&) = delete;
    AppModule& operator=(const AppModule&) = delete;

    // The global module, or null.
    static AppModule* instance();
    // The module's application (not owned), or null.
    Application* getApplication() const { return m_application.load(std::memory_order_acquire); }
    void setApplication(Application* application) { m_application.store(application, std::memory_order_release); }

private:
    std::atomic<Application*> m_application{nullptr};
};

// The global module's application, or null when there is none.
Application* getApplication();

} // namespace Hcy::UIA
