#pragma once

// Child processes for tests: spawned in a process group of their own, which
// the kernel ends if the test process dies first (PR_SET_PDEATHSIG), waited
// for with a time limit, killed and always reaped.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::test {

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

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess()
    {
        Kill();
        CloseStdio();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv (searched on PATH) with stdout to out and stderr to err; the
    // same path for both puts them in one file. False if it could not fork.
    bool Start(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err)
    {
        Kill();
        exited_ = false;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            if (stdinFd_ >= 0) ::dup2(stdinFd_, STDIN_FILENO);
            if (stdoutFd_ >= 0)
                ::dup2(stdoutFd_, STDOUT_FILENO);
            else
                Redirect(out, STDOUT_FILENO);
            if (err == out) {
                ::dup2(STDOUT_FILENO, STDERR_FILENO);
            } else {
                Redirect(err, STDERR_FILENO);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (pid_ <= 0) {
            pid_ = -1;
            return false;
        }
        // Set here too, so the group exists before the parent signals it.
        ::setpgid(pid_, pid_);
        return true;
    }

    // Runs argv with pipes to its stdin and from its stdout (stderr to err),
    // for a program driven by commands: Send and ReadUntil.
    bool StartPiped(const std::vector<std::string>& argv, const std::filesystem::path& err)
    {
        Kill();
        CloseStdio();
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        stdinFd_ = in[0];
        stdoutFd_ = out[1];
        const bool started = Start(argv, {}, err);
        ::close(in[0]);
        ::close(out[1]);
        stdinFd_ = stdoutFd_ = -1;
        toChild_ = in[1];
        fromChild_ = out[0];
        if (!started) CloseStdio();
        return started;
    }

    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        (void)!::write(toChild_, text.data(), text.size());
    }

    // Output lines up to and including the first that starts with `until`.
    std::vector<std::string> ReadUntil(const std::string& until, int timeoutMs = 5000)
    {
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            std::size_t nl;
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                lines.push_back(buffer_.substr(0, nl));
                buffer_.erase(0, nl + 1);
                if (lines.back().rfind(until, 0) == 0) return lines;
            }
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[8192];
            const ssize_t n = ::read(fromChild_, buf, sizeof buf);
            if (n <= 0) break;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
        lines.push_back("<timed out waiting for " + until + ">");
        return lines;
    }

    // Closes its stdin, which a command-driven program takes as quit, and
    // waits for it to end before killing it.
    void Finish(std::chrono::milliseconds grace = std::chrono::seconds(5))
    {
        if (toChild_ >= 0) ::close(toChild_);
        toChild_ = -1;
        if (pid_ > 0 && !WaitUntil([&] { return Exited(); }, grace)) Kill();
        pid_ = -1;
        CloseStdio();
    }

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Reaps it without waiting if it has ended.
    bool Exited()
    {
        if (pid_ <= 0 || exited_) {
            return true;
        }
        int status = 0;
        exited_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
        return exited_;
    }

    // Asks the group to end (SIGTERM), then kills it after the grace time.
    void Stop(std::chrono::milliseconds grace)
    {
        if (pid_ <= 0) {
            return;
        }
        if (!Exited()) {
            ::kill(-pid_, SIGTERM);
            if (!WaitUntil([&] { return Exited(); }, grace)) {
                Kill();
            }
        }
        pid_ = -1;
    }

    // SIGKILL to the group, as a crash would end it.
    void Kill()
    {
        if (pid_ > 0 && !Exited()) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    static void Redirect(const std::filesystem::path& path, int fd)
    {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) {
            ::dup2(file, fd);
            ::close(file);
        }
    }

    void CloseStdio()
    {
        if (toChild_ >= 0) ::close(toChild_);
        if (fromChild_ >= 0) ::close(fromChild_);
        toChild_ = fromChild_ = -1;
        buffer_.clear();
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    // The child's ends while it is being started; ours afterwards.
    int stdinFd_ = -1, stdoutFd_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    std::string buffer_;
};

// A command-driven program (the simulated synthesizer) for the length of a
// test: started on construction, its stdin closed and the end waited for
// on destruction. Its stderr goes to the test's own.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) { process_.StartPiped(argv, "/dev/stderr"); }
    ~Child() { process_.Finish(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Send(const std::string& line) { process_.Send(line); }
    std::vector<std::string> ReadUntil(const std::string& until, int timeoutMs = 5000)
    {
        return process_.ReadUntil(until, timeoutMs);
    }
    // Ends it as a crash would.
    void Kill() { process_.Kill(); }

private:
    ChildProcess process_;
};

}  // namespace velko::test
