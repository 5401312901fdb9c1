// The library window with 10,000 patches: from Ctrl+L to every row listed,
// one key typed into the filter, and an audition from the key to the first
// byte at the output.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "messages/panel.h"
#include "settings/usersettings.h"
#include "windows/frmmain.h"
#include "windows/libraryform.h"
#include "windows/librarymodel.h"

namespace {

// The fixture writes this many files and OpenLibrary waits for this many rows, so both must use
// it. The filter counts depend on it too: of 0 to 9999, the numbers starting with 1 are 1 + 10 +
// 100 + 1000 = 1,111.
constexpr int kPatches = 10000;

class NullBackend : public velko::MidiBackend {
public:
    std::string ApiName() const override { return "null sink"; }
    std::vector<std::string> OutputNames() override { return {}; }
    bool OpenOutput(const std::string&) override { return true; }
    void CloseOutput() override {}
    bool SendOutput(std::span<const std::uint8_t>) override { return true; }
    bool HasVirtualPort() const override { return true; }
    // Bytes are counted on this path alone; SendOutput accepts and ignores them, so the audition
    // is seen only if the port sends through the virtual port.
    bool SendVirtual(std::span<const std::uint8_t> bytes) override
    {
        // The time is taken only while the count is zero, so setting sent to 0 arms it again and
        // later messages of the same audition leave it alone.
        if (sent == 0) first = std::chrono::steady_clock::now();
        sent += bytes.size();
        return true;
    }
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point first;
};

// One folder for every run: 10,000 patches in 100 sub-folders, names with
// numbers so the natural sort has work to do.
QString Library()
{
    // Static, so the folder outlives each benchmark and is removed at program exit.
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        // PanelBytes is handed SysxHeader below, so the header has to be built first.
        velko::BuildSysxHeader(velko::TheSendState());
        for (int i = 0; i < kPatches; ++i) {
            velko::Panel p;
            // The remainder keeps the value within 0..127: patch 130 gets 2, as patch 2 does, and
            // only their names differ.
            p.SetBar(*velko::FindScrollBar("Fcutoff"), i % 128);
            const auto bytes = velko::PanelBytes(velko::TheSendState().SysxHeader, 0, p);
            const QString sub = dir.filePath(QStringLiteral("Bank %1").arg(i / 100));
            QDir().mkpath(sub);
            QFile f(sub + QStringLiteral("/Sound %1.syx").arg(i));
            if (f.open(QIODevice::WriteOnly))
                f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        }
        velko::UserSettings().SetLibraryFolder(dir.path());
    }
    return dir.path();
}

struct Editor {
    QTemporaryDir dir;
    // Not owned: the backend moves into the port and the port into the window, so this must not be
    // used once win is gone.
    NullBackend* sink = nullptr;
    std::unique_ptr<velko::FrmMain> win;

    Editor()
    {
        auto backend = std::make_unique<NullBackend>();
        sink = backend.get();
        auto port = std::make_unique<velko::MidiOutPort>(std::move(backend), dir.path().toStdString());
        port->SelectDevice(-1);
        port->Open();
        win = std::make_unique<velko::FrmMain>(std::move(port), dir.path());
        win->show();
        if (!QTest::qWaitForWindowExposed(win.get())) std::fprintf(stderr, "the editor was not shown\n");
    }
    // Ctrl+L until the last row is in the list and painted.
    velko::LibraryForm* OpenLibrary()
    {
        win->findChild<QAction*>(QStringLiteral("mnuLibrary"))->trigger();
        velko::LibraryForm* form = win->Library();
        // The rows shown come from the proxy, so an idle model is not enough. The count is reached
        // only with no filter narrowing the list.
        while (!form->Model()->Idle() || form->Proxy()->rowCount() < kPatches)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // One more pass takes in the layout and paint events still queued after the last rows.
        QCoreApplication::processEvents();
        if (form->Model()->rowCount() > 0 && !form->Model()->Entry(0).usable)
            std::fprintf(stderr, "the patches are listed as broken\n");
        return form;
    }
};

void BM_ListTenThousandPatches(benchmark::State& state)
{
    // Called before the loop, so writing the files is not timed.
    Library();
    for (auto _ : state) {
        state.PauseTiming();
        Editor editor;
        state.ResumeTiming();
        velko::LibraryForm* form = editor.OpenLibrary();
        benchmark::DoNotOptimize(form->Proxy()->rowCount());
        state.PauseTiming();
        // The window is destroyed here with the clock stopped; left to the end of the scope, its
        // teardown would run after ResumeTiming and be counted.
        editor.win.reset();
        state.ResumeTiming();
    }
}
// Wall time also counts waiting inside processEvents, which the main thread's CPU time would leave
// out.
BENCHMARK(BM_ListTenThousandPatches)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A key typed into the filter, up to the list laid out again: "sound 1"
// then "sound 12" and back, keeping 1,111 and 111 rows.
void BM_FilterKey(benchmark::State& state)
{
    Library();
    Editor editor;
    velko::LibraryForm* form = editor.OpenLibrary();
    QLineEdit* filter = form->Filter();
    filter->setText(QStringLiteral("sound 1"));
    QCoreApplication::processEvents();
    bool add = true;
    for (auto _ : state) {
        // Typing and deleting alternate, so the text never grows and the result averages narrowing
        // the list and widening it.
        QTest::keyClick(filter, add ? Qt::Key_2 : Qt::Key_Backspace);
        QCoreApplication::processEvents();
        add = !add;
    }
    if (form->Proxy()->rowCount() == 0) state.SkipWithError("the filter kept nothing");
}
BENCHMARK(BM_FilterKey)->Unit(benchmark::kMillisecond)->UseRealTime();

// Down in the list to the next patch, from an idle output, to the first
// byte the output takes.
void BM_AuditionNextPatch(benchmark::State& state)
{
    Library();
    Editor editor;
    velko::LibraryForm* form = editor.OpenLibrary();
    // With no gap between messages, the pacing of the queue does not add to the latency.
    editor.win->MIDIOutput1().SetSendGap(std::chrono::milliseconds(0));
    QTest::keyClick(form->Filter(), Qt::Key_Down);
    for (auto _ : state) {
        state.PauseTiming();
        while (editor.win->MIDIOutput1().PendingMessages() > 0) QCoreApplication::processEvents();
        // Reset only after the queue has drained, or a leftover message from the previous audition
        // would stamp first too early.
        editor.sink->sent = 0;
        state.ResumeTiming();
        // Taken before the key is sent, as the first byte may go out inside keyClick. The end
        // point is the sink's own stamp, so the polling below adds nothing to the figure.
        const auto key = std::chrono::steady_clock::now();
        QTest::keyClick(form->List(), Qt::Key_Down);
        QElapsedTimer waited;
        waited.start();
        while (editor.sink->sent == 0 && waited.elapsed() < 2000) QCoreApplication::processEvents();
        if (editor.sink->sent == 0) {
            state.SkipWithError("the audition sent nothing");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(editor.sink->first - key).count());
    }
}
BENCHMARK(BM_AuditionNextPatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv)
{
    // The user's own settings and library are never touched.
    static QTemporaryDir home;
    // Set before QApplication and before Library() stores its folder in the settings, so that
    // these paths are in force when the settings are first used.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
