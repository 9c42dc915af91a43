/*
 * Checks how held keys become the modifier and mouse button masks, with a fake source in place of
 * the platform's key state. The source is installed process-wide by pointer and asked on each
 * query, so a test sets it before reading a mask and the fixture clears it afterwards.
 */
#include "libs/uia/KeyState.h"

#include "libs/uia/MouseEvent.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <vector>

using namespace Hcy::UIA;

namespace {

// The platform's key state, faked: the keys listed are held.
class HeldKeys : public KeyStateSource {
public:
    HeldKeys(std::initializer_list<PlatformKey> keys) : m_keys(keys) {}
    explicit HeldKeys(const std::vector<PlatformKey>& keys) : m_keys(keys.begin(), keys.end()) {}
    bool isDown(PlatformKey key) const override { return m_keys.count(key) != 0; }

private:
    std::set<PlatformKey> m_keys;
};

class KeyStateTest : public ::testing::Test {
protected:
    // The sources are locals of the tests and already destroyed at this point, so the pointer must
    // not stay installed.
    void TearDown() override { setKeyStateSource(nullptr); }
};

} // namespace

TEST_F(KeyStateTest, ModifiersAndTheSuperKeyRule)
{
    using K = PlatformKey;
    const struct {
        std::vector<PlatformKey> held;
        uint32_t expected;
    } cases[] = {
        {{}, 0},
        {{K::Shift}, 0x10000000},
        {{K::Control}, 0x20000000},
        {{K::Alt}, 0x40000000},
        // Super alone never counts; with a modifier either Super key does.
        {{K::SuperLeft}, 0},
        {{K::SuperLeft, K::SuperRight}, 0},
        {{K::Control, K::SuperLeft}, 0x21000000},
        {{K::Alt, K::SuperRight}, 0x41000000},
        {{K::Shift, K::Control, K::Alt}, 0x70000000},
        // Mouse buttons are no modifiers.
        {{K::MouseLeft, K::Shift}, 0x10000000},
    };
    // Each case installs its own source. The bits add up: Control 0x20000000 with a Super key's
    // 0x01000000 gives 0x21000000.
    for (const auto& c : cases) {
        HeldKeys keys(c.held);
        setKeyStateSource(&keys);
        EXPECT_EQ(getModifierState(), c.expected) << std::hex << c.expected;
    }
}

TEST_F(KeyStateTest, MouseButtons)
{
    HeldKeys none({});
    setKeyStateSource(&none);
    EXPECT_EQ(getMouseButtonState(), 0u);
    HeldKeys some({PlatformKey::MouseLeft, PlatformKey::MouseMiddle, PlatformKey::Control});
    setKeyStateSource(&some);
    // Control is held as well but leaves no trace among the buttons, the counterpart of the mouse
    // case above.
    EXPECT_EQ(getMouseButtonState(), uint32_t(MouseLeft | MouseMiddle));
    HeldKeys right({PlatformKey::MouseRight});
    setKeyStateSource(&right);
    EXPECT_EQ(getMouseButtonState(), uint32_t(MouseRight));
}

TEST_F(KeyStateTest, WithoutASourceEverythingIsUp)
{
    setKeyStateSource(nullptr);
    EXPECT_EQ(getModifierState(), 0u);
    EXPECT_EQ(getMouseButtonState(), 0u);
}
