#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "messages/sysex.h"

namespace velko::test {

// Records every message instead of sending it; the part box is a field.
class RecordingTarget : public SysexTarget {
public:
    void SendSysx(const Message& message) override { sent.push_back(message); }
    int SelectedPart() const override { return part; }

    std::vector<Message> sent;
    int part = 0;
};

// A send state with its header built, a recording target and a sender.
struct SenderFixture : ::testing::Test {
    void SetUp() override { BuildSysxHeader(state); }
    SendState state;
    RecordingTarget target;
    SysexSender sender{state, target};
};

}  // namespace velko::test
