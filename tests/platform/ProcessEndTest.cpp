// Ending the process: at once with the code asked for, or observed by a hook in tests.
#include <gtest/gtest.h>

#include <optional>

#include "platform/Shell.h"

namespace {

TEST(ProcessEnd, HookObservesTheEndInsteadOfExiting) {
    std::optional<int> ended;
    const TProcessEndHook previous = SetProcessEndHook([&](int code) { ended = code; });
    EndProcess(0);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(static_cast<bool>(SetProcessEndHook(previous)));
}

TEST(ProcessEndDeathTest, EndsAtOnceWithTheExitCode) {
    EXPECT_EXIT(EndProcess(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(EndProcess(3), ::testing::ExitedWithCode(3), "");
}

} // namespace
