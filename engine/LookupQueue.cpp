/*
 * Hands the records of a walk to worker threads for deciding, while the walk takes them back in
 * the order it published them. The walk fills Next, calls Publish, and later WaitHead and PopHead.
 * Undecided records are also entered in a second ring, from which the workers and the waiting walk
 * claim them one at a time.
 */
#include "engine/LookupQueue.h"

#include "platform/AtomicWait.h"
#include "platform/Thread.h"

TLookupQueue::TLookupQueue(unsigned threads, std::size_t capacity, TDecide decide)
    : capacity_(capacity), decide_(std::move(decide)), slots_(std::make_unique<TWalkRecord[]>(capacity)),
      work_(std::make_unique<std::uint64_t[]>(capacity)) {
    // Fewer threads where the system gives no more: the walk decides what they leave.
    platform::StartThreads(workers_, threads, [this] { WorkerLoop(); });
}

TLookupQueue::~TLookupQueue() {
    stopping_.store(true);
    // Changes the value the workers sleep on, after stopping_ is set, so that a worker about to
    // sleep returns at once.
    woken_.fetch_add(1);
    platform::AtomicNotifyAll(woken_);
    for (auto& t : workers_) t.join();
}

TWalkRecord& TLookupQueue::Next() { return slots_[tail_ % capacity_]; }

void TLookupQueue::Publish() {
    TWalkRecord& r = slots_[tail_ % capacity_];
    const bool undecided = r.Outcome.load(std::memory_order_relaxed) == TWalkRecord::kPending;
    if (undecided) {
        const std::uint64_t w = workTail_.load(std::memory_order_relaxed);
        // With a capacity of 4, record 6 lies in slot 2. The release store below makes the record
        // and this entry visible to whoever claims it.
        work_[w % capacity_] = tail_;
        workTail_.store(w + 1, std::memory_order_release);
    }
    ++tail_;
    // Without workers the record is decided here, before Publish returns.
    if (undecided && workers_.empty()) HelpOne();
}

void TLookupQueue::Wake() {
    if (workers_.empty()) return;
    const std::uint64_t w = workTail_.load(std::memory_order_relaxed);
    if (woken_.exchange(w) != w) platform::AtomicNotifyAll(woken_);
}

void TLookupQueue::PopHead() {
    TWalkRecord& r = slots_[head_ % capacity_];
    r.Dirs.reset();
    // The slot must be pending again for its next record, or Publish would take that one as
    // already decided.
    r.Outcome.store(TWalkRecord::kPending, std::memory_order_relaxed);
    ++head_;
}

bool TLookupQueue::HelpOne() {
    std::uint64_t c = claim_.load(std::memory_order_relaxed);
    for (;;) {
        if (c >= workTail_.load(std::memory_order_acquire)) return false;
        // A failed exchange reloads c, so the next round tests the new claim against the end of
        // the work.
        if (claim_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) break;
    }
    TWalkRecord& r = slots_[work_[c % capacity_] % capacity_];
    std::uint8_t outcome = 0;
    // While stopping, what is left is given outcome 0 without being decided.
    if (!stopping_.load(std::memory_order_relaxed)) outcome = decide_(r);
    r.Outcome.store(outcome, std::memory_order_release);
    platform::AtomicNotifyAll(r.Outcome); // only the walk waits for it
    return true;
}

void TLookupQueue::WaitHead() {
    TWalkRecord& r = Head();
    while (r.Outcome.load(std::memory_order_acquire) == TWalkRecord::kPending) {
        if (HelpOne()) continue;
        // Reached only when all work is claimed: another thread is then deciding the head and will
        // notify.
        platform::AtomicWait(r.Outcome, TWalkRecord::kPending, std::memory_order_acquire);
    }
}

void TLookupQueue::WorkerLoop() {
    for (;;) {
        // Read before the work is drained: a Wake that comes in between changes the value, and the
        // wait below does not sleep through it.
        const std::uint64_t seen = woken_.load(std::memory_order_acquire);
        while (HelpOne()) {
        }
        if (stopping_.load()) return;
        platform::AtomicWait(woken_, seen, std::memory_order_acquire);
        if (stopping_.load()) return;
    }
}
