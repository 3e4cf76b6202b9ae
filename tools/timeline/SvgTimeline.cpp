/*
 * Draws a Timeline as SVG text by appending elements to one string. A Drawing first fixes the
 * horizontal scale and each lane's vertical position, and the later steps turn slices and flows
 * into coordinates from those two results. Elements are then written from back to front, because
 * SVG paints in document order. Text taken from calls and processes goes through xmlEscaped()
 * before it enters the markup, while numbers go through one formatting helper. The free helpers
 * choose colours, shorten labels and pick the spacing of the time axis.
 */
#include "SvgTimeline.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "JsonText.h"

namespace orvek::timeline {
namespace {

// The drawing's fixed measures, in pixels.
constexpr double kLabelWidth = 250;  // the lanes' names on the left
constexpr double kRightMargin = 40;
constexpr double kAxisY = 78;       // the time axis' line
constexpr double kLanesTop = 92;    // the first process band
constexpr double kBandHeight = 22;  // a process' name above its threads
constexpr double kRowHeight = 20;   // one level of nesting in a thread's lane
constexpr double kLaneGap = 6;      // between two lanes
constexpr double kCharWidth = 6.6;  // an estimate of the label font's advance
// tickStep() takes the first step at least this wide, which keeps neighbouring tick labels from
// running into each other.
constexpr double kMinTickSpacing = 90;

// Both pointers refer to string literals, so a Colours can be copied and kept freely. The dark
// colour also outlines the caller's light box.
struct Colours {
    const char* light;  // the caller's box
    const char* dark;   // the callee's box
};

Colours coloursOf(Timeline::Outcome outcome) {
    switch (outcome) {
        case Timeline::Outcome::kOk:
            return {"#c6dbef", "#3182bd"};
        case Timeline::Outcome::kException:
            return {"#fdd0a2", "#e6550d"};
        case Timeline::Outcome::kTransportError:
            return {"#fcbba1", "#a50f15"};
        case Timeline::Outcome::kOneWay:
            return {"#c7e9c0", "#31a354"};
        case Timeline::Outcome::kUnknown:
            break;
    }
    return {"#e0e0e0", "#737373"};
}

// One decimal is a tenth of a pixel, which keeps the file small without visible rounding.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The longest start of `text` that fits `width` pixels, whole characters only, with "..."
// when cut; empty when not even a few characters fit.
std::string fitted(const std::string& text, double width) {
    // The 6 pixels are padding, as boxes() starts its text 3 pixels inside the box. A width of 48
    // gives 42 / 6.6, so 6 characters; a width below 6 gives 0 rather than a negative count.
    const auto fits = static_cast<std::size_t>(std::max(0.0, (width - 6) / kCharWidth));
    std::vector<std::size_t> starts;  // of each character
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) starts.push_back(i);
    }
    if (starts.size() <= fits) return text;
    // Below 4 there is no room for one character and the three dots. With room for 6,
    // "IOvNfc.open" keeps the 3 characters before starts[3] and becomes "IOv...".
    if (fits < 4) return "";
    return text.substr(0, starts[fits - 3]) + "...";
}

// "2027-01-02 11:45:33.123456 UTC".
std::string utcTime(int64_t unixUs) {
    // Seconds and microseconds are split with integers, so no digit is lost: 1500000 gives second
    // 1 and the fraction .500000.
    const time_t seconds = static_cast<time_t>(unixUs / 1000000);
    struct tm parts {};
    // gmtime_r fails when the year does not fit its field; the raw number is shown then.
    if (gmtime_r(&seconds, &parts) == nullptr) return std::to_string(unixUs) + " us";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld UTC",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, static_cast<long long>(unixUs % 1000000));
    return text;
}

