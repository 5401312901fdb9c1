#pragma once

// A JACK server of our own, `jackd -n <name> -r -d dummy`, for the
// life of the object. It runs in its own process group, which the destructor
// kills; if the test process dies first, the kernel ends the server
// (PR_SET_PDEATHSIG). JACK_DEFAULT_SERVER and JACK_NO_START_SERVER are set in
// this process so that every client here, and every jack_* tool it runs,
// reaches this server and never starts or touches another one.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::testing {

// Runs a shell command with a time limit; returns its exit status and stdout.
inline int RunCommand(const std::string& command, std::string* out = nullptr)
{
    const std::string bounded = "timeout -k 2 10 " + command + " 2>/dev/null";
    std::FILE* pipe = ::popen(bounded.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        text.append(buf, n);
    }
    const int status = ::pclose(pipe);
    if (out != nullptr) {
        *out = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Polls cond every 20 ms until it holds or the time is up.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) {
            return cond();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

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
    pid_t Pid() const { return pid_; }
    const std::string& Name() const { return name_; }

    std::string Log() const
    {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void Stop()
    {
        if (pid_ <= 0) {
            return;
        }
        if (!Exited()) {
            ::kill(-pid_, SIGTERM);
            if (!WaitUntil([&] { return Exited(); }, std::chrono::seconds(5))) {
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        pid_ = -1;
    }

    // SIGKILL, as a crash would end it: the server cleans nothing up and
    // its clients learn of it only from the broken connection.
    void Kill()
    {
        if (pid_ > 0 && !Exited()) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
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
        exited_ = false;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
                ::close(fd);
            }
            // -r: no realtime scheduling, which needs privileges a test
            // machine may not grant.
            ::execlp("jackd", "jackd", "-n", name_.c_str(), "-r", "-d", "dummy", "-p", "256",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ <= 0) {
            return;
        }
        ::setpgid(pid_, pid_);
        // Ready only when the server answering is ours: a jackd that found
        // its name taken exits at once.
        WaitUntil([&] { return Exited() || RunCommand("jack_lsp -s " + ShellQuote(name_)) == 0; },
                  std::chrono::seconds(10));
        ready_ = !Exited() && RunCommand("jack_lsp -s " + ShellQuote(name_)) == 0;
        if (!ready_) {
            Stop();
        }
    }

    bool Exited()
    {
        if (exited_) {
            return true;
        }
        int status = 0;
        exited_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
        return exited_;
    }

    std::string name_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool exited_ = false;
};

}  // namespace velko::testing
