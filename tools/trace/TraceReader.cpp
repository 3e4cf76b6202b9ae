/*
 * Turns trace text into events and keeps count of what it could not use. Text is split at
 * newlines, and each piece is either set aside as foreign for lacking the prefix or parsed
 * strictly from left to right, with small readers that take a key or value off the front of a
 * shared view. One malformed piece rejects the whole line, so a stored event is never partial.
 * Events and counters add up over successive calls on the same reader.
 */
#include "TraceReader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvek::trace {
namespace {

constexpr std::string_view kPrefix = "binder_host: ";
constexpr std::size_t kSkippedPlacesKept = 8;

// Gives -1 for a non-hex character, so callers must test the result before combining digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters a value may hold without quotes. A space or '=' is not among them, so such values
// have to be quoted.
bool plain(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '/' || c == ':' || c == '-';
}

// A value at the start of `rest`, plain or quoted; `rest` moves past it.
bool readValue(std::string_view* rest, std::string* value) {
    value->clear();
    std::string_view text = *rest;
    if (text.empty()) return false;
    if (text[0] != '"') {
        std::size_t end = 0;
        while (end < text.size() && text[end] != ' ') {
            if (!plain(text[end])) return false;
            ++end;
        }
        // An unquoted value cannot be empty; an empty one has to be written as "".
        if (end == 0) return false;
        value->assign(text.substr(0, end));
        rest->remove_prefix(end);
        return true;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Steps over the closing quote too, leaving `rest` at the separator or at the end of
            // the line.
            rest->remove_prefix(i + 1);
            return true;
        }
        if (c != '\\') {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
                return false;
            value->push_back(c);
            continue;
        }
        // Moves to the character after the backslash; a text ending in a lone backslash is
        // refused.
        if (++i >= text.size()) return false;
        if (text[i] == '"' || text[i] == '\\') {
            value->push_back(text[i]);
        } else if (text[i] == 'x' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            // Both digits were checked above, so \x0a gives 0 * 16 + 10, a newline. This is how
            // bytes outside printable ASCII get into a value.
            value->push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            return false;
        }
    }
    return false;  // no closing quote: cut
}

bool parseNumber(std::string_view text, int64_t* value) {
    if (text.empty() || text.size() > 24) return false;
    // strtoull and strtoll need a terminating NUL, which a string_view does not promise.
    const std::string copy(text);
    const bool hex = copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X');
    char* end = nullptr;
    errno = 0;
    if (hex) {
        const unsigned long long n = std::strtoull(copy.c_str() + 2, &end, 16);
        // Hex is limited to 32 bits and is never sign-extended: 0xffffffff gives 4294967295, not
        // -1.
        if (errno != 0 || *end != '\0' || n > 0xffffffffull) return false;
        *value = static_cast<int64_t>(n);
        return true;
    }
    // strtoll would skip leading blanks and accept a '+', so the first character is checked here.
    // A lone "-" still fails below, as `end` stays on it.
    if (copy[0] != '-' && (copy[0] < '0' || copy[0] > '9')) return false;
    const long long n = std::strtoll(copy.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = n;
    return true;
}

// The key of a field at the start of `rest` (lower-case letters and '_'), up to its '='.
bool readKey(std::string_view* rest, std::string* key) {
    std::size_t end = 0;
    while (end < rest->size() &&
           (((*rest)[end] >= 'a' && (*rest)[end] <= 'z') || (*rest)[end] == '_'))
        ++end;
    // Any other character, such as a digit or a capital, stops the scan and fails here because it
    // is not '='.
    if (end == 0 || end >= rest->size() || (*rest)[end] != '=') return false;
    key->assign(rest->substr(0, end));
    rest->remove_prefix(end + 1);
    return true;
}

}  // namespace

// With a repeated key, the first one on the line wins.
const std::string* Event::field(std::string_view key) const {
    for (const auto& [k, v] : fields) {
        if (k == key) return &v;
    }
    return nullptr;
}

bool Event::number(std::string_view key, int64_t* value) const {
    const std::string* text = field(key);
    return text != nullptr && parseNumber(*text, value);
}