// The smallest step of 1, 2 or 5 times a power of ten microseconds that leaves
// kMinTickSpacing pixels between ticks.
int64_t tickStep(double pixelsPerUs) {
    // At 0.01 pixels per microsecond a step must reach 9000 us: 5000 gives 50 pixels and is too
    // narrow, 10000 gives 100 and is returned.
    for (int64_t power = 1;; power *= 10) {
        for (int64_t factor : {1, 2, 5}) {
            const int64_t step = factor * power;
            // The upper bound ends the search for a tiny scale too, long before `power` could
            // overflow.
            if (static_cast<double>(step) * pixelsPerUs >= kMinTickSpacing ||
                step >= INT64_C(1000000000000)) {
                return step;
            }
        }
    }
}

std::string tickLabel(int64_t us, int64_t step) {
    int decimals = 0;
    // Counts the decimals needed to tell neighbouring ticks apart in milliseconds: a step of 1000
    // us needs none, 500 needs one ("0.5 ms"), 20 needs two ("0.02 ms") and 1 needs three.
    for (int64_t s = step; s < 1000 && decimals < 3; s *= 10) ++decimals;
    char text[48];
    std::snprintf(text, sizeof text, "%.*f ms", decimals, static_cast<double>(us) / 1000);
    return text;
}

// Holds the state of a single drawing: scale() sets perUs_ and timeWidth_, layOut() sets laneTop_
// and height_, and the remaining steps read these and append to out_. It refers to the timeline
// without owning it, so the timeline must outlive it.
class Drawing {
public:
    explicit Drawing(const Timeline& timeline) : t_(timeline) {}

    std::string draw() {
        // Both must run before the first element is written, since the svg element already states
        // the full width and height.
        scale();
        layOut();
        const double width = kLabelWidth + timeWidth_ + kRightMargin;
        out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) +
                "\" height=\"" + number(height_) + "\" viewBox=\"0 0 " + number(width) + " " +
                number(height_) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
        out_ += "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" "
                "markerWidth=\"7\" markerHeight=\"7\" orient=\"auto-start-reverse\">"
                "<path d=\"M0,0 L10,5 L0,10 z\" fill=\"#444\"/></marker></defs>\n";
        out_ += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
        // Boxes come after the lanes' opaque backgrounds, which would otherwise hide them, and
        // arrows come last so that they cross over the boxes.
        heading();
        axis();
        lanes();
        boxes();
        arrows();
        out_ += "</svg>\n";
        // Empties the member, so draw() is meant to be called once per Drawing.
        return std::move(out_);
    }

