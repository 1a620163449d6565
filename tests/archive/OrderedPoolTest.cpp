// The ordered pool under decoding and encoding ahead: results come at the loop's turn, jobs
// passed over are given up and told to stop, and a job without a result is the loop's to do.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "archive/QROrderedPool.h"

namespace {

using TPool = TOrderedPool<int, int>;

// Job n's result is n * 10; job 3 fails; job 0 runs until it is told to stop.
std::unique_ptr<int> RunJob(const int& job, const TOrderedStop& stop) {
    if (job == 3) throw std::runtime_error("a failing job");
    if (job == 0)
        while (!stop())
            std::this_thread::yield();
    return std::make_unique<int>(job * 10);
}

int ValueOf(const std::unique_ptr<int>& result) {
    return result ? *result : -1;
}

TEST(OrderedPool, TakesInTheLoopsOrderAndGivesUpWhatItPassed) {
    TPool pool(1, TWaitingTurn::WorkerRuns, RunJob);
    for (int job = 0; job < 8; ++job)
        EXPECT_EQ(pool.Add(job), static_cast<size_t>(job));
    pool.Start(1, false);
    // Job 0 is running and stops only when passed over; 1 and 2 are given up with it.
    EXPECT_EQ(ValueOf(pool.Take(4)), 40);
    EXPECT_EQ(pool.Take(0), nullptr);
    EXPECT_EQ(pool.Take(2), nullptr);
    EXPECT_FALSE(pool.IsQueued(4));
    EXPECT_TRUE(pool.IsQueued(5));
    EXPECT_EQ(pool.Queued(), 3u);
    EXPECT_EQ(ValueOf(pool.Take(5)), 50);
    EXPECT_EQ(pool.FindQueued([](int job) { return job < 7; }), std::optional<size_t>(7));
    EXPECT_EQ(ValueOf(pool.Take(7)), 70);
    EXPECT_EQ(pool.FindQueued([](int) { return false; }), std::nullopt);
}

TEST(OrderedPool, AFailedJobIsTheLoopsToDo) {
    TPool pool(2, TWaitingTurn::WorkerRuns, RunJob);
    for (int job = 1; job < 6; ++job) // tickets 0 to 4
        pool.Add(job);
    pool.Start(2, false);
    EXPECT_EQ(ValueOf(pool.Take(0)), 10);
    EXPECT_EQ(ValueOf(pool.Take(1)), 20);
    EXPECT_EQ(pool.Take(2), nullptr);
    EXPECT_EQ(ValueOf(pool.Take(4)), 50);
}

// A job still waiting at its turn (job 0 holds the only worker, the window ends before job 6):
// a worker runs it while the loop waits, or the loop gets it back at once.
TEST(OrderedPool, AWaitingJobAtItsTurn) {
    const struct {
        TWaitingTurn Waiting;
        bool Started;
        int Expected;
    } cases[] = {
        {TWaitingTurn::WorkerRuns, true, 60},
        {TWaitingTurn::LoopRuns, true, -1},
        {TWaitingTurn::WorkerRuns, false, -1},
        {TWaitingTurn::LoopRuns, false, -1},
    };
    for (const auto& c : cases) {
        TPool pool(1, c.Waiting, RunJob);
        for (int job = 0; job < 8; ++job)
            pool.Add(job);
        if (c.Started) pool.Start(1, true);
        EXPECT_EQ(ValueOf(pool.Take(6)), c.Expected)
            << "started " << c.Started << ", loop runs " << (c.Waiting == TWaitingTurn::LoopRuns);
        EXPECT_EQ(pool.Queued(), 1u);
    }
}

} // namespace
