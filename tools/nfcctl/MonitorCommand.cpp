#include "MonitorCommand.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <binder_host/service_names.h>
#include <binder_host/trace_monitor.h>

#include "LiveCalls.h"
#include "TraceCommand.h"

namespace orvek::nfcctl {

using nlohmann::json;

namespace {

// Bytes read from a process at once: many lines per read, so a busy process costs few
// wake-ups.
constexpr std::size_t kReadChunk = 64 * 1024;

struct Watched {
    int fd = -1;
    int pid = 0;
    std::string pending;    // the start of a line not yet ended
    bool skipping = false;  // within a line longer than any the platform sends
};

class Monitor {
public:
    Monitor(const describe::Description& description, const MonitorOptions& options,
            std::string directory)
        : description_(description),
          json_(options.json),
          bytes_(options.bytes),
          directory_(std::move(directory)),
          calls_(
                  description, [this](int32_t pid) { return watches(pid); },
                  [this](const json& call) { print(call); }) {}
    ~Monitor() {
        for (auto& [name, watched] : watched_) ::close(watched.fd);
        if (inotify_ >= 0) ::close(inotify_);
    }

    int run(int signalFd) {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // Watched before the first listing, so that no endpoint bound in between is missed.
        if (inotify_ < 0 ||
            ::inotify_add_watch(inotify_, directory_.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            std::fprintf(stderr, "nfcctl monitor: cannot watch %s: %s\n", directory_.c_str(),
                         std::strerror(errno));
            return 3;
        }
        scan();
        std::fprintf(stderr, "nfcctl monitor: watching %s (Ctrl-C ends)\n", directory_.c_str());
        while (true) {
            std::vector<pollfd> fds = {{signalFd, POLLIN, 0}, {inotify_, POLLIN, 0}};
            std::vector<std::string> names;
            for (auto& [name, watched] : watched_) {
                fds.push_back({watched.fd, POLLIN, 0});
                names.push_back(name);
            }
            if (::poll(fds.data(), fds.size(), timeoutMs()) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents != 0) break;
            if (fds[1].revents != 0) readDirectoryEvents();
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) readFrom(names[i - 2]);
            }
            calls_.expire(LiveCalls::Clock::now());
        }
        calls_.expire(LiveCalls::Clock::now(), /*all=*/true);
        std::fflush(stdout);
        if (dropped_ > 0) {
            std::fprintf(stderr, "nfcctl monitor: %llu events dropped\n",
                         static_cast<unsigned long long>(dropped_));
        }
        return 0;
    }

private:
    int timeoutMs() const {
        const LiveCalls::Clock::time_point next = calls_.nextExpiry();
        if (next == LiveCalls::Clock::time_point::max()) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  next - LiveCalls::Clock::now())
                                  .count();
        return static_cast<int>(std::clamp<int64_t>(left + 1, 0, 1000));
    }

    bool watches(int32_t pid) const {
        for (const auto& [name, watched] : watched_) {
            if (watched.pid == pid) return true;
        }
        return false;
    }

    void scan() {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory_.c_str()), ::closedir);
        if (!dir) return;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
        for (const std::string& name : names) attach(name);
    }

    void readDirectoryEvents() {
        alignas(inotify_event) char buffer[4096];
        while (true) {
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An overflowed queue lost names: look at the directory itself again.
                if ((event->mask & IN_Q_OVERFLOW) != 0) scan();
                if (event->len > 0) attach(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void attach(const std::string& name) {
        int pid = 0;
        if (!ABinderHost_endpointPidFromSocketName(name.c_str(), &pid)) return;
        if (pid == ::getpid() || watched_.count(name) != 0) return;
        int fd = -1;
        const binder_status_t status = ABinderHost_attachTraceMonitor(name.c_str(), bytes_, &fd);
        if (status != STATUS_OK) {
            // A killed process's endpoint stays until the next process cleans up: say
            // nothing of those; a live process that refused is worth a note.
            if (::kill(pid, 0) == 0) {
                std::fprintf(stderr, "nfcctl monitor: pid %d did not take a monitor (status %d)\n",
                             pid, static_cast<int>(status));
            }
            return;
        }
        Watched watched;
        watched.fd = fd;
        watched.pid = pid;
        watched_.emplace(name, std::move(watched));
        std::fprintf(stderr, "nfcctl monitor: attached to pid %d\n", pid);
    }

    void readFrom(const std::string& name) {
        Watched& watched = watched_.at(name);
        char buffer[kReadChunk];
        const ssize_t n = ::read(watched.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            std::fprintf(stderr, "nfcctl monitor: pid %d ended\n", watched.pid);
            ::close(watched.fd);
            watched_.erase(name);
            return;
        }
        std::size_t start = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            if (buffer[i] != '\n') continue;
            if (!watched.skipping) {
                watched.pending.append(buffer + start, i - start);
                line(watched.pending);
            }
            watched.pending.clear();
            watched.skipping = false;
            start = i + 1;
        }
        if (!watched.skipping) {
            watched.pending.append(buffer + start, static_cast<std::size_t>(n) - start);
        }
        if (watched.pending.size() > ABINDER_HOST_TRACE_MONITOR_MAX_LINE) {
            watched.pending.clear();
            watched.skipping = true;
        }
    }

    void line(const std::string& text) {
        trace::Event event;
        if (!trace::TraceReader::parseLine(text, &event)) return;
        if (event.name == "dropped") {
            int64_t count = 0;
            if (event.number("count", &count) && count > 0) {
                dropped_ += static_cast<uint64_t>(count);
                std::fprintf(stderr, "nfcctl monitor: pid %d dropped %lld events\n", event.pid,
                             static_cast<long long>(count));
            }
            return;
        }
        calls_.add(std::move(event), LiveCalls::Clock::now());
    }

    void print(const json& call) {
        const std::string text = json_ ? call.dump(-1, ' ', false, json::error_handler_t::replace)
                                       : traceLine(description_, call);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    const describe::Description& description_;
    const bool json_;
    const uint32_t bytes_;
    const std::string directory_;
    int inotify_ = -1;
    std::map<std::string, Watched> watched_;
    uint64_t dropped_ = 0;
    LiveCalls calls_;
};

}  // namespace

int runMonitor(const MonitorOptions& options, const sigset_t& stopSignals) {
    if (!options.directory.empty()) {
        std::string directory = options.directory;
        if (directory[0] != '/') {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd) != nullptr)
                directory = std::string(cwd) + "/" + directory;
        }
        ::setenv("BINDER_HOST_DIR", directory.c_str(), 1);
    }
    std::string why;
    const std::optional<describe::Description> description = describe::Description::embedded(&why);
    if (!description) {
        std::fprintf(stderr, "nfcctl monitor: the interface description does not load: %s\n",
                     why.c_str());
        return 1;
    }
    const std::string directory = ABinderHost_serviceDirectory();
    if (const char* problem = ABinderHost_serviceDirectoryProblem()) {
        std::fprintf(stderr, "nfcctl monitor: cannot watch %s: %s\n", directory.c_str(), problem);
        return 3;
    }
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "nfcctl monitor: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    Monitor monitor(*description, options, directory);
    const int code = monitor.run(signalFd);
    ::close(signalFd);
    return code;
}

}  // namespace orvek::nfcctl
