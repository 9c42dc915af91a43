// The main of every test program: GoogleTest's, except that a run in which
// every test that ran was skipped (a suite that needs a device or a right
// the machine does not have) exits with 77, which ctest reports as skipped
// rather than passed. Threads that ask for idle priority run at normal
// priority in every test program (see tests/support/IdleThreads.h).
#include <gtest/gtest.h>

#include "libs/gp/Thread.h"

#if defined(__SANITIZE_ADDRESS__)
#define SORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORVANE_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(SORVANE_ADDRESS_SANITIZER)
// The AddressSanitizer build runs the mutation tests: damaged files whose
// size fields the readers must not believe. An allocation a forged size
// asks for would pass on a kernel that over-commits; above 1 GiB (far above
// anything the tests' small files need) it fails the test instead.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=1024";
}
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    Hcy::GP::setIdlePriorityRunsNormal(true);
    const int failed = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (failed == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count()) return 77;
    return failed;
}
