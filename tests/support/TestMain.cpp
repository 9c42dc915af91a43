// The main of every test program: GoogleTest's, except that a run in which
// every test that ran was skipped (a suite that needs a device or a right
// the machine does not have) exits with 77, which ctest reports as skipped
// rather than passed.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (failed == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count()) return 77;
    return failed;
}
