#include "libs/uia/Net/AsyncNameServices.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/gp/DebugOutput.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Eventually.h"

#include "SocketTestSupport.h"

using namespace Hcy::UIA;
using NetTest::numeric;
using NetTest::ScopedLookup;
using namespace std::chrono_literals;

namespace {

struct Result {
    int32_t result;
    int32_t length; // of the address; -1 without one
    std::string text;
    std::string host; // the name asked for
};

// Writes down each result; `react` runs inside the dispatch.
class ResultLog : public EventHook {
public:
    bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* payload) override
    {
        if (type == EventNameResolved) {
            const auto* e = static_cast<const NameResolvedEvent*>(payload);
            {
                std::lock_guard<std::mutex> hold(mutex);
                results.push_back({e->result, e->address ? NameServices::addressLength(*e->address) : -1,
                                   e->numericHost, e->host});
            }
            if (react) react(*e);
            changed.notify_all();
        }
        return EventHook::onEvent(node, target, type, payload);
    }
    bool waitForCount(size_t n)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, NetTest::kWait, [&] { return results.size() >= n; });
    }
    std::vector<Result> snapshot()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return results;
    }

    std::function<void(const NameResolvedEvent&)> react;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result> results;
};

// A lookup that holds the names listed in `held` until released, and
// writes down every name it is asked for.
struct GatedLookup {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> asked;
    std::set<std::string> held;
    bool released = false;

    // The function holds the gate, so a lookup that outlives its resolver
    // (and the test's view of it) still has it.
    static HostLookupFunction of(std::shared_ptr<GatedLookup> gate)
    {
        return [gate](const std::string& host, std::vector<SocketAddress>& out) {
            std::unique_lock<std::mutex> hold(gate->mutex);
            gate->asked.push_back(host);
            gate->changed.notify_all();
            if (gate->held.count(host)) gate->changed.wait(hold, [&] { return gate->released; });
            out.push_back(numeric(host == "a" ? "10.0.0.1" : host == "b" ? "10.0.0.2" : "10.0.0.3"));
            return 0;
        };
    }
    bool waitAsked(const std::string& host)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, NetTest::kWait,
                                [&] { return std::find(asked.begin(), asked.end(), host) != asked.end(); });
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(mutex);
        released = true;
        changed.notify_all();
    }
    std::vector<std::string> askedSoFar()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return asked;
    }
};

bool settles(AsyncNameServices& resolver)
{
    return TestSupport::eventually([&] { return !resolver.isBusy(); }, NetTest::kWait);
}

} // namespace

TEST(AsyncNameServices, ResultCarriesTheAddressAndItsText)
{
    ScopedLookup table({{"four", {0, {numeric("::5"), numeric("192.0.2.7")}}},
                        {"six", {0, {numeric("2001:db8::9")}}},
                        {"nowhere", {EAI_NONAME, {}}},
                        {"broken", {EAI_FAIL, {}}}});
    AsyncNameServices resolver;
    ResultLog log;
    resolver.addHook(&log);
    size_t expected = 0;
    for (const char* host : {"four", "six", "nowhere", "broken"}) {
        resolver.resolveAsync(host);
        ASSERT_TRUE(log.waitForCount(++expected)) << host;
        ASSERT_TRUE(settles(resolver));
    }
    const std::vector<Result> r = log.snapshot();
    ASSERT_EQ(r.size(), 4u);
    // Failures too name what was asked: a listener tells its own request's
    // answer from an earlier one's.
    EXPECT_EQ(r[0].host, "four");
    EXPECT_EQ(r[1].host, "six");
    EXPECT_EQ(r[2].host, "nowhere");
    EXPECT_EQ(r[3].host, "broken");
    EXPECT_EQ(r[0].result, HostResolved);
    EXPECT_EQ(r[0].length, 16);
    EXPECT_EQ(r[0].text, "192.0.2.7");
    EXPECT_EQ(r[1].result, HostResolved);
    EXPECT_EQ(r[1].length, 28);
    EXPECT_EQ(r[1].text, "2001:db8::9");
    EXPECT_EQ(r[2].result, HostNotFound);
    EXPECT_EQ(r[2].text, "");
    EXPECT_EQ(r[2].length, -1);
    EXPECT_EQ(r[3].result, HostLookupFailed);
    EXPECT_EQ(r[3].text, "");
    resolver.removeHook(&log);
}

// An address is its own answer: the system's lookup (here one that would
// never answer) is not asked, and no thread is started for it. A thread per
// request made every HTTP request to a numeric host wait for a scheduler
// on a busy machine.
TEST(AsyncNameServices, AnAddressNeedsNoLookup)
{
    std::atomic<int> asked{0};
    ScopedLookup never([&](const std::string&, std::vector<SocketAddress>&) {
        ++asked;
        std::this_thread::sleep_for(30s);
        return EAI_FAIL;
    });
    AsyncNameServices resolver;
    ResultLog log;
    resolver.addHook(&log);
    resolver.resolveAsync("192.0.2.44");
    ASSERT_TRUE(log.waitForCount(1));
    resolver.resolveAsync("2001:db8::44");
    ASSERT_TRUE(log.waitForCount(2));
    const std::vector<Result> r = log.snapshot();
    EXPECT_EQ(r[0].result, HostResolved);
    EXPECT_EQ(r[0].text, "192.0.2.44");
    EXPECT_EQ(r[1].result, HostResolved);
    EXPECT_EQ(r[1].text, "2001:db8::44");
    EXPECT_EQ(asked.load(), 0);
    // The worker may still be inside the dispatch of the second answer.
    ASSERT_TRUE(settles(resolver));
    resolver.removeHook(&log);
}

