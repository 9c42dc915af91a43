// A test program that hangs on purpose, for the test of the test programs'
// hang report (tests/support/TestMainTest.cpp): it links the same main as
// every test program and is run with a short SORVANE_TEST_TIMEOUT.
#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

// Named and kept out of line, so that its name is a line of the stacks.
__attribute__((noinline)) void sitInAWaitThatNeverEndsOnPurpose()
{
    for (;;) ::pause();
}

namespace {

// A child program still running when the hang is reported; like a
// program a test starts, it would not end with this program by itself.
void startAChildProgram()
{
    if (::fork() == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

} // namespace

TEST(HangOnPurpose, PassesFirst) { SUCCEED(); }

TEST(HangOnPurpose, WaitsInItsBody)
{
    startAChildProgram();
    sitInAWaitThatNeverEndsOnPurpose();
}

class HangInTeardown : public testing::Test {
protected:
    static void TearDownTestSuite() { sitInAWaitThatNeverEndsOnPurpose(); }
};

TEST_F(HangInTeardown, EndsItsBody) { SUCCEED(); }

TEST(EndsInTime, Passes) { SUCCEED(); }