bool TraceReader::parseLine(std::string_view line, Event* event) {
    if (line.substr(0, kPrefix.size()) != kPrefix) return false;
    std::string_view rest = line.substr(kPrefix.size());
    // Filled in privately and moved out at the end, so the caller's event is untouched when
    // parsing fails.
    Event parsed;
    std::string key;
    std::string value;
    // The fixed head: t, pid, tid, event.
    for (const char* expected : {"t", "pid", "tid", "event"}) {
        if (!readKey(&rest, &key) || key != expected || !readValue(&rest, &value)) return false;
        if (key == "t") {
            // Exactly six characters must follow the dot, so the fraction is already in
            // microseconds: 12.000345 gives 12 * 1000000 + 345 = 12000345.
            const std::size_t dot = value.find('.');
            int64_t seconds = 0;
            int64_t micros = 0;
            if (dot == std::string::npos || value.size() - dot - 1 != 6 ||
                !parseNumber(std::string_view(value).substr(0, dot), &seconds) ||
                !parseNumber(std::string_view(value).substr(dot + 1), &micros) || seconds < 0 ||
                micros < 0) {
                return false;
            }
            parsed.timeUs = seconds * 1000000 + micros;
        } else if (key == "pid") {
            int64_t pid = 0;
            if (!parseNumber(value, &pid) || pid <= 0 || pid > INT32_MAX) return false;
            parsed.pid = static_cast<int32_t>(pid);
        } else if (key == "tid") {
            if (!parseNumber(value, &parsed.tid) || parsed.tid <= 0) return false;
        } else {
            parsed.name = value;
        }
        // One space separates the fields; only `event` may be the last thing on the line.
        if (!rest.empty()) {
            if (rest[0] != ' ') return false;
            rest.remove_prefix(1);
        } else if (key != "event") {
            return false;
        }
    }
    while (!rest.empty()) {
        if (!readKey(&rest, &key) || !readValue(&rest, &value)) return false;
        parsed.fields.emplace_back(key, value);
        if (rest.empty()) break;
        if (rest[0] != ' ') return false;
        rest.remove_prefix(1);
        // A trailing space after a field promises another one, so the line is refused.
        if (rest.empty()) return false;
    }
    if (parsed.name == "send" || parsed.name == "recv") {
        int64_t n = 0;
        for (const char* required :
             {"code", "flags", "request", "reply", "status", "duration_us"}) {
            // Only checks that each number parses; `n` is dropped and the fields keep their text.
            if (!parsed.number(required, &n)) return false;
        }
    }
    *event = std::move(parsed);
    return true;
}

void TraceReader::addLine(std::string_view line, const std::string& file, std::size_t number,
                          bool cut) {
    // Lines ending in CR LF still carry the CR here, and it would make an unquoted last value
    // fail.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kPrefix.size()) != kPrefix) {
        // A cut line may have lost even its prefix; an empty last piece is no line.
        if (!line.empty()) ++foreign_;
        return;
    }
    Event event;
    if (cut || !parseLine(line, &event)) {
        ++skipped_;
        // The count goes on past this limit; only the list of places stops growing.
        if (skippedPlaces_.size() < kSkippedPlacesKept) {
            skippedPlaces_.push_back((file.empty() ? std::string("-") : file) + ":" +
                                     std::to_string(number));
        }
        return;
    }
    // parseLine knows nothing of the source, so the place is filled in here.
    event.file = file;
    event.line = number;
    events_.push_back(std::move(event));
}

void TraceReader::addText(std::string_view text, const std::string& file) {
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        ++number;
        if (end == std::string_view::npos) {
            addLine(text, file, number, /*cut=*/true);
            return;
        }
        addLine(text.substr(0, end), file, number, /*cut=*/false);
        text.remove_prefix(end + 1);
    }
}

bool TraceReader::addFile(const std::string& path, std::string* error) {
    // Binary mode keeps the bytes as they are on disk; addLine deals with a CR.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Tests the input stream, not `text`: inserting an empty file sets failbit on `text`, yet an
    // empty file is a success that adds no events.
    if (in.bad()) {
        *error = path + ": cannot be read";
        return false;
    }
    addText(text.str(), path);
    return true;
}

}  // namespace orvek::trace
