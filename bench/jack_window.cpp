// The baseline for the idle figures on JACK: a plain Qt window that is one
// JACK MIDI client with an input, an output and a process callback.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <QApplication>
#include <QWidget>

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
    jack_client_t* client = jack_client_open("Minimal", JackNoStartServer, nullptr);
    if (client == nullptr) {
        return 1;
    }
    g_out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    g_in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, &Process, nullptr);
    if (g_out == nullptr || g_in == nullptr || jack_activate(client) != 0) {
        return 1;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    window.resize(320, 470);
    window.show();
    const int result = QApplication::exec();
    jack_deactivate(client);
    jack_client_close(client);
    return result;
}
