#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace velko::test {

// Runs action once condition holds, polling from inside whatever modal or
// nested loop is running at the time. Gives up after a few seconds.
inline void When(std::function<bool()> condition, std::function<void()> action)
{
    auto* timer = new QTimer;
    auto* started = new QElapsedTimer;
    started->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (!condition() && started->elapsed() < 5000) return;
        timer->stop();
        timer->deleteLater();
        delete started;
        action();
    });
    timer->start(5);
}

}  // namespace velko::test
