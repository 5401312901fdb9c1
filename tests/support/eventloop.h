#pragma once

// Waits that run the Qt event loop, for ports whose input arrives through a
// socket notifier and so only while the loop runs.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace velko::test {

// Runs the event loop until done() holds or limitMs passed; returns done().
template <typename Done>
bool RunEventsUntil(Done done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// Runs the event loop for ms, for checks that nothing comes.
inline void RunEvents(int ms)
{
    RunEventsUntil([] { return false; }, ms);
}

}  // namespace velko::test

// A gtest main with a QCoreApplication, for tests without widgets.
#define VELKO_CORE_TEST_MAIN()                  \
    int main(int argc, char** argv)             \
    {                                           \
        ::testing::InitGoogleTest(&argc, argv); \
        QCoreApplication app(argc, argv);       \
        return RUN_ALL_TESTS();                 \
    }
