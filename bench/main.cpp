// The benchmark program: runs every family, then prints one Markdown table of the stack's
// figures beside their floors, measured in this same run, with the ratios and the budgets.
// The raw figures go where --benchmark_out says (JSON); progress goes to stderr.
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <test_support/temp_dir.h>

#include "benchmarks.h"
#include "busy_poll.h"

namespace orvek_bench {
namespace {

// A default Figure stands for a benchmark that did not run. Its time is NaN and it holds no
// counters, and the NaN carries through the ratios until a format function turns it into "not run"
// or a dash.
struct Figure {
    double ns = NAN;                         // real time per iteration
    std::map<std::string, double> counters;  // user counters, as reported

    bool valid() const { return !std::isnan(ns); }
    double counter(const std::string& name) const {
        auto it = counters.find(name);
        // A missing counter gives NaN, not 0, because 0 is a real and passing value in row 2.
        return it == counters.end() ? NAN : it->second;
    }
};

// "/real_time", "/iterations:N" and "/repeats:N" say how a figure was taken, not what it
// measured; the table ignores them.
std::string keyOf(const std::string& name) {
    std::string key = name;
    const std::string tag = "/real_time";
    for (size_t at; (at = key.find(tag)) != std::string::npos;) key.erase(at, tag.size());
    for (const std::string how : {"/iterations:", "/repeats:"}) {
        if (size_t at = key.find(how); at != std::string::npos) {
            // The cut ends at the next slash, so what follows stays: "a/iterations:5/threads:4"
            // becomes "a/threads:4". The search starts one past `at` because `at` is itself a
            // slash. The thread count must survive, since rows 4 and 6 look figures up by it.
            size_t end = key.find('/', at + 1);
            key.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
    }
    return key;
}

// Runs carry their own time unit, so times are brought to nanoseconds before a ratio is formed:
// 2.5 in kMicrosecond becomes 2500.
double toNs(double value, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return value;
        case benchmark::kMicrosecond:
            return value * 1e3;
        case benchmark::kMillisecond:
            return value * 1e6;
        case benchmark::kSecond:
            return value * 1e9;
    }
    return value;
}

// Keeps the median of each benchmark's repetitions (or its single run) for the table, and
// shows progress as the console reporter does.
class TableReporter : public benchmark::ConsoleReporter {
public:
    // Colour codes are used only when stderr is a terminal, since main points the reporter there;
    // a redirected log stays plain.
    TableReporter() : ConsoleReporter(isatty(STDERR_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class prints the runs before the filter below, so progress also shows the ones
        // the table drops.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A failed run stores nothing, so a benchmark with no other result shows as "not run".
            if (run.error_occurred) continue;
            // With 5 repetitions the five iteration runs are skipped and, of the aggregates, only
            // the median is kept. With one repetition there is no median to wait for, so the run
            // itself counts.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            // run_name has no aggregate suffix, so a median and a single run both land under the
            // key the rows use. A later run with an equal key overwrites the time.
            Figure& f = figures_[keyOf(run.run_name.str())];
            f.ns = toNs(run.GetAdjustedRealTime(), run.time_unit);
            for (const auto& c : run.counters) f.counters[c.first] = c.second.value;
        }
    }
    // A reference into the reporter, which must therefore outlive any Table built on it.
    const std::map<std::string, Figure>& figures() const { return figures_; }

private:
    std::map<std::string, Figure> figures_;
};

// Examples: 3.456 gives "3.46 ns", 250.4 gives "250 ns", 12340 gives "12.34 µs". The unit is
// chosen before rounding, so 999.7 prints as "1000 ns".
std::string formatTime(double ns) {
    if (std::isnan(ns)) return "not run";
    char buf[64];
    if (ns < 10) {
        std::snprintf(buf, sizeof buf, "%.2f ns", ns);
    } else if (ns < 1000) {
        std::snprintf(buf, sizeof buf, "%.0f ns", ns);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f µs", ns / 1000);
    }
    return buf;
}

// Takes calls per second and prints thousands: 52300 gives "52 k calls/s".
std::string formatRate(double perSecond) {
    if (std::isnan(perSecond)) return "not run";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f k calls/s", perSecond / 1000);
    return buf;
}

// A ratio is NaN when either of its figures is missing, so the dash covers both cases.
std::string formatRatio(double r) {
    if (std::isnan(r)) return "—";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", r);
    return buf;
}

// Counts can be averages per call, hence the decimals: one allocation in four calls prints as
// 0.25.
std::string formatCount(double c) {
    if (std::isnan(c)) return "not run";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", c);
    return buf;
}

// `known` is tested first because comparisons with NaN are false: without it, a benchmark that was
// filtered out would be reported as a miss.
const char* verdict(bool known, bool pass) { return !known ? "—" : pass ? "pass" : "**miss**"; }

// Looks figures up by key and writes each row to stdout at once, so the order of the calls is the
// order of the table. It keeps only a reference to the map, which has to outlive it.
class Table {
public:
    explicit Table(const std::map<std::string, Figure>& figures) : figures_(figures) {}

