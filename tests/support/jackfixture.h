#pragma once

// A fixture whose ports reach a JACK server of the test's own, with a
// temporary folder for the files a port writes. Base is ::testing::Test or
// ::testing::TestWithParam<...>; a derived SetUp calls this one first, inside
// ASSERT_NO_FATAL_FAILURE, so that it stops when the server did not start.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "support/privatejackd.h"

namespace velko::test {

template <typename Base = ::testing::Test>
class OnPrivateJackd : public Base {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(jackd_.Ready()) << "jackd did not start:\n" << jackd_.Log();
        ::setenv("VELKO_MIDI_API", "jack", 1);
    }
    void TearDown() override { ::unsetenv("VELKO_MIDI_API"); }

    QTemporaryDir dir_;
    PrivateJackd jackd_;
};

}  // namespace velko::test
