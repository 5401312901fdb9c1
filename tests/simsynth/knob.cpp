// A keyboard's knob on JACK for the tests: a client with one MIDI output
// "out" that sends each line of stdin as one MIDI message ("b0 4a 40"),
// each in a cycle of its own, and answers "sent N" once the cycle has taken
// the N-th. A line "pause MS" waits before the next.
//
// Usage: knob [--name=CLIENT]
// Prints "ready CLIENT" once its port is live.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Jack {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_ringbuffer_t* toWire = nullptr;  // [u32 length][bytes]
    std::atomic<unsigned> sent{0};
};

int Process(jack_nframes_t frames, void* arg)
{
    auto* j = static_cast<Jack*>(arg);
    void* buf = jack_port_get_buffer(j->out, frames);
    jack_midi_clear_buffer(buf);
    std::uint32_t length = 0;
    if (jack_ringbuffer_read_space(j->toWire) < sizeof length) return 0;
    jack_ringbuffer_peek(j->toWire, reinterpret_cast<char*>(&length), sizeof length);
    jack_midi_data_t* event = jack_midi_event_reserve(buf, 0, length);
    if (event == nullptr) return 0;  // the next cycle
    jack_ringbuffer_read_advance(j->toWire, sizeof length);
    jack_ringbuffer_read(j->toWire, reinterpret_cast<char*>(event), length);
    j->sent.fetch_add(1);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string name = "knob";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--name=", 0) == 0) {
            name = arg.substr(7);
        } else {
            std::fprintf(stderr, "knob: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    Jack j;
    j.toWire = jack_ringbuffer_create(1 << 16);
    jack_status_t status{};
    j.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (j.client == nullptr) {
        std::fprintf(stderr, "knob: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    j.out = jack_port_register(j.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (j.out == nullptr || jack_set_process_callback(j.client, Process, &j) != 0 || jack_activate(j.client) != 0) {
        std::fprintf(stderr, "knob: cannot make its port\n");
        return 1;
    }
    std::printf("ready %s\n", jack_get_client_name(j.client));
    std::fflush(stdout);

    unsigned queued = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        if (word == "pause") {
            long ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            continue;
        }
        std::vector<unsigned char> bytes;
        do {
            bytes.push_back(static_cast<unsigned char>(std::strtoul(word.c_str(), nullptr, 16)));
        } while (in >> word);
        const auto length = static_cast<std::uint32_t>(bytes.size());
        jack_ringbuffer_write(j.toWire, reinterpret_cast<const char*>(&length), sizeof length);
        jack_ringbuffer_write(j.toWire, reinterpret_cast<const char*>(bytes.data()), length);
        ++queued;
        while (j.sent.load() < queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::printf("sent %u\n", queued);
        std::fflush(stdout);
    }
    jack_client_close(j.client);
    jack_ringbuffer_free(j.toWire);
    return 0;
}