// While a name is looked up, a newer request replaces the waiting one, and
// only the newest request's result is dispatched.
TEST(AsyncNameServices, OnlyTheNewestRequestIsAnswered)
{
    struct Case {
        std::vector<std::string> hosts;
        std::string answered;
        std::vector<std::string> looked;
    };
    for (const Case& c : {Case{{"a", "b"}, "10.0.0.2", {"a", "b"}},
                          Case{{"a", "b", "c"}, "10.0.0.3", {"a", "c"}}}) {
        SCOPED_TRACE(c.hosts.size());
        auto gate = std::make_shared<GatedLookup>();
        gate->held = {"a"};
        ScopedLookup lookup(GatedLookup::of(gate));
        AsyncNameServices resolver;
        ResultLog log;
        resolver.addHook(&log);
        resolver.resolveAsync(c.hosts[0]);
        ASSERT_TRUE(gate->waitAsked("a"));
        for (size_t i = 1; i < c.hosts.size(); ++i) resolver.resolveAsync(c.hosts[i]);
        gate->release();
        ASSERT_TRUE(log.waitForCount(1));
        ASSERT_TRUE(settles(resolver));
        std::this_thread::sleep_for(50ms); // nothing else may follow
        const std::vector<Result> r = log.snapshot();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].text, c.answered);
        EXPECT_EQ(gate->askedSoFar(), c.looked);
        resolver.removeHook(&log);
    }
}

// The result is dispatched with the lock held; a hook that asks again from
// inside it must not deadlock, and its request follows at once.
TEST(AsyncNameServices, AHookMayResolveAgainInsideTheDispatch)
{
    ScopedLookup table({{"first", {0, {numeric("10.0.0.1")}}}, {"second", {0, {numeric("10.0.0.2")}}}});
    AsyncNameServices resolver;
    ResultLog log;
    log.react = [&](const NameResolvedEvent& e) {
        if (e.numericHost == "10.0.0.1") {
            EXPECT_TRUE(resolver.resolveAsync("second"));
        }
    };
    resolver.addHook(&log);
    resolver.resolveAsync("first");
    ASSERT_TRUE(log.waitForCount(2));
    const std::vector<Result> r = log.snapshot();
    EXPECT_EQ(r[0].text, "10.0.0.1");
    EXPECT_EQ(r[1].text, "10.0.0.2");
    ASSERT_TRUE(settles(resolver));
    resolver.removeHook(&log);
}

TEST(AsyncNameServices, WorkerStepsGoToTheirChannels)
{
    ScopedLookup table({{"host", {0, {numeric("10.0.0.1")}}}});
    Hcy::GP::setDebugChannelEnabled("UIA::AsyncNameServices::resolveAsync", true);
    Hcy::GP::setDebugChannelEnabled("UIA::AsyncNameServices::run", true);
    TestSupport::DebugCapture capture;
    {
        AsyncNameServices resolver;
        ResultLog log;
        resolver.addHook(&log);
        resolver.resolveAsync("host");
        ASSERT_TRUE(log.waitForCount(1));
        ASSERT_TRUE(settles(resolver));
        resolver.removeHook(&log);
    }
    Hcy::GP::setDebugChannelEnabled("UIA::AsyncNameServices::resolveAsync", false);
    Hcy::GP::setDebugChannelEnabled("UIA::AsyncNameServices::run", false);
    for (const char* line : {"UIA::AsyncNameServices::resolveAsync: Starting resolve worker...\n",
                             "UIA::AsyncNameServices::run: Worker idle...\n",
                             "UIA::AsyncNameServices::run: Worker processing operation...\n",
                             "UIA::AsyncNameServices::run: Worker quitting...\n"})
        EXPECT_TRUE(capture.contains(line)) << line << capture.text;
}

// A lookup can block for many seconds: destruction abandons it and returns
// at once, and its late result reaches no one.
TEST(AsyncNameServices, DestructionDuringALookupReturnsAtOnce)
{
    auto gate = std::make_shared<GatedLookup>();
    gate->held = {"a"};
    ScopedLookup lookup(GatedLookup::of(gate));
    ResultLog log;
    auto resolver = std::make_unique<AsyncNameServices>();
    resolver->addHook(&log);
    resolver->resolveAsync("a");
    ASSERT_TRUE(gate->waitAsked("a"));
    const auto start = std::chrono::steady_clock::now();
    resolver.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // The target is 100 ms (measured in the benchmark); this bound only
    // tells "returned" from "waited for the lookup" on a busy machine.
    EXPECT_LT(took, 2s);
    gate->release();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(log.snapshot().empty());
}
