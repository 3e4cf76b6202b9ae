// Reads the platform's trace lines (BINDER_HOST_TRACE) into events: one per line, its time,
// process, thread, event name and fields with their values unescaped. Lines that are not
// trace lines (other output on the same stderr) are counted apart from trace lines that do
// not parse (cut, or garbage), which are skipped and counted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek::trace {

struct Event {
    int64_t timeUs = 0;  // when the line was written, unix µs
    int32_t pid = 0;
    int64_t tid = 0;
    std::string name;                                         // "send", "recv", "published", ...
    std::vector<std::pair<std::string, std::string>> fields;  // in line order, unescaped
    std::string file;                                         // the file it came from
    std::size_t line = 0;                                     // its line number there, from 1

    // The field's value, or null.
    const std::string* field(std::string_view key) const;
    // A decimal (or 0x hex) number field; false when missing or not a number.
    bool number(std::string_view key, int64_t* value) const;
};

// Not thread-safe: one reader per thread.
class TraceReader {
public:
    // One line, without its newline. A send or recv line must carry its numbers
    // (code, flags, request, reply, status, duration_us) to count as an event.
    static bool parseLine(std::string_view line, Event* event);

    // Adds the lines of `text`; a last line without its newline was cut and is skipped.
    void addText(std::string_view text, const std::string& file = "");
    // Adds a file's lines; false, saying why, when it cannot be read.
    bool addFile(const std::string& path, std::string* error);

    const std::vector<Event>& events() const { return events_; }
    // Trace lines ("binder_host: ...") that did not parse, and their places.
    std::size_t skipped() const { return skipped_; }
    const std::vector<std::string>& skippedPlaces() const { return skippedPlaces_; }
    // Lines that were no trace lines at all.
    std::size_t foreign() const { return foreign_; }

private:
    void addLine(std::string_view line, const std::string& file, std::size_t number, bool cut);

    std::vector<Event> events_;
    std::size_t skipped_ = 0;
    std::vector<std::string> skippedPlaces_;  // the first few, "file:line"
    std::size_t foreign_ = 0;
};

}  // namespace orvek::trace
