#pragma once

// A JACK server of our own, `jackd -n <name> -r -d dummy`, for the
// life of the object. It runs in its own process group, which the destructor
// kills; if the test process dies first, the kernel ends the server
// (PR_SET_PDEATHSIG). JACK_DEFAULT_SERVER and JACK_NO_START_SERVER are set in
// this process so that every client here, and every jack_* tool it runs,
// reaches this server and never starts or touches another one.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/childprocess.h"

namespace velko::test {

// What the server's log says it lost between two points in a test. A cycle
// the server could not finish, a client late for it or the whole graph
// failing, loses the events the clients wrote for it; that is the server's
// loss, which a busy machine causes, not the client's. The dummy driver
// woken late (or thawed after SIGSTOP) says so too.
struct ServerLosses {
    int lateClients = 0;   // "JackEngine::XRun: client = <name> was not finished"
    int failedCycles = 0;  // "...: Process error"
    int lateDriver = 0;    // "JackTimedDriver::Process XRun = <n> usec"
    std::vector<std::string> lines;

    bool Any() const { return !lines.empty(); }

    static ServerLosses FromLog(const std::string& log)
    {
        ServerLosses losses;
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            const bool late = line.find("was not finished") != std::string::npos;
            const bool failed = line.find("Process error") != std::string::npos;
            const bool driver = !late && line.find("XRun") != std::string::npos;
            losses.lateClients += late;
            losses.failedCycles += failed;
            losses.lateDriver += driver;
            if (late || failed || driver) losses.lines.push_back(line);
        }
        return losses;
    }

    // The first few lines, for a failure message.
    std::string Text(std::size_t most = 6) const
    {
        std::string text = std::to_string(lines.size()) + " line(s) of lost cycles";
        for (std::size_t i = 0; i < lines.size() && i < most; ++i) text += "\n  " + lines[i];
        if (lines.size() > most) text += "\n  ...";
        return text;
    }
};

class PrivateJackd {
public:
    PrivateJackd()
    {
        // JACK keeps a small machine-wide table of server names, and a server
        // that was killed keeps its entry until one of the same name runs
        // again. Names from a fixed pool are reused, so no entry leaks for
        // good; a name still held by another server is skipped. A lock file
        // keeps the name ours for the life of the object, so that a test run
        // beside this one never takes it while our server is killed and
        // about to start again; with every name held, wait for one.
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        Acquire();
    }

    ~PrivateJackd()
    {
        Stop();
        if (!log_.empty()) {
            std::error_code ec;
            std::filesystem::remove(log_, ec);
        }
        Release();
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

    // `jack_lsp <args>` on this server. On a busy machine a listing can
    // fail, its client not let in; it is taken again then, for 10 s at most.
    std::string Ports(const std::string& args = "") const
    {
        std::string out;
        WaitUntil([&] { return RunCommand("jack_lsp -s " + ShellQuote(name_) + " " + args, &out) == 0; },
                  std::chrono::seconds(10));
        return out;
    }

    // A point in the server's log, for LossesSince.
    std::size_t LogMark() const
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(log_, ec);
        return ec ? 0 : static_cast<std::size_t>(size);
    }

    // Lost cycles the log reports after `mark`; a restarted server's log
    // starts anew, so a mark beyond its end reads from the start.
    ServerLosses LossesSince(std::size_t mark) const
    {
        const std::string log = Log();
        return ServerLosses::FromLog(mark <= log.size() ? log.substr(mark) : log);
    }

    // An exchange through the server that a busy machine may cut short:
    // attempt(try) sends, waits, and returns true when the answer was whole.
    // It is made again only after a short try during which the server
    // reported lost cycles, `tries` times at most; a short try with no loss
    // reported is the client's fault and ends it. Each try is described in
    // *account.
    template <typename Attempt>
    bool ExchangeDespiteLostCycles(int tries, Attempt attempt, std::string* account)
    {
        for (int i = 1; i <= tries; ++i) {
            const std::size_t mark = LogMark();
            if (attempt(i)) {
                return true;
            }
            const ServerLosses losses = LossesSince(mark);
            *account += "try " + std::to_string(i) + " came back short; the server logged " + losses.Text() + "\n";
            if (!losses.Any()) {
                return false;
            }
            std::printf("try %d came back short while the server lost cycles: trying again\n", i);
        }
        return false;
    }

    void Stop() { process_.Stop(std::chrono::seconds(5)); }

    // SIGKILL, as a crash would end it: the server cleans nothing up and
    // its clients learn of it only from the broken connection.
    void Kill()
    {
        process_.Kill();
        ready_ = false;
    }

    // Starts a server under the same name again (after Stop or Kill). A
    // test run that takes no locks may have taken the name meanwhile; then
    // under another free one, which JACK_DEFAULT_SERVER names as before.
    bool Restart()
    {
        Stop();
        ready_ = false;
        Start();
        if (!ready_) {
            std::error_code ec;
            std::filesystem::remove(log_, ec);
            Release();
            Acquire();
        }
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

    void Acquire()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ready_) {
            for (int i = 0; i < 4 && !ready_; ++i) {
                name_ = "velko-test-" + std::to_string(i);
                if (!Reserve()) {
                    continue;
                }
                log_ = std::filesystem::temp_directory_path() / (name_ + ".log");
                ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
                if (RunCommand("jack_lsp -s " + ShellQuote(name_)) != 0) {
                    Start();  // else another server answers to this name
                }
                if (!ready_) {
                    Release();
                }
            }
            if (ready_ || std::chrono::steady_clock::now() >= end) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    // Takes the lock file of name_; false while another process holds it.
    bool Reserve()
    {
        const auto path = std::filesystem::temp_directory_path() / (name_ + ".lock");
        lock_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        Release();
        return false;
    }

    void Release()
    {
        if (lock_ >= 0) {
            ::close(lock_);
        }
        lock_ = -1;
    }

    std::string name_;
    std::filesystem::path log_;
    ChildProcess process_;
    int lock_ = -1;
    bool ready_ = false;
};

}  // namespace velko::test
