// The second baseline for the idle figures on JACK: the editor's own window,
// widgets, fonts and texts, on a MIDI backend with no ports, in a program
// that is itself one plain JACK MIDI client with an input, an output and a
// process callback. Against it the program's figures show what its MIDI
// side costs, apart from what its window costs.
// Usage: bench_jack_editor_window [folder with patchinit.txt]
#include <jack/jack.h>
#include <jack/midiport.h>

#include <memory>

#include <QApplication>
#include <QDir>
#include <QString>

#include "midi/outport.h"
#include "windows/frmmain.h"

namespace {

jack_port_t* g_out = nullptr;
jack_port_t* g_in = nullptr;

int Process(jack_nframes_t frames, void*)
{
    jack_midi_clear_buffer(jack_port_get_buffer(g_out, frames));
    (void)jack_midi_get_event_count(jack_port_get_buffer(g_in, frames));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    jack_client_t* client = jack_client_open("Editor", JackNoStartServer, nullptr);
    if (client == nullptr) {
        return 1;
    }
    g_out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    g_in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, &Process, nullptr);
    if (g_out == nullptr || g_in == nullptr || jack_activate(client) != 0) {
        return 1;
    }
    int result = 0;
    {
        auto port = std::make_unique<velko::MidiOutPort>(velko::MakeNullBackend(), dir.toStdString());
        velko::FrmMain window(std::move(port), dir);
        // Told apart from the program's own window when both run.
        window.setWindowTitle(QStringLiteral("Editor baseline"));
        window.show();
        result = QApplication::exec();
    }
    jack_deactivate(client);
    jack_client_close(client);
    return result;
}
