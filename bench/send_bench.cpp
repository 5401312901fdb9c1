// One committed tone edit: the two messages built and handed to the port.
#include <benchmark/benchmark.h>

#include "messages/parammap.h"
#include "messages/sysex.h"

namespace {

class NullTarget : public velko::SysexTarget {
public:
    // Marks the data pointer as used, so the compiler cannot discard the work of building the
    // message.
    void SendSysx(const velko::Message& message) override { benchmark::DoNotOptimize(message.data()); }
    int SelectedPart() const override { return 3; }
};

void BM_SendToneSysx(benchmark::State& state)
{
    velko::SendState send;
    velko::BuildSysxHeader(send);
    NullTarget target;
    velko::SysexSender sender(send, target);
    int value = 0;
    for (auto _ : state) {
        send.ParamAddr = 0x51;
        // The edit reaches the sender through send, so both fields are set before the call. The
        // mask keeps values in 0..127: after 127, a count of 128 gives 0.
        send.ParamValue = static_cast<std::int16_t>(value++ & 0x7F);
        sender.SendToneSysx();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendToneSysx);

void BM_FilterTypeSequence(benchmark::State& state)
{
    velko::SendState send;
    velko::BuildSysxHeader(send);
    NullTarget target;
    velko::SysexSender sender(send, target);
    // The same type is sent each time, so every iteration measures the same sequence.
    for (auto _ : state) velko::SendFilterType(sender, 5);
}
BENCHMARK(BM_FilterTypeSequence);

}  // namespace