private:
    void scale() {
        // At least 1, so that an empty timeline or one made of instants does not divide by zero.
        const double span = static_cast<double>(std::max<int64_t>(1, t_.endUs() - t_.startUs()));
        std::vector<int64_t> durations;
        for (const Timeline::Slice& slice : t_.slices()) durations.push_back(slice.durationUs);
        double perUs = kFitWidth / span;
        if (!durations.empty()) {
            // Places just the middle element, which is cheaper than a full sort. For an even count
            // it is the upper of the two middle values: index 2 of 4.
            std::nth_element(durations.begin(), durations.begin() + durations.size() / 2,
                             durations.end());
            const double median =
                    static_cast<double>(std::max<int64_t>(1, durations[durations.size() / 2]));
            // A span of 100000 us fits at 0.012 pixels per us; a median of 500 us asks for 48 /
            // 500 = 0.096, so the time area becomes 9600 pixels wide.
            perUs = std::max(perUs, kMedianCallWidth / median);
        }
        // The cap is applied last so that it wins over the median: with the same span and a median
        // of 100 us, 0.48 is cut to 0.24, and the median call is 24 pixels wide.
        perUs_ = std::min(perUs, kMaxTimeWidth / span);
        timeWidth_ = span * perUs_;
    }

    // Walks processes and threads in the timeline's order. The first band starts at 92, so its
    // first lane starts at 114; if that lane has depth 1 it takes two rows and a gap, 46 pixels,
    // and the next lane starts at 160.
    void layOut() {
        double y = kLanesTop;
        for (const Timeline::Process& process : t_.processes()) {
            y += kBandHeight;
            for (const Timeline::Thread& thread : process.threads) {
                laneTop_[{process.pid, thread.tid}] = y;
                y += (thread.depth + 1) * kRowHeight + kLaneGap;
            }
        }
        // The 20 pixels are the bottom margin; axis() subtracts the same amount to end its grid
        // lines, so the two must change together.
        height_ = y + 20;
    }

    // Subtracts as integers before scaling. Whole microseconds come here, while binding points,
    // which can have a half, go through at().
    double x(int64_t us) const {
        return kLabelWidth + static_cast<double>(us - t_.startUs()) * perUs_;
    }
    double at(double us) const {
        return kLabelWidth + (us - static_cast<double>(t_.startUs())) * perUs_;
    }
    // The 2 pixels centre a box of kRowHeight - 4 in its row. The map's at() throws for a thread
    // that layOut() has not placed.
    double top(const Timeline::Slice& slice) const {
        return laneTop_.at({slice.pid, slice.tid}) + slice.depth * kRowHeight + 2;
    }
    // An instant or a very short call still gets one pixel, so that it can be seen and hovered.
    double boxWidth(const Timeline::Slice& slice) const {
        return std::max(1.0, static_cast<double>(slice.durationUs) * perUs_);
    }

    // `content` is escaped here, so callers pass it raw. `attributes` is inserted as it is and
    // needs a leading space to stay apart from the y attribute.
    void text(double atX, double atY, const std::string& content, const char* attributes = "") {
        out_ += "<text x=\"" + number(atX) + "\" y=\"" + number(atY) + "\"" + attributes + ">" +
                xmlEscaped(content) + "</text>\n";
    }

    void heading() {
        // skipped() counts a subset of the calls, so the unsigned subtraction cannot wrap.
        std::string title = std::to_string(t_.calls().size() - t_.skipped()) + " calls between " +
                            std::to_string(t_.processes().size()) + " processes";
        // Without slices there is no start or end to report, so the title stops after the counts.
        if (!t_.slices().empty()) {
            char span[48];
            std::snprintf(span, sizeof span, "%.3f ms",
                          static_cast<double>(t_.endUs() - t_.startUs()) / 1000);
            title += ", " + std::string(span) + " from " + utcTime(t_.startUs());
        }
        if (t_.skipped() != 0) {
            title += " (" + std::to_string(t_.skipped()) + " without a known side not drawn)";
        }
        text(10, 20, title, " font-size=\"14\" font-weight=\"bold\"");
        // The legend: one pair of boxes per outcome.
        double at = 10;
        for (Timeline::Outcome outcome :
             {Timeline::Outcome::kOk, Timeline::Outcome::kException,
              Timeline::Outcome::kTransportError, Timeline::Outcome::kOneWay}) {
            const Colours colours = coloursOf(outcome);
            out_ += "<rect x=\"" + number(at) + "\" y=\"32\" width=\"14\" height=\"12\" fill=\"" +
                    colours.light + "\" stroke=\"" + colours.dark + "\"/>\n";
            out_ += "<rect x=\"" + number(at + 16) +
                    "\" y=\"32\" width=\"14\" height=\"12\" fill=\"" + colours.dark + "\"/>\n";
            const std::string name = Timeline::outcomeName(outcome);
            text(at + 36, 42, name);
            // Advances past the two boxes, the estimated width of the name and a gap: "ok" moves
            // it by 46 + 13.2 + 14 = 73.2 pixels.
            at += 46 + kCharWidth * static_cast<double>(name.size()) + 14;
        }
        text(at + 10, 42,
             "light: the caller's side, dark: the callee's; arrows from caller to callee; "
             "hover a box for the call");
    }

    void axis() {
        const double left = kLabelWidth;
        const double right = kLabelWidth + timeWidth_;
        out_ += "<line x1=\"" + number(left) + "\" y1=\"" + number(kAxisY) + "\" x2=\"" +
                number(right) + "\" y2=\"" + number(kAxisY) + "\" stroke=\"#000\"/>\n";
        const int64_t step = tickStep(perUs_);
        const int64_t span = t_.endUs() - t_.startUs();
        // Counts from the first start, so the first tick is 0 and is drawn even for an empty span.
        // tickStep() returns at least 1, so the loop advances.
        for (int64_t us = 0; us <= span; us += step) {
            const double at = left + static_cast<double>(us) * perUs_;
            out_ += "<line x1=\"" + number(at) + "\" y1=\"" + number(kAxisY - 4) + "\" x2=\"" +
                    number(at) + "\" y2=\"" + number(height_ - 20) +
                    "\" stroke=\"#000\" stroke-opacity=\"0.12\"/>\n";
            text(at + 2, kAxisY - 7, tickLabel(us, step));
        }
    }

    void lanes() {
        // Declared outside the loop so that the shading keeps alternating from one process to the
        // next.
        bool shaded = false;
        for (const Timeline::Process& process : t_.processes()) {
            // front() needs at least one thread; Timeline::build() records a process together with
            // a thread, so the list is not empty.
            const double bandTop =
                    laneTop_.at({process.pid, process.threads.front().tid}) - kBandHeight;
            const std::string byPid = "pid " + std::to_string(process.pid);
            // A process without a known name is already called "pid N"; the test avoids "pid N
            // (pid N)".
            std::string name = process.name == byPid ? byPid : process.name + " (" + byPid + ")";
            if (!process.serves.empty()) {
                name += ", serves";
                for (std::size_t i = 0; i < process.serves.size(); ++i) {
                    name += (i == 0 ? " " : ", ") + process.serves[i];
                }
            }
            out_ += "<rect x=\"0\" y=\"" + number(bandTop) + "\" width=\"100%\" height=\"" +
                    number(kBandHeight - 2) + "\" fill=\"#dadada\"/>\n";
            text(6, bandTop + 14, name, " font-weight=\"bold\"");
            for (const Timeline::Thread& thread : process.threads) {
                const double laneTop = laneTop_.at({process.pid, thread.tid});
                const double laneHeight = (thread.depth + 1) * kRowHeight;
                out_ += "<rect x=\"0\" y=\"" + number(laneTop) + "\" width=\"100%\" height=\"" +
                        number(laneHeight) + "\" fill=\"" + (shaded ? "#f3f3f3" : "#fbfbfb") +
                        "\"/>\n";
                shaded = !shaded;
                text(18, laneTop + 14, thread.name);
            }
        }
    }

    void boxes() {
        for (std::size_t s = 0; s < t_.slices().size(); ++s) {
            const Timeline::Slice& slice = t_.slices()[s];
            const bool caller = slice.side == Timeline::Side::kCaller;
            const Colours colours = coloursOf(t_.outcome(slice.call));
            const double left = x(slice.startUs);
            const double width = boxWidth(slice);
            const double boxTop = top(slice);
            // The title inside the group is what a browser shows on hover, over the box and its
            // label alike. tooltip() returns escaped text, so escaping it here again would show
            // the entities literally.
            out_ += "<g><title>" + tooltip(slice) + "</title>";
            out_ += "<rect x=\"" + number(left) + "\" y=\"" + number(boxTop) + "\" width=\"" +
                    number(width) + "\" height=\"" + number(kRowHeight - 4) + "\" fill=\"" +
                    (caller ? colours.light : colours.dark) + "\" stroke=\"" + colours.dark +
                    "\"/>";
            // The method alone when the whole label does not fit.
            const std::string whole = t_.label(slice.call);
            // In a box 48 pixels wide "IOvNfc.open" is cut to "IOv...", so the part after the last
            // dot is tried, and "open" fits whole. A longer method name is itself cut, and the
            // label is left out when nothing fits.
            std::string label = fitted(whole, width);
            if (label != whole && whole.find('.') != std::string::npos) {
                label = fitted(whole.substr(whole.rfind('.') + 1), width);
            }
            if (!label.empty()) {
                out_ += "<text x=\"" + number(left + 3) + "\" y=\"" + number(boxTop + 12) +
                        "\" fill=\"" + (caller ? "#000" : "#fff") + "\">" + xmlEscaped(label) +
                        "</text>";
            }
            out_ += "</g>\n";
        }
    }

    std::string tooltip(const Timeline::Slice& slice) const {
        const bool caller = slice.side == Timeline::Side::kCaller;
        const nlohmann::json& call = t_.calls()[slice.call];
        std::string id = "?";
        // Checked step by step because the call is unvalidated JSON; a missing or non-string id
        // leaves the "?".
        if (call.is_object() && call.contains("call") && call["call"].is_string()) {
            id = call["call"].get<std::string>();
        }
        // The line break entity is added between the escaped parts; inside them its ampersand
        // would be escaped and the entity shown as text.
        return xmlEscaped(t_.summary(slice.call)) + "&#10;" +
               xmlEscaped(std::string(caller ? "caller" : "callee") + ", pid " +
                          std::to_string(slice.pid) + " thread " + std::to_string(slice.tid) +
                          ", " + std::to_string(slice.durationUs) + " us, call " + id + ", " +
                          Timeline::outcomeName(t_.outcome(slice.call)));
    }

    // Between the points where the flow meets the two boxes (Slice::bindingUs), leaving and
    // entering through the edges that face each other.
    void arrows() {
        for (const Timeline::Flow& flow : t_.flows()) {
            const Timeline::Slice& from = t_.slices()[flow.from];
            const Timeline::Slice& to = t_.slices()[flow.to];
            const double fromX = at(from.bindingUs);
            const double toX = at(to.bindingUs);
            // With the callee lower, the arrow runs from the caller's bottom edge to the callee's
            // top edge; otherwise from the caller's top edge to the callee's bottom edge.
            const bool down = top(to) > top(from);
            const double fromY = top(from) + (down ? kRowHeight - 4 : 0);
            const double toY = top(to) + (down ? 0 : kRowHeight - 4);
            const bool oneway = t_.outcome(from.call) == Timeline::Outcome::kOneWay;
            out_ += "<line x1=\"" + number(fromX) + "\" y1=\"" + number(fromY) + "\" x2=\"" +
                    number(toX) + "\" y2=\"" + number(toY) +
                    "\" stroke=\"#444\" stroke-width=\"1.2\" marker-end=\"url(#arrow)\"" +
                    (oneway ? " stroke-dasharray=\"4 2\"" : "") + "/>\n";
        }
    }

    const Timeline& t_;
    std::string out_;
    // Pixels per microsecond.
    double perUs_ = 1;
    double timeWidth_ = kFitWidth;
    double height_ = 0;
    // The top of each lane in pixels, by pid and tid; a tid alone would not say which process band
    // it belongs to.
    std::map<std::pair<int64_t, int64_t>, double> laneTop_;
};

}  // namespace

