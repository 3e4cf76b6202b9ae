#include "MonitorCommand.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <binder_host/service_names.h>
#include <binder_host/trace_monitor.h>

namespace orvek::nfcctl {
namespace {

using nlohmann::json;

// Bytes read from a process at once: many lines per read, so a busy process costs few
// wake-ups.
constexpr std::size_t kReadChunk = 64 * 1024;

struct Watched {
    int fd = -1;
    int pid = 0;
    std::string pending;    // the start of a line not yet ended
    bool skipping = false;  // within a line longer than any the platform writes
};

bool isWholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 18) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Monitor {
public:
    Monitor(bool asJson, std::string directory) : json_(asJson), directory_(std::move(directory)) {}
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
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents != 0) break;
            if (fds[1].revents != 0) readDirectoryEvents();
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) readFrom(names[i - 2]);
            }
        }
        std::fflush(stdout);
        if (dropped_ > 0) {
            std::fprintf(stderr, "nfcctl monitor: %llu events dropped\n",
                         static_cast<unsigned long long>(dropped_));
        }
        return 0;
    }

private:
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
            if (n <= 0) {
                // An overflowed queue loses names: look at the directory itself again.
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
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
        const binder_status_t status = ABinderHost_attachTraceMonitor(name.c_str(), &fd);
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
        if (!watched.skipping) watched.pending.append(buffer + start, n - start);
        if (watched.pending.size() > ABINDER_HOST_TRACE_MONITOR_MAX_LINE) {
            watched.pending.clear();
            watched.skipping = true;
        }
    }

    void line(const std::string& text) {
        json parsed = traceLineToJson(text);
        if (parsed.is_null()) return;
        if (parsed.value("event", "") == "dropped") {
            const json count = parsed.value("count", json());
            if (count.is_number_unsigned() || count.is_number_integer()) {
                dropped_ += count.get<uint64_t>();
            }
        }
        if (json_) {
            std::fputs((parsed.dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(),
                       stdout);
        } else {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    }

    const bool json_;
    const std::string directory_;
    int inotify_ = -1;
    std::map<std::string, Watched> watched_;
    uint64_t dropped_ = 0;
};

}  // namespace

json traceLineToJson(const std::string& line) {
    constexpr const char kPrefix[] = "binder_host: ";
    if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return nullptr;
    json object = json::object();
    std::size_t at = sizeof kPrefix - 1;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t equals = line.find('=', at);
        const std::size_t space = line.find(' ', at);
        if (equals == std::string::npos || equals > space) return nullptr;
        const std::string key = line.substr(at, equals - at);
        at = equals + 1;
        std::string value;
        bool quoted = at < line.size() && line[at] == '"';
        if (quoted) {
            ++at;
            while (at < line.size() && line[at] != '"') {
                if (line[at] == '\\' && at + 1 < line.size()) {
                    if (line[at + 1] == 'x' && at + 3 < line.size() &&
                        hexDigit(line[at + 2]) >= 0 && hexDigit(line[at + 3]) >= 0) {
                        value += static_cast<char>(hexDigit(line[at + 2]) * 16 +
                                                   hexDigit(line[at + 3]));
                        at += 4;
                        continue;
                    }
                    value += line[at + 1];
                    at += 2;
                    continue;
                }
                value += line[at++];
            }
            if (at >= line.size()) return nullptr;  // cut inside a quoted value
            ++at;
        } else {
            const std::size_t end = line.find(' ', at);
            value = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? line.size() : end;
        }
        if (key == "t") {
            object[key] = std::strtod(value.c_str(), nullptr);
        } else if (!quoted && isWholeNumber(value)) {
            object[key] = std::strtoll(value.c_str(), nullptr, 10);
        } else {
            object[key] = value;
        }
    }
    if (!object.contains("event")) return nullptr;
    return object;
}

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
    Monitor monitor(options.json, directory);
    const int code = monitor.run(signalFd);
    ::close(signalFd);
    return code;
}

}  // namespace orvek::nfcctl
