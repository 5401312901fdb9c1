#pragma once

// `jack_midi_dump <client>` as a test receiver: a MIDI input "<client>:input"
// in a process of its own, whose printed events are read back as bytes. A
// receiver in its own process cannot take the test down with it, and it
// never outlives its server inside the test's address space.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakebackend.h"
#include "privatejackd.h"

namespace velko::test {

class MidiDump {
public:
    explicit MidiDump(std::string client) : client_(std::move(client))
    {
        const std::string stem = "velko-dump-" + std::to_string(::getpid()) + "-" + client_;
        log_ = std::filesystem::temp_directory_path() / (stem + ".log");
        errors_ = std::filesystem::temp_directory_path() / (stem + ".err");
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::close(out);
            }
            if (err >= 0) {
                ::dup2(err, STDERR_FILENO);
                ::close(err);
            }
            ::execlp("stdbuf", "stdbuf", "-oL", "jack_midi_dump", client_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ > 0) {
            ::setpgid(pid_, pid_);
        }
    }
    ~MidiDump()
    {
        Stop();
        std::error_code ec;
        std::filesystem::remove(log_, ec);
        std::filesystem::remove(errors_, ec);
    }
    MidiDump(const MidiDump&) = delete;
    MidiDump& operator=(const MidiDump&) = delete;

    std::string PortName() const { return client_ + ":input"; }

    // Asked to end first: a client that closes itself leaves the server
    // nothing to wait for when it stops in turn.
    void Stop()
    {
        if (pid_ <= 0) {
            return;
        }
        ::kill(-pid_, SIGTERM);
        if (!WaitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(2))) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // Lines look like "   123: f0 41 10 ...".
    std::vector<Bytes> Received() const
    {
        std::vector<Bytes> got;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::istringstream fields(line.substr(colon + 1));
            Bytes m;
            std::string hex;
            while (fields >> hex) {
                m.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
            }
            if (!m.empty()) {
                got.push_back(m);
            }
        }
        return got;
    }

    // Waits, bounded, until at least n messages are in.
    std::vector<Bytes> WaitFor(std::size_t n) const
    {
        WaitUntil([&] { return Received().size() >= n; }, std::chrono::seconds(10));
        return Received();
    }

    std::string Errors() const
    {
        std::ifstream in(errors_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string client_;
    std::filesystem::path log_;
    std::filesystem::path errors_;
    pid_t pid_ = -1;
};

}  // namespace velko::test