// Works on the output of printableText(), so the loop sees valid UTF-8 and has to deal only with
// characters that XML forbids or gives a meaning.
std::string xmlEscaped(const std::string& text) {
    const std::string valid = nfcctl::printableText(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        // U+FFFE and U+FFFF are no XML characters either.
        const bool nonCharacter = byte == 0xef && i + 2 < valid.size() &&
                                  static_cast<unsigned char>(valid[i + 1]) == 0xbf &&
                                  (static_cast<unsigned char>(valid[i + 2]) & 0xfe) == 0xbe;
        // A newline becomes the text \x0a. U+FFFE is the bytes ef bf be and becomes \xef\xbf\xbe;
        // the mask 0xfe lets one test cover both be and bf as the last byte.
        if (byte < 0x20 || byte == 0x7f || nonCharacter) {
            const std::size_t count = nonCharacter ? 3 : 1;
            for (std::size_t k = 0; k < count; ++k) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x",
                              static_cast<unsigned char>(valid[i + k]));
                out += escaped;
            }
            // The loop's own increment skips the last byte, so just the extra ones are added here.
            i += count - 1;
            continue;
        }
        switch (byte) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Bytes of multi-byte characters are 0x80 or higher and pass through one at a
                // time, unchanged.
                out += valid[i];
        }
    }
    return out;
}

std::string svgTimeline(const Timeline& timeline) { return Drawing(timeline).draw(); }

}  // namespace orvek::timeline
