// A mapped knob through the whole editor: a control change arriving at
// "Velko In", the window's bar and its commit, the paced queue at the usual
// 20 ms gap, to a backend that records when each message is handed over
// (with no lookahead, the moment it goes on the wire).
//   BM_KnobValueToWire: one change with nothing waiting, to its first data
//     set on the wire; the time per iteration is that latency.
//   BM_KnobAt100PerSecondFor5s: 500 changes 10 ms apart; the most messages
//     waiting at once, and the time from the last change until its value has
//     reached both tone blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "messages/controllermap.h"
#include "midi/outport.h"
#include "midi/wakefd.h"
#include "settings/usersettings.h"
#include "windows/frmmain.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sent {
    Clock::time_point on;  // on the wire: handed over, or its due time if later
    std::vector<std::uint8_t> bytes;
};

class KnobBackend : public velko::MidiBackend {
public:
    std::string ApiName() const override { return "recording"; }
    std::vector<std::string> OutputNames() override { return {}; }
    bool OpenOutput(const std::string&) override { return true; }
    void CloseOutput() override {}
    bool SendOutput(std::span<const std::uint8_t>) override { return true; }
    bool HasVirtualPort() const override { return true; }
    bool SendVirtual(std::span<const std::uint8_t> bytes) override { return SendVirtualAt(bytes, Clock::now()); }
    bool SendVirtualAt(std::span<const std::uint8_t> bytes, Clock::time_point due) override
    {
        sent.push_back({std::max(Clock::now(), due), {bytes.begin(), bytes.end()}});
        return true;
    }
    bool HasVirtualInput() const override { return true; }
    int InputReadyFd() const override { return wake.Fd(); }
    void TakeInput(std::vector<velko::InputChunk>& out) override
    {
        wake.Clear();
        for (auto& c : pending) out.push_back(std::move(c));
        pending.clear();
    }
    void Knob(std::uint8_t value)
    {
        pending.push_back({true, {0xB0, 74, value}});
        wake.Signal();
    }

    std::vector<Sent> sent;
    std::vector<velko::InputChunk> pending;
    velko::WakeFd wake;
};

// Fcutoff's data set for tone block 10H or 12H of part 1, and its value.
bool IsFcutoff(const Sent& s, std::uint8_t block)
{
    return s.bytes.size() == 12 && s.bytes[5] == 0x02 && s.bytes[6] == 0x00 && s.bytes[7] == block &&
           s.bytes[8] == 0x51;
}

// The editor with CC 74 on channel 1 mapped to Fcutoff (data byte = value).
struct Editor {
    Editor()
    {
        velko::ControllerMap map;
        map.Map({0, 74}, "Fcutoff");
        velko::UserSettings().SetControllers(map);
        auto b = std::make_unique<KnobBackend>();
        backend = b.get();
        auto port = std::make_unique<velko::MidiOutPort>(std::move(b), dir.path().toStdString());
        port->SetSendGap(std::chrono::milliseconds(velko::kGapDefaultMs));
        port->SelectDevice(-1);
        port->Open();
        win = std::make_unique<velko::FrmMain>(std::move(port), dir.path());
        win->ApplyUserSettings(velko::UserSettings());
    }

    void RunUntil(const std::function<bool()>& done, int limitMs = 2000)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
        while (!done() && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }

    // Nothing waits, and the gap after the last message is over.
    void Idle()
    {
        RunUntil([&] { return win->MIDIOutput1().PendingMessages() == 0; });
        const auto until = Clock::now() + std::chrono::milliseconds(40);
        RunUntil([&] { return Clock::now() >= until; });
    }

    QTemporaryDir dir;
    KnobBackend* backend = nullptr;
    std::unique_ptr<velko::FrmMain> win;
};

void BM_KnobValueToWire(benchmark::State& state)
{
    Editor e;
    double worst = 0;
    std::uint8_t value = 0;
    for (auto _ : state) {
        e.Idle();
        value = value == 10 ? 20 : 10;
        const std::size_t before = e.backend->sent.size();
        const auto t0 = Clock::now();
        e.backend->Knob(value);
        e.RunUntil([&] { return e.backend->sent.size() > before; });
        if (e.backend->sent.size() <= before || !IsFcutoff(e.backend->sent[before], 0x10) ||
            e.backend->sent[before].bytes[9] != value) {
            state.SkipWithError("the change did not reach the wire as Fcutoff's data set");
            return;
        }
        const double s = std::chrono::duration<double>(e.backend->sent[before].on - t0).count();
        worst = std::max(worst, s);
        state.SetIterationTime(s);
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_KnobValueToWire)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_KnobAt100PerSecondFor5s(benchmark::State& state)
{
    Editor e;
    for (auto _ : state) {
        e.Idle();
        constexpr int kChanges = 500;
        std::size_t mostWaiting = 0;
        Clock::time_point last{};
        std::uint8_t lastValue = 0;
        int done = 0;
        const auto t0 = Clock::now();
        // Each change at its own time on a precise timer, as a knob's come.
        for (int i = 0; i < kChanges; ++i) {
            QTimer::singleShot(std::chrono::milliseconds(10 * i), Qt::PreciseTimer, e.win.get(), [&, i] {
                mostWaiting = std::max(mostWaiting, e.win->MIDIOutput1().PendingMessages());
                // A sweep up and down, never the same value twice in a row.
                const int phase = (i * 3) % 254;
                lastValue = static_cast<std::uint8_t>(phase < 127 ? phase : 253 - phase);
                last = Clock::now();
                e.backend->Knob(lastValue);
                ++done;
            });
        }
        e.RunUntil([&] { return done == kChanges; }, 10000);
        const double spread = std::chrono::duration<double>(last - t0).count();
        e.RunUntil([&] { return e.win->MIDIOutput1().PendingMessages() == 0; });
        // The last data set of each tone block must carry the last value.
        Clock::time_point reached{};
        for (const std::uint8_t block : {0x10, 0x12}) {
            const auto it = std::find_if(e.backend->sent.rbegin(), e.backend->sent.rend(),
                                         [&](const Sent& s) { return IsFcutoff(s, block); });
            if (it == e.backend->sent.rend() || it->bytes[9] != lastValue) {
                state.SkipWithError("a tone block did not end with the knob's last value");
                return;
            }
            reached = std::max(reached, it->on);
        }
        const double settle = std::chrono::duration<double>(reached - last).count();
        state.SetIterationTime(settle);
        state.counters["most_waiting"] = static_cast<double>(mostWaiting);
        state.counters["settle_ms"] = settle * 1000;
        state.counters["changes_s"] = kChanges / spread;
        state.counters["sent"] = static_cast<double>(e.backend->sent.size());
    }
}
BENCHMARK(BM_KnobAt100PerSecondFor5s)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The mapping goes into a settings file of the run's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_DATA_HOME", config.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
