#pragma once
// Work done ahead of a loop that must stay in its own order: the loop queues jobs, a few
// workers run them a bounded window ahead of it, and the loop takes each result at its turn,
// giving up the jobs it passed over. A job that failed, or that no worker ran, has no result:
// the loop then does it itself as it would without workers, so every outcome is the serial one.
// Decoding ahead of an extraction and encoding ahead of a commit both run on it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// What a running job asks at each chunk: whether to stop, because the pool ends or the loop
// passed the job over. It holds no lock.
class TOrderedStop {
public:
    TOrderedStop(const std::atomic<bool>& poolEnds, const std::atomic<bool>& givenUp)
        : poolEnds_(poolEnds), givenUp_(givenUp) {}
    bool operator()() const {
        return poolEnds_.load(std::memory_order_relaxed) ||
               givenUp_.load(std::memory_order_relaxed);
    }

private:
    const std::atomic<bool>& poolEnds_;
    const std::atomic<bool>& givenUp_;
};

// A job waiting at the loop's turn: a worker runs it while the loop waits, or the loop runs it
// itself straight away.
enum class TWaitingTurn { WorkerRuns, LoopRuns };

template <class TJob, class TResult> class TOrderedPool {
public:
    using TRun = std::function<std::unique_ptr<TResult>(const TJob&, const TOrderedStop&)>;

    // workers: 1 to 4 (clamped); the window, jobs run ahead of the loop, is two more, which
    // bounds the memory and disk space results hold before the loop takes them. Light jobs
    // (their weights adding up to at most kLightBytes) run further ahead, up to kLightJobs:
    // for small entries the hand-over, not the work, would otherwise set the pace.
    TOrderedPool(int workers, TWaitingTurn waiting, TRun run)
        : workers_(std::clamp(workers, 1, 4)), waiting_(waiting), run_(std::move(run)) {}
    ~TOrderedPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopFlag_.store(true);
        workersWake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    TOrderedPool(const TOrderedPool&) = delete;
    TOrderedPool& operator=(const TOrderedPool&) = delete;

    static constexpr int64_t kLightBytes = 4 << 20;
    static constexpr size_t kLightJobs = 64;

    int Workers() const { return workers_; }
    size_t Window() const { return static_cast<size_t>(workers_) + 2; }

    // Queues a job; its ticket counts the jobs added before it. weight: the bytes its result
    // holds (by default too many for a light job).
    size_t Add(TJob job, int64_t weight = kLightBytes + 1) {
        size_t ticket;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ticket = base_ + slots_.size();
            TSlot& slot = slots_.emplace_back();
            slot.Job = std::move(job);
            slot.Weight = std::clamp<int64_t>(weight, 0, kLightBytes + 1);
            if (idleForJobs_ == 0) return ticket;
        }
        workersWake_.notify_one();
        return ticket;
    }
    // Jobs added so far.
    size_t Added() {
        std::lock_guard<std::mutex> lock(mutex_);
        return base_ + slots_.size();
    }
    // Starts threads workers, once. moreToCome: jobs are still added after this, so an idle
    // worker waits for them instead of ending.
    void Start(int threads, bool moreToCome) {
        if (!threads_.empty()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            moreToCome_ = moreToCome;
        }
        // Without threads to be had the loop does every job itself, as it does anyway.
        try {
            for (int i = 0; i < std::min(threads, workers_); ++i)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
        }
    }
    // The loop's thread only.
    bool Started() const { return !threads_.empty(); }

    // Jobs neither taken nor passed over yet.
    size_t Queued() {
        std::lock_guard<std::mutex> lock(mutex_);
        return base_ + slots_.size() - next_;
    }
    // The first queued job's ticket that before(job) is false for (jobs queued in the order
    // before tells); none when every queued job is before.
    template <class TBefore> std::optional<size_t> FindQueued(TBefore before) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto first = slots_.begin() + static_cast<std::ptrdiff_t>(next_ - base_);
        const auto found = std::partition_point(
            first, slots_.end(), [&](const TSlot& slot) { return before(slot.Job); });
        if (found == slots_.end()) return std::nullopt;
        return base_ + static_cast<size_t>(found - slots_.begin());
    }
    // A queued job (FindQueued's or IsQueued's ticket): the loop's thread only.
    bool IsQueued(size_t ticket) {
        std::lock_guard<std::mutex> lock(mutex_);
        return ticket >= next_ && ticket < base_ + slots_.size();
    }
    const TJob& JobAt(size_t ticket) {
        std::lock_guard<std::mutex> lock(mutex_);
        return slots_[ticket - base_].Job;
    }

    // The result of a queued job, once its worker is done; null when the loop is to do the
    // job itself. Jobs queued ahead of it are given up.
    std::unique_ptr<TResult> Take(size_t ticket);

