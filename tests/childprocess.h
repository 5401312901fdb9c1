#pragma once

// A program under test in a process of its own, driven through its stdin
// and read back through its stdout.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "privatejackd.h"

namespace velko::testing {

// A child process with a pipe to its stdin and one from its stdout.
class Child {
public:
    explicit Child(std::vector<std::string> argv)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Child()
    {
        if (toChild_ >= 0) ::close(toChild_);
        if (pid_ > 0) {
            if (!WaitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (fromChild_ >= 0) ::close(fromChild_);
    }

    // Ends it as a crash would.
    void Kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    void Send(const std::string& line) { (void)!::write(toChild_, (line + "\n").data(), line.size() + 1); }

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

private:
    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    std::string buffer_;
};

}  // namespace velko::testing
