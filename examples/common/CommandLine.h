// The sample programs' command lines: CLI11 reads them, and what it refuses is said in the
// samples' own words, the same for the service and the client.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace orvek::nfc_sample {

// One program's options: --help (-h), text options and whole decimal numbers within a
// range, each given as "NAME VALUE" or "NAME=VALUE", any number of times (the last
// counts). Owns its CLI11 parser; the values it is given are written by parse() and must
// outlive it. Keep to one thread.
class CommandLine {
public:
    explicit CommandLine(const std::string& program);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    void addText(const std::string& name, std::string* value);
    void addNumber(const std::string& name, long* value, long min, long max);

    enum class Outcome { kRun, kHelp, kRefused };
    // Reads argv into the values; CLI11's refusals come back as kRefused, never thrown.
    Outcome parse(int argc, char** argv);
    // After kRefused, the one line that says why: "NAME needs a value", "NAME takes a number
    // from MIN to MAX, not "TEXT"" or "unknown argument "ARG"".
    const std::string& problem() const { return problem_; }
    // After kRefused, whether the usage should follow the problem: not after a bad number,
    // whose line says all there is.
    bool usageHelps() const { return usageHelps_; }

private:
    struct Number {
        std::string name;
        long min;
        long max;
    };

    Outcome refuse(std::string problem, bool usageHelps);
    // A value CLI11 refused: the number checked last.
    Outcome refuseNumber(const CLI::ParseError& error);

    std::unique_ptr<CLI::App> app_;
    std::vector<std::string> names_;
    std::vector<Number> numbers_;
    // The number whose value CLI11 checked last (an index of numbers_; none at first), and
    // that value as given: the one a refusal of a value is about, since CLI11 stops at the
    // first it refuses.
    size_t checking_ = static_cast<size_t>(-1);
    std::string checkedText_;
    std::string problem_;
    bool usageHelps_ = false;
};

}  // namespace orvek::nfc_sample
