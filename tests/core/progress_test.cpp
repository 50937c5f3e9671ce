#include <gtest/gtest.h>

#include "core/progress.h"

TEST(Progress, TextAndSilenceOffTerminal) {
    ProgressMeter meter = startProgress("chr1", 300000);
    meter.done = 1500;
    EXPECT_EQ(progressText(meter, 2.0), "chr1: 1500/300000 SNPs (750/s)");
    meter.total = 0;
    EXPECT_EQ(progressText(meter, 0.0), "chr1: 1500 SNPs (0/s)");
    // Under the test runner stderr is not a terminal: nothing may be written.
    testing::internal::CaptureStderr();
    ProgressMeter quiet = startProgress("chr2", 10);
    for (int i = 0; i < 100000; ++i) advanceProgress(quiet);
    endProgress(quiet);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quiet.done, 100000);
}
