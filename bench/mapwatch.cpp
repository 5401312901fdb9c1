// mapwatch: starts a program and reports, for every top-level window it
// maps, the time since exec and what the process has used so far.
//
//   mapwatch [-n TITLE] [-a TITLE=COMMAND]... [-s MS] [-t SEC] [-b] -- PROGRAM [ARG]...
//
//   -n TITLE   stop at the first map of a window with this title (default:
//              the first top-level map of any window)
//   -a T=CMD   when a window titled T maps, run CMD with /bin/sh in the
//              background; MAPWATCH_WINDOW holds the window's id
//   -s MS      wait this long after the last map before the final reading
//   -t SEC     give up after this many seconds (default 60)
//   -b         also run a spinning child from exec on: its CPU time is what
//              a busy wait would have used over the same wall time
//
// One line per map, then one "end" line after the settle time:
//   map <ms> <cpu_s> <hwm_kib> <spin_cpu_s> <title>
//   end <ms> <cpu_s> <hwm_kib> <spin_cpu_s>
// ms is CLOCK_MONOTONIC from just before execvp; cpu_s is utime+stime of
// every thread; hwm_kib is VmHWM, the peak resident set.
//
// It watches the root window for SubstructureNotify, so it needs a server
// with no window manager (which would reparent and map frames instead).
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// utime + stime in seconds, all threads; -1 when the process is gone.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The command name may hold spaces; the fields start after its ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime)) return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long HwmKib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::string PropertyText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom)
{
    auto cookie = xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

std::string Title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netWmName)
{
    std::string title = netWmName != XCB_ATOM_NONE ? PropertyText(c, w, netWmName) : std::string();
    return title.empty() ? PropertyText(c, w, XCB_ATOM_WM_NAME) : title;
}

void Stop(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: mapwatch [-n TITLE] [-a TITLE=COMMAND]... [-s MS] [-t SEC] [-b] -- PROGRAM [ARG]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string target;
    bool anyTarget = true;
    std::map<std::string, std::string> actions;
    double settleMs = 0, timeoutS = 60;
    bool spin = false;
    int opt;
    while ((opt = getopt(argc, argv, "+n:a:s:t:b")) != -1) {
        switch (opt) {
        case 'n':
            target = optarg;
            anyTarget = false;
            break;
        case 'a': {
            const std::string spec = optarg;
            const auto eq = spec.find('=');
            if (eq == std::string::npos) return Usage();
            actions[spec.substr(0, eq)] = spec.substr(eq + 1);
            break;
        }
        case 's': settleMs = std::atof(optarg); break;
        case 't': timeoutS = std::atof(optarg); break;
        case 'b': spin = true; break;
        default: return Usage();
        }
    }
    if (optind >= argc) return Usage();

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "mapwatch: cannot open display %s\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 2;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t sel = xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* err = xcb_request_check(c, sel)) {
        std::fprintf(stderr, "mapwatch: cannot watch the root window (error %d)\n", err->error_code);
        std::free(err);
        return 2;
    }
    const xcb_atom_t netWmName = Atom(c, "_NET_WM_NAME");

    // The child notes the time just before execvp in a page both can see.
    auto* t0 =
        static_cast<double*>(mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (t0 == MAP_FAILED) return 2;
    *t0 = 0;

    pid_t spinner = -1;
    if (spin) {
        spinner = fork();
        if (spinner == 0) {
            volatile unsigned long n = 0;
            for (;;) n = n + 1;
        }
    }

    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        close(xcb_get_file_descriptor(c));
        *t0 = NowMs();
        execvp(argv[optind], argv + optind);
        std::fprintf(stderr, "mapwatch: cannot run %s: %s\n", argv[optind], std::strerror(errno));
        _exit(127);
    }

    auto report = [&](const char* kind, double now, const std::string& title) {
        std::printf("%s %.2f %.3f %ld %.3f%s%s\n", kind, now - *t0, CpuSeconds(pid), HwmKib(pid),
                    spinner > 0 ? CpuSeconds(spinner) : 0.0, title.empty() ? "" : " ", title.c_str());
        std::fflush(stdout);
    };

    std::vector<pid_t> helpers;
    const int fd = xcb_get_file_descriptor(c);
    const double deadline = NowMs() + timeoutS * 1e3;
    int result = 1;
    bool done = false;
    while (!done) {
        if (NowMs() > deadline) {
            std::fprintf(stderr, "mapwatch: timed out\n");
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "mapwatch: the program ended before its window mapped (status %d)\n", status);
            Stop(spinner);
            return 1;
        }
        pollfd pfd{fd, POLLIN, 0};
        poll(&pfd, 1, 20);
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const double now = NowMs();
                auto* map = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                if (map->event == root && !map->override_redirect) {
                    const std::string title = Title(c, map->window, netWmName);
                    report("map", now, title);
                    if (auto a = actions.find(title); a != actions.end()) {
                        const pid_t h = fork();
                        if (h == 0) {
                            setenv("MAPWATCH_WINDOW", std::to_string(map->window).c_str(), 1);
                            execl("/bin/sh", "sh", "-c", a->second.c_str(), static_cast<char*>(nullptr));
                            _exit(127);
                        }
                        helpers.push_back(h);
                    }
                    if (anyTarget || title == target) done = true;
                }
            }
            std::free(ev);
            if (done) break;
        }
        if (xcb_connection_has_error(c)) {
            std::fprintf(stderr, "mapwatch: lost the display\n");
            break;
        }
    }
    if (done) {
        const double until = NowMs() + settleMs;
        while (NowMs() < until) usleep(5000);
        report("end", NowMs(), {});
        result = 0;
    }
    Stop(pid);
    Stop(spinner);
    for (pid_t h : helpers) waitpid(h, nullptr, 0);
    xcb_disconnect(c);
    return result;
}