    const Figure& get(const std::string& name) const {
        // One shared empty Figure answers unknown names, so callers can use the result without a
        // check and the returned reference stays valid.
        static const Figure missing;
        auto it = figures_.find(name);
        return it == figures_.end() ? missing : it->second;
    }

    void row(const std::string& row, const std::string& operation, const std::string& stack,
             const std::string& floorName, const std::string& floor, const std::string& ratio,
             const std::string& budget, const std::string& result) {
        // The eight cells must match the header that printTable writes. Nothing is escaped, so a
        // "|" inside a cell would split it.
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", row.c_str(), operation.c_str(),
                    stack.c_str(), floorName.c_str(), floor.c_str(), ratio.c_str(), budget.c_str(),
                    result.c_str());
    }

    // A time per call against its floor's time per call, with at most `budget` as the ratio
    // (none when budget is 0).
    void timeRow(const std::string& rowNumber, const std::string& operation,
                 const std::string& name, const std::string& floorLabel,
                 const std::string& floorNameKey, double budget) {
        const Figure& f = get(name);
        const Figure& base = get(floorNameKey);
        // 2300 ns against a floor of 2000 ns gives 1.15, which meets a budget of 1.2 and misses
        // one of 1.10. The unrounded ratio is judged, so 1.204 prints as 1.20 and still misses
        // 1.2.
        double ratio = f.ns / base.ns;
        bool known = !std::isnan(ratio);
        char budgetText[32] = "—";
        // With no budget the dash set above stays and the result reads "info", whether or not the
        // figures are known.
        if (budget > 0) std::snprintf(budgetText, sizeof budgetText, "≤ %.2f × floor", budget);
        row(rowNumber, operation, formatTime(f.ns), floorLabel, formatTime(base.ns),
            formatRatio(ratio), budgetText, budget > 0 ? verdict(known, ratio <= budget) : "info");
    }

private:
    const std::map<std::string, Figure>& figures_;
};

// The CPUs this process may run on (its affinity, as taskset or --one-cpu set it).
int usableCpus() {
    cpu_set_t set;
    // Pid 0 asks about the calling thread. A failure gives -1, which the test for 4 CPUs in
    // spinRows treats like a small machine.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    return CPU_COUNT(&set);
}

// Row 6: the poll before a blocking read, against both floors and against spin off.
void spinRows(Table& t, int cpus) {
    const std::string ping = "raw AF_UNIX ping-pong (blocking)";
    const std::string shm = "shared-memory busy-poll ping-pong";
    const std::string off = "the same, spin off";
    // Against the blocking floor and the polling floor, a budget needs several CPUs: on one,
    // neither side can run while the other polls.
    const bool severalCpus = cpus >= 4;
    // A budget below 1 asks the stack to beat its floor: when the blocking ping-pong takes 10 µs,
    // the call may take 2 µs. Below 4 CPUs the 0 turns the row into information only.
    t.timeRow("6", "`halNfcCtl` 32 B, two processes, spin on", "crossProcess/spin/halNfcCtl/32B",
              ping, "floor/socketPingPong/32B", severalCpus ? 0.20 : 0);
    t.timeRow("6", "`halNfcCtl` 32 B, two processes, spin on", "crossProcess/spin/halNfcCtl/32B",
              shm, "floor/shmPingPong/32B", severalCpus ? 8.0 : 0);
    // The 4 KiB rows carry no budget against these two floors, whatever the number of CPUs.
    t.timeRow("6", "`halNfcCtl` 4 KiB, two processes, spin on", "crossProcess/spin/halNfcCtl/4KiB",
              ping, "floor/socketPingPong/4KiB", 0);
    t.timeRow("6", "`halNfcCtl` 4 KiB, two processes, spin on", "crossProcess/spin/halNfcCtl/4KiB",
              shm, "floor/shmPingPong/4KiB", 0);
    // No worse than spin off anywhere; on one CPU (--one-cpu) this is the budget that counts.
    t.timeRow("6", "`halNfcCtl` 32 B, spin on against spin off", "crossProcess/spin/halNfcCtl/32B",
              off + " (row 3)", "crossProcess/halNfcCtl/32B", 1.10);
    t.timeRow("6", "`halNfcCtl` 4 KiB, spin on against spin off",
              "crossProcess/spin/halNfcCtl/4KiB", off + " (row 3)", "crossProcess/halNfcCtl/4KiB",
              1.10);
    t.timeRow("6", "raw C calls, `halNfcCtl` 32 B, spin on (platform alone)",
              "crossProcess/spin/rawCalls/halNfcCtl/32B", shm, "floor/shmPingPong/32B", 0);
    // In these two rows the stack column holds a floor as well: one floor is set against another,
    // for information.
    t.timeRow("6", "raw AF_UNIX ping-pong 32 B, both sides polling (reads that do not block)",
              "floor/pollingPingPong/32B", shm, "floor/shmPingPong/32B", 0);
    t.timeRow("6", "raw AF_UNIX ping-pong 4 KiB, both sides polling (reads that do not block)",
              "floor/pollingPingPong/4KiB", shm, "floor/shmPingPong/4KiB", 0);

    // This benchmark is read through its counters alone; its time is not shown.
    const Figure& idle = t.get("idle/afterBurst");
    const double service = idle.counter("serviceCpuPercent");
    const double client = idle.counter("clientCpuPercent");
    const double serviceOff = idle.counter("serviceOffCpuPercent");
    auto percent = [](double p) {
        if (std::isnan(p)) return std::string("not run");
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f %%", p);
        return std::string(buf);
    };
    // The spin-off figure is left out of this test because it is shown only for comparison;
    // without it the verdict still stands.
    const bool idleKnown = !std::isnan(service) && !std::isnan(client);
    // The counters are already percentages, so 1 means 1 %. Both sides must stay below it: 0.4 for
    // the service and 1.2 for the client is a miss.
    t.row("6", "CPU of one CPU while idle for 10 s after a burst of 20000 calls, spin on",
          "service " + percent(service) + ", client " + percent(client), "service, spin off",
          percent(serviceOff), "—", "< 1 % each", verdict(idleKnown, service < 1 && client < 1));

    for (int n : {1, 2, 4, 8}) {
        std::string suffix = "/threads:" + std::to_string(n);
        double rate = t.get("crossProcess/spin/halNfcCtl/32B/clients" + suffix)
                              .counter("items_per_second");
        double offRate =
                t.get("crossProcess/halNfcCtl/32B/clients" + suffix).counter("items_per_second");
        // These are rates, where higher is better, so the budget is a lower bound, unlike the
        // upper bound in timeRow.
        double ratio = rate / offRate;
        char op[96];
        std::snprintf(op, sizeof op, "`halNfcCtl` 32 B, %d client thread%s, one service, spin on",
                      n, n == 1 ? "" : "s");
        // On one CPU neither side polls, so both figures are of one path and the budget is
        // that of every spin-on row there: within 1.1 × of spin off.
        const bool judged = n >= 4;
        // 1 / 1.1 is about 0.909 and prints as 0.91, but the comparison uses the exact value, so a
        // ratio of 0.9095 passes.
        const double least = severalCpus ? 1.0 : 1 / 1.1;
        char budget[48];
        std::snprintf(budget, sizeof budget, "≥ %.2f × spin off", least);
        // Rows with 1 and 2 threads show their ratio without a verdict.
        t.row("6", op, formatRate(rate), off + " (row 4)", formatRate(offRate), formatRatio(ratio),
              judged ? budget : "—", judged ? verdict(!std::isnan(ratio), ratio >= least) : "info");
    }
}

// Row 7: large payloads, spin on, against the socket and the shared-memory copy floors of
// the same size, and the minor page faults each side takes per call.
void largePayloadRows(Table& t, int cpus) {
    const std::string ping = "raw AF_UNIX ping-pong (blocking, whole messages)";
    const std::string shm = "shared-memory copy floor (three copies, busy-poll)";
    // The copy floor spins on two CPUs; on one it measures the scheduler, not the copies.
    const bool severalCpus = cpus >= 4;
    t.timeRow("7", "`halNfcCtl` 64 KiB, two processes, spin on",
              "crossProcess/spin/halNfcCtl/64KiB", ping, "floor/socketPingPong/64KiB", 1.0);
    t.timeRow("7", "`halNfcCtl` 64 KiB, two processes, spin on",
              "crossProcess/spin/halNfcCtl/64KiB", shm, "floor/shmPingPong/64KiB", 0);
    t.timeRow("7", "`halNfcCtl` 1 MiB − 1 KiB, two processes, spin on",
              "crossProcess/spin/halNfcCtl/1MiB-1KiB", ping, "floor/socketPingPong/1MiB-1KiB", 0.5);
    t.timeRow("7", "`halNfcCtl` 1 MiB − 1 KiB, two processes, spin on",
              "crossProcess/spin/halNfcCtl/1MiB-1KiB", shm, "floor/shmPingPong/1MiB-1KiB",
              severalCpus ? 10.0 : 0);
    t.timeRow("7", "raw AF_UNIX ping-pong 1 MiB − 1 KiB against the copy floor",
              "floor/socketPingPong/1MiB-1KiB", shm, "floor/shmPingPong/1MiB-1KiB", 0);

    constexpr double kMaxFaults = 10;
    for (const char* size : {"64KiB", "1MiB-1KiB"}) {
        const Figure& f = t.get(std::string("minorFaults/spin/halNfcCtl/") + size);
        const double client = f.counter("clientMinorFaults");
        const double service = f.counter("serviceMinorFaults");
        const bool largest = size[0] == '1';
        std::string op = std::string("minor page faults per `halNfcCtl` ") +
                         (largest ? "1 MiB − 1 KiB" : "64 KiB") + ", spin on, steady state";
        std::string stack = "client " + formatCount(client) + ", service " + formatCount(service);
        const bool known = !std::isnan(client) && !std::isnan(service);
        char budget[48];
        std::snprintf(budget, sizeof budget, "< %.0f a call, each side", kMaxFaults);
        t.row("7", op, stack, "—", "—", "—", largest ? budget : "—",
              largest ? verdict(known, client < kMaxFaults && service < kMaxFaults) : "info");
    }
}

// Row 8: 32 B between two processes pinned to two CPUs, spin on, against the blocking
// ping-pong pinned the same way, and the busy-poll floor (pinned so already).
void pinnedRows(Table& t, int cpus) {
    const FloorCpus& pins = floorCpusOfThisRun();
    const bool severalCpus = cpus >= 4;
    char op[128];
    if (pins.peer >= 0) {
        std::snprintf(op, sizeof op,
                      "`halNfcCtl` 32 B, this thread on CPU %d, the service on CPU %d, spin on",
                      pins.client, pins.peer);
    } else {
        // One usable CPU: this thread is pinned to it and the service shares it.
        std::snprintf(op, sizeof op, "`halNfcCtl` 32 B, both processes on CPU %d, spin on",
                      pins.client);
    }
    t.timeRow("8", op, "crossProcess/pinned/spin/halNfcCtl/32B",
              "raw AF_UNIX ping-pong (blocking), pinned the same",
              "floor/pinned/socketPingPong/32B", severalCpus ? 0.20 : 0);
    t.timeRow("8", op, "crossProcess/pinned/spin/halNfcCtl/32B",
              "shared-memory busy-poll ping-pong (pinned the same)", "floor/shmPingPong/32B", 0);
    t.timeRow("8", "raw AF_UNIX ping-pong 32 B (blocking), pinned, against unpinned",
              "floor/pinned/socketPingPong/32B", "the same, unpinned (row 3)",
              "floor/socketPingPong/32B", 0);
}

void printTable(const std::map<std::string, Figure>& figures) {
    Table t(figures);
    const int cpus = usableCpus();
    std::printf("\n## Orvek NFC binder stack: cost per call\n\n");
    std::printf(
            "%u cores (std::thread::hardware_concurrency), %d of them usable by this run "
            "(affinity); medians of the repetitions; every ratio is of two figures from this "
            "run. Budgets are judged on machines with at least 4 cores. Spin: a ceiling of %u µs "
            "(BINDER_HOST_SPIN_US) where a row says spin on, 0 where it says spin off.\n\n",
            std::thread::hardware_concurrency(), cpus, spinCeilingOfThisRun());
    std::printf("| row | operation | stack | floor | floor figure | ratio | budget | result |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- | --- |\n");

    const std::string rawC = "raw C calls";
    t.timeRow("1", "`halNfcCtl` 32 B in and out, remote view", "inProcess/halNfcCtl/32B", rawC,
              "floor/inProcess/halNfcCtl/32B", 1.10);
    t.timeRow("1", "`halNfcCtl` 4 KiB in and out, remote view", "inProcess/halNfcCtl/4KiB", rawC,
              "floor/inProcess/halNfcCtl/4KiB", 1.10);
    t.timeRow("1", "`getVendorProp`, remote view", "inProcess/getVendorProp", rawC,
              "floor/inProcess/getVendorProp", 1.10);
    t.timeRow("1", "`sendEvent` on the callback proxy, remote view", "inProcess/sendEvent", rawC,
              "floor/inProcess/sendEvent", 1.10);

    struct Cached {
        const char* operation;
        const char* name;
        const char* floorLabel;
        const char* floorName;
    };
    for (const Cached& c : {Cached{"`getInterfaceVersion`, cached", "cached/getInterfaceVersion",
                                   "relaxed atomic load", "floor/cached/relaxedLoad"},
                            Cached{"`getInterfaceHash`, cached", "cached/getInterfaceHash",
                                   "mutex + string copy", "floor/cached/lockedStringCopy"}}) {
        const Figure& f = t.get(c.name);
        const Figure& base = t.get(c.floorName);
        double tx = f.counter("transactions");
        double parcels = f.counter("parcels");
        char stack[128];
        std::snprintf(stack, sizeof stack, "%s; %s transactions, %s parcels per call",
                      formatTime(f.ns).c_str(), formatCount(tx).c_str(),
                      formatCount(parcels).c_str());
        bool known = !std::isnan(tx) && !std::isnan(parcels);
        // The lock is a property of the code, not of a figure: the version cache is a relaxed
        // std::atomic<int32_t> in both proxies.
        const bool version = std::string(c.name).find("Version") != std::string::npos;
        t.row("2", c.operation, stack, c.floorLabel, formatTime(base.ns),
              formatRatio(f.ns / base.ns),
              version ? "no transaction, no parcel, no lock (relaxed atomic)"
                      : "no transaction, no parcel",
              verdict(known, tx == 0 && parcels == 0));
    }

    const std::string ping = "raw AF_UNIX ping-pong";
    t.timeRow("3", "`halNfcCtl` 32 B, two processes, spin off", "crossProcess/halNfcCtl/32B", ping,
              "floor/socketPingPong/32B", 1.2);
    t.timeRow("3", "`halNfcCtl` 4 KiB, two processes, spin off", "crossProcess/halNfcCtl/4KiB",
              ping, "floor/socketPingPong/4KiB", 1.3);
    t.timeRow("3", "`halNfcCtl` 32 B, two processes, trace switch off (one relaxed load a side)",
              "crossProcess/halNfcCtl/32B/traceOff", ping, "floor/socketPingPong/32B", 1.2);
    const std::string noMonitor = "the same call, no monitor (trace switch off)";
    t.timeRow("3", "`halNfcCtl` 32 B, two processes, a stopped (SIGSTOP) `nfcctl monitor` attached",
              "crossProcess/halNfcCtl/32B/monitorStopped", noMonitor,
              "crossProcess/halNfcCtl/32B/traceOff", 1.1);
    t.timeRow("3", "`halNfcCtl` 32 B, two processes, `nfcctl monitor` attached and reading",
              "crossProcess/halNfcCtl/32B/monitorReading", noMonitor,
              "crossProcess/halNfcCtl/32B/traceOff", 0);
    t.timeRow("3", "raw C calls, `halNfcCtl` 32 B, two processes (platform alone)",
              "crossProcess/rawCalls/halNfcCtl/32B", ping, "floor/socketPingPong/32B", 0);
    t.timeRow("3", "raw C calls, `halNfcCtl` 4 KiB, two processes (platform alone)",
              "crossProcess/rawCalls/halNfcCtl/4KiB", ping, "floor/socketPingPong/4KiB", 0);

    double one = t.get("crossProcess/halNfcCtl/32B/clients/threads:1").counter("items_per_second");
    for (int n : {1, 2, 4, 8}) {
        std::string suffix = "/threads:" + std::to_string(n);
        double rate =
                t.get("crossProcess/halNfcCtl/32B/clients" + suffix).counter("items_per_second");
        double floorRate =
                t.get("floor/socketPingPong/32B/connections" + suffix).counter("items_per_second");
        double scale = rate / one;
        double ratio = rate / floorRate;
        char op[96];
        std::snprintf(op, sizeof op, "`halNfcCtl` 32 B, %d client thread%s, one service", n,
                      n == 1 ? "" : "s");
        std::string stack = formatRate(rate) + " (" + formatRatio(scale) + " × 1 thread)";
        std::string floorLabel =
                ping + ", " + std::to_string(n) + " connection" + (n == 1 ? "" : "s");
        if (n == 4) {
            bool known = !std::isnan(scale) && !std::isnan(ratio);
            std::string result = std::string(verdict(known, scale >= 3.0)) + " / " +
                                 verdict(known, ratio >= 0.75);
            t.row("4", op, stack, floorLabel, formatRate(floorRate), formatRatio(ratio),
                  "≥ 3 × 1 thread / ≥ 0.75 × floor", result);
        } else {
            t.row("4", op, stack, floorLabel, formatRate(floorRate), formatRatio(ratio), "—",
                  "info");
        }
    }

    for (const char* size : {"32B", "4KiB"}) {
        const Figure& f = t.get(std::string("allocations/halNfcCtl/") + size);
        std::string op = std::string("heap allocations per `halNfcCtl` ") +
                         (size[0] == '3' ? "32 B" : "4 KiB") + ", two processes";
        std::string stack = "client " + formatCount(f.counter("clientAllocs")) + ", service " +
                            formatCount(f.counter("serviceAllocs"));
        const Figure& raw = t.get(std::string("allocations/rawCalls/halNfcCtl/") + size);
        std::string floor = "client " + formatCount(raw.counter("clientAllocs")) + ", service " +
                            formatCount(raw.counter("serviceAllocs"));
        t.row("5", op, stack, "raw C calls", floor, "—", "name them (see bench/README.md)", "info");
    }

    spinRows(t, cpus);
    largePayloadRows(t, cpus);
    pinnedRows(t, cpus);
    std::printf("\n");
}

}  // namespace
}  // namespace orvek_bench

int main(int argc, char** argv) {
    using namespace orvek_bench;
    // The figures are of the call path with the trace switch off, in this process and in
    // the peers, which inherit the environment.
    ::unsetenv("BINDER_HOST_TRACE");
    // The service registry of this run, shared with the peers; removed at exit.
    orvek_test::binderDirectory();
    registerLibraryInProcess();
    registerRawInProcessFloors();
    registerCachedMetaQueries();
    registerCrossProcess();
    registerSocketFloors();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    spinCeilingOfThisRun();  // before any benchmark sets this process's ceiling
    floorCpusOfThisRun();    // before any benchmark pins this thread
    TableReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stderr);
    printTable(reporter.figures());
    return 0;
}
