#pragma once

// A JACK server of our own, `jackd -n <name> -r -d dummy`, for the
// life of the object. It runs in its own process group, which the destructor
// kills; if the test process dies first, the kernel ends the server
// (PR_SET_PDEATHSIG). JACK_DEFAULT_SERVER and JACK_NO_START_SERVER are set in
// this process so that every client here, and every jack_* tool it runs,
// reaches this server and never starts or touches another one.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "childprocess.h"

namespace velko::test {

class PrivateJackd {
public:
    PrivateJackd()
    {
        // JACK keeps a small machine-wide table of server names, and a server
        // that was killed keeps its entry until one of the same name runs
        // again. Names from a fixed pool are reused, so no entry leaks for
        // good; a name still held by another server is skipped.
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        for (int i = 0; i < 4 && !ready_; ++i) {
            name_ = "velko-test-" + std::to_string(i);
            log_ = std::filesystem::temp_directory_path() / (name_ + ".log");
            ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
            if (RunCommand("jack_lsp -s " + ShellQuote(name_)) == 0) {
                continue;  // another server answers to this name
            }
            Start();
        }
    }

    ~PrivateJackd()
    {
        Stop();
        std::error_code ec;
        std::filesystem::remove(log_, ec);
    }

    PrivateJackd(const PrivateJackd&) = delete;
    PrivateJackd& operator=(const PrivateJackd&) = delete;

    bool Ready() const { return ready_; }
    // The server's process, for SIGSTOP and SIGCONT.
    pid_t Pid() const { return process_.Pid(); }
    const std::string& Name() const { return name_; }

    std::string Log() const
    {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void Stop() { process_.Stop(std::chrono::seconds(5)); }

    // SIGKILL, as a crash would end it: the server cleans nothing up and
    // its clients learn of it only from the broken connection.
    void Kill()
    {
        process_.Kill();
        ready_ = false;
    }

    // Starts a server under the same name again (after Stop or Kill).
    bool Restart()
    {
        Stop();
        ready_ = false;
        Start();
        return ready_;
    }

private:
    void Start()
    {
        // -r: no realtime scheduling, which needs privileges a test
        // machine may not grant.
        if (!process_.Start({"jackd", "-n", name_, "-r", "-d", "dummy", "-p", "256"}, log_, log_)) {
            return;
        }
        // Ready only when the server answering is ours: a jackd that found
        // its name taken exits at once.
        WaitUntil([&] { return Exited() || RunCommand("jack_lsp -s " + ShellQuote(name_)) == 0; },
                  std::chrono::seconds(10));
        ready_ = !Exited() && RunCommand("jack_lsp -s " + ShellQuote(name_)) == 0;
        if (!ready_) {
            Stop();
        }
    }

    bool Exited() { return process_.Exited(); }

    std::string name_;
    std::filesystem::path log_;
    ChildProcess process_;
    bool ready_ = false;
};

}  // namespace velko::test
