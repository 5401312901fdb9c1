#pragma once

#include <atomic>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace velko {

// Wakes the UI thread when input arrives: an eventfd that a QSocketNotifier
// watches. Signal() writes only the first time after a Clear(), so a burst
// costs one system call, and a real-time thread may call it (a non-blocking
// write to an eventfd never waits).
class WakeFd {
public:
    WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeFd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    int Fd() const { return fd_; }

    // After the data it announces is in place.
    void Signal()
    {
        // Pairs with the fence in Clear(): either this sees the flag
        // cleared and writes, or the reader sees the data.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (fd_ >= 0 && !signalled_.exchange(true)) {
            const std::uint64_t one = 1;
            (void)!::write(fd_, &one, sizeof one);
        }
    }

    // Before taking what waits: whatever arrives after this signals again.
    // The read comes first: a signal between the two then either writes
    // again or is taken with the data, and is never swallowed.
    void Clear()
    {
        std::uint64_t count = 0;
        if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
        signalled_.store(false);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }

private:
    int fd_;
    std::atomic<bool> signalled_{false};
};

}  // namespace velko
