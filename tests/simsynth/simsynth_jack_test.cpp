// The simulated synthesizer program on a private JACK server, driven by a
// client of this test: requests out, answers in, commands on its stdin.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/childprocess.h"
#include "support/hexdump.h"
#include "messages/patchfile.h"
#include "support/privatejackd.h"
#include "messages/receivecollector.h"
#include "messages/request.h"
#include "messages/sysexinput.h"
#include "settings/fileread.h"

namespace velko {
namespace {

using test::Child;
using test::Hex;

// This test's side of the wire.
struct Peer {
    // The process thread appends to received while the test thread reads it, so both go through
    // the lock. Outgoing messages take the ring instead, with the test thread as its only writer.
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    jack_ringbuffer_t* toWire = nullptr;
    std::mutex lock;
    SysexAssembler assembler;
    std::vector<Message> received;

    static int Process(jack_nframes_t frames, void* arg)
    {
        auto* p = static_cast<Peer*>(arg);
        void* inBuf = jack_port_get_buffer(p->in, frames);
        {
            std::lock_guard g(p->lock);  // a test client: blocking here is harmless
            for (std::uint32_t i = 0; i < jack_midi_get_event_count(inBuf); ++i) {
                jack_midi_event_t ev;
                // The assembler keeps its state between events and cycles, and adds to received
                // only what it has put together as a message.
                if (jack_midi_event_get(&ev, inBuf, i) == 0) p->assembler.Feed({ev.buffer, ev.size}, p->received);
            }
        }
        void* outBuf = jack_port_get_buffer(p->out, frames);
        jack_midi_clear_buffer(outBuf);
        // Records here are one length byte and then the message, unlike the four-byte lengths in
        // the simulator's own rings.
        std::uint8_t length = 0;
        while (jack_ringbuffer_read_space(p->toWire) > 0) {
            jack_ringbuffer_peek(p->toWire, reinterpret_cast<char*>(&length), 1);
            jack_midi_data_t* ev = jack_midi_event_reserve(outBuf, 0, length);
            // The length was only peeked, so the message stays whole for the next cycle.
            if (ev == nullptr) break;
            jack_ringbuffer_read_advance(p->toWire, 1);
            jack_ringbuffer_read(p->toWire, reinterpret_cast<char*>(ev), length);
        }
        return 0;
    }

    // The ring is made before activation because Process reads it at once. On failure the
    // destructor clears up whatever was made so far.
    bool Open()
    {
        toWire = jack_ringbuffer_create(1 << 16);
        client = jack_client_open("peer", JackNoStartServer, nullptr);
        if (client == nullptr) return false;
        in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        return in && out && jack_set_process_callback(client, &Process, this) == 0 && jack_activate(client) == 0;
    }
    // Closing the client first stops Process, which would otherwise still read the freed ring. The
    // null checks cover an Open that failed or was never called.
    ~Peer()
    {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
        if (toWire) jack_ringbuffer_free(toWire);
    }
    void Send(const Message& m)
    {
        // One byte holds lengths up to 255; a patch request has 15 bytes.
        const auto length = static_cast<std::uint8_t>(m.size());  // requests are short
        jack_ringbuffer_write(toWire, reinterpret_cast<const char*>(&length), 1);
        jack_ringbuffer_write(toWire, reinterpret_cast<const char*>(m.data()), m.size());
    }
    // Returns a copy, since Process may grow the vector as soon as the lock is released.
    std::vector<Message> Received()
    {
        std::lock_guard g(lock);
        return received;
    }
};

const std::string kPatchFile = std::string(VELKO_SOURCE_DIR) + "/data/patchinit.txt";

// Edits one byte over stdin, reads the part back over JACK, and then checks the same edit in the
// memory print and the counters.
TEST(SimSynthJack, AnswersRequestsAndTakesCommands)
{
    test::PrivateJackd server;
    ASSERT_TRUE(server.Ready()) << server.Log();
    // Started only once the server is up, because the simulator never starts one itself.
    Child synth({SIMSYNTH_PATH, "--name=synth", "--patch=" + kPatchFile});
    // Its ports must be live before they can be connected below.
    const auto ready = synth.ReadUntil("ready");
    ASSERT_EQ(ready.back(), "ready synth");

    // Declared after the server and the child, so it is destroyed before them and closes its
    // client while the server still runs.
    Peer peer;
    ASSERT_TRUE(peer.Open());
    ASSERT_EQ(jack_connect(peer.client, "peer:out", "synth:in"), 0);
    ASSERT_EQ(jack_connect(peer.client, "synth:out", "peer:in"), 0);

    // Part 4 set away from the start through a data set of its own.
    const Message edit = BuildDataSet(0x10, Address{{0x02, 0x04, 0x10, 0x51}}, std::vector<std::uint8_t>{0x2A});
    synth.Send("apply " + Hex(edit));
    // The edit must be in memory before the first request goes out, or the answers could still
    // carry the old byte.
    ASSERT_EQ(synth.ReadUntil("ok apply").back(), "ok apply");

    ReceiveCollector collector(kDefaultDeviceId, 4, kPatchRanges);
    for (const Message& rq : BuildPatchRequests(kDefaultDeviceId, 4)) peer.Send(rq);
    // Three requests give five pieces: 72 bytes, then 128 + 1 twice. At the default gap of 20 ms
    // the last comes at least 80 ms after the first.
    ASSERT_TRUE(test::WaitUntil([&] { return peer.Received().size() >= 5; })) << Hex(peer.Received());
    for (const Message& m : peer.Received()) EXPECT_EQ(collector.Add(m), PieceResult::NewData) << Hex(m);
    ASSERT_TRUE(collector.Complete());
    // The second range begins at block 10H, so the edit at 10 51 lies at offset 51H of its image.
    EXPECT_EQ(collector.Image(1)[0x51], 0x2A);

    const PatchDecode d = ReadPatchFile(kPatchFile);
    auto dumps = BuildInitMessages(d.bytes, 4);
    ASSERT_EQ(dumps.size(), 5u);
    // Only the first range is compared with the patch file's dump, because the edit lies in the
    // second.
    EXPECT_EQ(collector.DataSets()[0], dumps[0]);

    // The memory print shows the edit: block 10H, byte 51H.
    synth.Send("print 4");
    const auto dump = synth.ReadUntil("ok print");
    ASSERT_EQ(dump.back(), "ok print");
    std::string tone1;
    for (const auto& l : dump)
        if (l.rfind("02 04 10 00:", 0) == 0) tone1 = l;
    // The address text "02 04 10 00:" takes 12 characters and each of the 128 bytes takes 3, so
    // 396 in all.
    ASSERT_EQ(tone1.size(), 12u + 128 * 3) << tone1;
    // Byte 51H is number 81, so its text starts at 12 + 81 * 3 = 255.
    EXPECT_EQ(tone1.substr(12 + 0x51 * 3, 3), " 2A") << tone1;

    synth.Send("stats");
    const auto stats = synth.ReadUntil("ok stats");
    ASSERT_GE(stats.size(), 2u);
    // Received 4 is the one apply and the three requests. The counters are the line just before
    // the closing "ok stats".
    EXPECT_EQ(stats[stats.size() - 2], "received 4 applied 1 requests 3 malformed 0 ignored 0 too-close 0");

    synth.Send("quit");
    // The counters are printed once more at exit, after the reply to quit.
    EXPECT_EQ(synth.ReadUntil("received").back().rfind("received 4 ", 0), 0u);
}

}  // namespace
}  // namespace velko
