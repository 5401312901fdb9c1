// The input's wake-up against a producer on another thread, as the JACK
// process callback and the RtMidi input thread are: every item published
// before a Signal() must be seen after a wake-up, whatever the interleaving.

#include "midi/wakefd.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace velko {
namespace {

// Time a wake-up may take before it counts as lost: far longer than any
// scheduling delay, so only a wake-up that never comes fails.
constexpr int kLostAfterMs = 2000;

bool WaitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kLostAfterMs) == 1;
}

TEST(WakeFd, NoSignalIsLostBetweenTwoThreads)
{
    constexpr long kSignals = 200000;
    WakeFd wake;
    ASSERT_GE(wake.Fd(), 0);
    std::atomic<long> published{0};
    std::atomic<long> woken{0};
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (long i = 0; i < kSignals; ++i) {
            const long before = woken.load();
            published.fetch_add(1);
            wake.Signal();
            // Wait for the reader to wake, then signal again at once: the
            // next signal falls into the moment it clears. A signal that
            // found the flag still set brings no wake-up of its own.
            for (int spin = 0; spin < 20000 && woken.load() == before && !stop.load(); ++spin) {
            }
        }
    });
    long seen = 0;
    long wakeups = 0;
    bool lost = false;
    while (seen < kSignals) {
        if (!WaitReadable(wake.Fd())) {
            lost = published.load() > seen;
            if (lost) {
                break;
            }
            continue;
        }
        ++wakeups;
        woken.store(wakeups);
        wake.Clear();
        seen = published.load();
    }
    stop.store(true);
    producer.join();
    EXPECT_FALSE(lost) << "no wake-up for the item(s) published after " << seen << ", " << wakeups
                       << " wake-ups before";
    EXPECT_EQ(seen, kSignals);
}

}  // namespace
}  // namespace velko
