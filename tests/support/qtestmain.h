#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "support/tempconfig.h"

// A gtest main for widget tests: the offscreen platform unless the caller
// chose another one, and per-user settings in a temporary folder.
#define VELKO_WIDGET_TEST_MAIN()                                                                     \
    int main(int argc, char** argv)                                                                  \
    {                                                                                                \
        velko::test::UseTemporaryConfigHome();                                                       \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
        ::testing::InitGoogleTest(&argc, argv);                                                      \
        QApplication app(argc, argv);                                                                \
        return RUN_ALL_TESTS();                                                                      \
    }