private:
    enum TState { jsWaiting, jsRunning, jsDone, jsGivenUp };
    struct TSlot {
        TJob Job;
        TState State = jsWaiting;
        int64_t Weight = 0;
        std::unique_ptr<TResult> Result; // null when the job failed
        std::atomic<bool> GivenUp{false};
    };
    TSlot& SlotAt(size_t ticket) { return slots_[ticket - base_]; }
    // Wakes the workers waiting for the window when it moved far enough, or when the job at
    // its start waits for one of them (the loop is about to wait for it). mutex_ held.
    void WindowMoved() {
        if (idleForWindow_ == 0) return;
        const bool firstWaits =
            next_ >= base_ && next_ < base_ + slots_.size() && SlotAt(next_).State == jsWaiting;
        if (next_ >= resumeAt_ || firstWaits) workersWake_.notify_all();
    }
    // Whether a job may run with jobs ahead of it (itself included) weighing bytes.
    bool InWindow(size_t jobs, int64_t bytes) const {
        return jobs <= Window() || (jobs <= kLightJobs && bytes <= kLightBytes);
    }
    void Work();

    const int workers_;
    const TWaitingTurn waiting_;
    const TRun run_;
    // Slots stay in place while queued (a deque keeps them there); the ones taken or passed
    // over leave from the front once no worker runs them.
    std::deque<TSlot> slots_;
    size_t base_ = 0; // the ticket of slots_.front()
    size_t next_ = 0; // the first ticket the loop has not taken
    bool moreToCome_ = false;
    bool stop_ = false;
    std::atomic<bool> stopFlag_{false}; // read by running jobs, which hold no lock
    std::mutex mutex_;
    // Workers wait on workersWake_, the loop on jobDone_; each side is woken only when there
    // is something for it, so small jobs do not cost a wake-up each.
    std::condition_variable workersWake_;
    std::condition_variable jobDone_;
    int idleForJobs_ = 0;   // workers waiting for a job to be added
    int idleForWindow_ = 0; // workers waiting for the loop to move the window on
    size_t resumeAt_ = 0;   // the first of them wakes when next_ reaches this
    bool loopWaits_ = false;
    std::vector<std::thread> threads_;
};

template <class TJob, class TResult>
std::unique_ptr<TResult> TOrderedPool<TJob, TResult>::Take(size_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (base_ < next_ && slots_.front().State != jsRunning) {
        slots_.pop_front();
        ++base_;
    }
    if (ticket < next_ || ticket >= base_ + slots_.size()) return nullptr;
    // Jobs passed over were handled otherwise (declined, failed, cancelled or aborted); a
    // running one stops at its next chunk.
    for (size_t t = next_; t < ticket; ++t) {
        TSlot& skipped = SlotAt(t);
        if (skipped.State == jsWaiting) skipped.State = jsGivenUp;
        skipped.Result.reset();
        skipped.GivenUp.store(true);
    }
    TSlot& slot = SlotAt(ticket);
    if (slot.State == jsWaiting && (threads_.empty() || waiting_ == TWaitingTurn::LoopRuns)) {
        slot.State = jsGivenUp;
        next_ = ticket + 1;
        WindowMoved();
        return nullptr;
    }
    // Workers take the first waiting job from next_ on, so a waiting one is theirs soon: where
    // workers run waiting jobs, the window stays at the job the loop waits for.
    next_ = waiting_ == TWaitingTurn::WorkerRuns ? ticket : ticket + 1;
    WindowMoved();
    if (slot.State != jsDone) {
        loopWaits_ = true;
        jobDone_.wait(lock, [&] { return slot.State == jsDone; });
        loopWaits_ = false;
    }
    next_ = ticket + 1;
    WindowMoved();
    return std::move(slot.Result);
}

template <class TJob, class TResult> void TOrderedPool<TJob, TResult>::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return;
        const size_t end = base_ + slots_.size();
        size_t t = next_;
        int64_t bytes = 0;
        bool inWindow = true;
        for (; t < end; ++t) {
            bytes += SlotAt(t).Weight;
            inWindow = InWindow(t - next_ + 1, bytes);
            if (!inWindow || SlotAt(t).State == jsWaiting) break;
        }
        if (t == end && !moreToCome_) return;
        if (t == end) {
            ++idleForJobs_;
            workersWake_.wait(lock);
            --idleForJobs_;
            continue;
        }
        if (!inWindow) {
            // A window of light jobs is let move on by a quarter before its workers go on,
            // one of heavy jobs by one job.
            const size_t resume = next_ + (t - next_ > Window() ? kLightJobs / 4 : 1);
            resumeAt_ = idleForWindow_ == 0 ? resume : std::min(resumeAt_, resume);
            ++idleForWindow_;
            workersWake_.wait(lock);
            --idleForWindow_;
            continue;
        }
        TSlot& slot = SlotAt(t);
        slot.State = jsRunning;
        lock.unlock();
        std::unique_ptr<TResult> result;
        try {
            result = run_(slot.Job, TOrderedStop(stopFlag_, slot.GivenUp));
        } catch (...) {
            // No result: the loop does the job itself and meets the failure there, where it is
            // reported (an exception must not leave a worker thread).
            result.reset();
        }
        lock.lock();
        if (!slot.GivenUp.load()) slot.Result = std::move(result);
        slot.State = jsDone;
        if (loopWaits_) jobDone_.notify_one();
    }
}
