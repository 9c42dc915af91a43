// Reports from two threads against the GUI tick of the progress area: each
// value is read whole (the text is always one a reporter wrote), and the
// tick shows it.

#include "Base/GUI/Browser/BrowserProgressForm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(ProgressConcurrency, ReportersOnTwoThreadsAndTheTickNeverTearAValue)
{
    BrowserProgressForm form;
    form.initControls();
    std::atomic<bool> stop{false};
    std::atomic<int32_t> started{0};
    auto reporter = [&](int32_t base) {
        for (int32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            const int32_t n = base + (i % 1000);
            form.setStatusText(Hcy::GP::String(u"job ") + Hcy::GP::String(size_t(1 + i % 40), u'#'));
            form.setMaximum(n);
            form.setPosition(n / 2);
            if (i == 0) started.fetch_add(1);
        }
    };
    std::thread a(reporter, 1), b(reporter, 100000);
    // A busy machine may start the reporters late: the ticks race them
    // once both have written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    int32_t read = 0;
    for (int32_t i = 0; i < 5000; ++i) {
        form.onTick();
        const BrowserProgressForm::Snapshot s = form.snapshot();
        if (s.text.empty()) continue;
        ++read;
        ASSERT_EQ(s.text.substr(0, 4), Hcy::GP::String(u"job ")) << "a text is never half written";
        ASSERT_EQ(s.text.find_first_not_of(u'#', 4), Hcy::GP::String::npos);
        ASSERT_TRUE((s.maximum >= 0 && s.maximum < 1001) || (s.maximum >= 100000 && s.maximum < 101000));
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_GT(read, 0);
}

} // namespace
