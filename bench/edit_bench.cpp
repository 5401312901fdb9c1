// The full edit path: a key step on a focused scroll bar, through the
// handler and the send operation, to the port with a sink that drops it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

#include "windows/frmmain.h"
#include "windows/paramscrollbar.h"

namespace {

class NullBackend : public velko::MidiBackend {
public:
    std::string ApiName() const override { return "null sink"; }
    std::vector<std::string> OutputNames() override { return {}; }
    bool OpenOutput(const std::string&) override { return true; }
    void CloseOutput() override {}
    bool SendOutput(std::span<const std::uint8_t>) override { return true; }
    bool HasVirtualPort() const override { return true; }
    bool SendVirtual(std::span<const std::uint8_t> bytes) override
    {
        sent += bytes.size();
        return true;
    }
    std::size_t sent = 0;
};

void BM_KeyStepOnFocusedBar(benchmark::State& state)
{
    QTemporaryDir dir;
    auto backend = std::make_unique<NullBackend>();
    NullBackend* sink = backend.get();
    auto port = std::make_unique<velko::MidiOutPort>(std::move(backend), dir.path().toStdString());
    port->SelectDevice(-1);
    port->Open();
    velko::FrmMain win(std::move(port), dir.path());
    win.show();
    velko::ParamScrollBar* bar = win.Bar("Fcutoff");
    win.activateWindow();
    bar->setFocus();
    bar->SetPosition(64);
    // A key step as the user makes it: to the bar that has the focus.
    if (!QTest::qWaitForWindowActive(&win) || QApplication::focusWidget() != bar) {
        state.SkipWithError("the bar did not take the focus");
        return;
    }
    QWindow* window = win.windowHandle();
    sink->sent = 0;
    bool right = true;
    for (auto _ : state) {
        // To the window, which hands it to its focus widget, as a key from
        // the platform arrives; repaints wait for the event loop.
        const int key = right ? Qt::Key_Right : Qt::Key_Left;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendEvent(window, &release);
        right = !right;
    }
    // Two 12-byte messages per step, or the measurement is of nothing.
    if (sink->sent != 24 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("edits were lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyStepOnFocusedBar);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
