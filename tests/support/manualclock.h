#pragma once

#include <algorithm>
#include <chrono>
#include <memory>

#include "midi/outport.h"

namespace velko::test {

// The time a test moves by hand; shared with the port that reads it.
struct Clock {
    PortClock::time_point now = PortClock::time_point{} + std::chrono::hours(1);
};

// The port's clock, moved only by the test, or by a close that waits for
// the queue to drain.
class ManualClock final : public PortClock {
public:
    explicit ManualClock(std::shared_ptr<Clock> c) : c_(std::move(c)) {}
    time_point Now() override { return c_->now; }
    void WaitUntil(time_point until) override { c_->now = std::max(c_->now, until); }

private:
    std::shared_ptr<Clock> c_;
};

}  // namespace velko::test
