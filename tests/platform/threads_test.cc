#include "platform/threads.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace ctb::platform {
namespace {

bool Blocked(int signal_number) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal_number) == 1;
}

// A stop signal must never be left to a background thread, nor blocked on the caller.
TEST(ThreadsTest, ABackgroundThreadBlocksSignalsAndTheCallerKeepsItsMask) {
    ASSERT_FALSE(Blocked(SIGTERM));
    bool term = false, intr = false, hup = false;
    std::thread t = StartBackgroundThread([&] {
        term = Blocked(SIGTERM);
        intr = Blocked(SIGINT);
        hup = Blocked(SIGHUP);
    });
    t.join();
    EXPECT_TRUE(term);
    EXPECT_TRUE(intr);
    EXPECT_TRUE(hup);
    EXPECT_FALSE(Blocked(SIGTERM));
    EXPECT_FALSE(Blocked(SIGINT));
}

}  // namespace
}  // namespace ctb::platform
