// The sample programs' command lines: what is taken, and each refusal in the samples' words.
#include "CommandLine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orvek::nfc_sample::CommandLine;
using Outcome = CommandLine::Outcome;

// A command line of a text option and two numbers, as a sample program has, and what
// parsing `arguments` made of it.
struct Parsed {
    Outcome outcome = Outcome::kRun;
    std::string problem;
    bool usageHelps = false;
    std::string instance = "default";
    long waitMs = 5000;
    long count = 1;
};
Parsed parse(std::vector<std::string> arguments) {
    Parsed parsed;
    CommandLine commandLine("sample");
    commandLine.addText("--instance", &parsed.instance);
    commandLine.addNumber("--wait-ms", &parsed.waitMs, 0, 600000);
    commandLine.addNumber("--count", &parsed.count, 1, 9);
    arguments.insert(arguments.begin(), "sample");
    std::vector<char*> argv;
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    parsed.outcome = commandLine.parse(static_cast<int>(arguments.size()), argv.data());
    parsed.problem = commandLine.problem();
    parsed.usageHelps = commandLine.usageHelps();
    return parsed;
}

TEST(CommandLineTest, TakesEachOptionAsGivenAndTheLastOfARepeatedOne) {
    struct Row {
        std::vector<std::string> arguments;
        const char* instance;
        long waitMs;
        long count;
    };
    const Row kRows[] = {
            {{}, "default", 5000, 1},
            {{"--instance", "a/b", "--wait-ms", "250", "--count", "9"}, "a/b", 250, 9},
            {{"--instance=a/b", "--wait-ms=0"}, "a/b", 0, 1},
            {{"--wait-ms", "1", "--instance", "x", "--wait-ms", "2", "--instance", "y"}, "y", 2, 1},
            {{"--wait-ms", "010"}, "default", 10, 1},  // decimal, not octal
            {{"--wait-ms", "000"}, "default", 0, 1},
            {{"--wait-ms", "600000"}, "default", 600000, 1},
            {{"--instance", "-x"}, "-x", 5000, 1},  // a value is taken as it is
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const Parsed parsed = parse(row.arguments);
        EXPECT_EQ(parsed.outcome, Outcome::kRun) << parsed.problem;
        EXPECT_EQ(parsed.instance, row.instance);
        EXPECT_EQ(parsed.waitMs, row.waitMs);
        EXPECT_EQ(parsed.count, row.count);
    }
    EXPECT_EQ(parse({"--help"}).outcome, Outcome::kHelp);
    EXPECT_EQ(parse({"-h"}).outcome, Outcome::kHelp);
}

TEST(CommandLineTest, SaysWhatItRefusesAndWhetherTheUsageHelps) {
    struct Row {
        std::vector<std::string> arguments;
        const char* problem;
        bool usageHelps;
    };
    const Row kRows[] = {
            {{"--wait-ms", "soon"},
             "--wait-ms takes a number from 0 to 600000, not \"soon\"",
             false},
            {{"--wait-ms", "600001"},
             "--wait-ms takes a number from 0 to 600000, not \"600001\"",
             false},
            {{"--wait-ms", "-1"}, "--wait-ms takes a number from 0 to 600000, not \"-1\"", false},
            {{"--wait-ms", "0x10"},
             "--wait-ms takes a number from 0 to 600000, not \"0x10\"",
             false},
            {{"--wait-ms", "99999999999999999999"},
             "--wait-ms takes a number from 0 to 600000, not \"99999999999999999999\"",
             false},
            // The refusal names the number refused, whichever comes first.
            {{"--wait-ms", "5", "--count", "0"},
             "--count takes a number from 1 to 9, not \"0\"",
             false},
            {{"--count", "3", "--wait-ms", "x"},
             "--wait-ms takes a number from 0 to 600000, not \"x\"",
             false},
            {{"--instance"}, "--instance needs a value", true},
            {{"--instance", "a", "--wait-ms"}, "--wait-ms needs a value", true},
            {{"--fast"}, "unknown argument \"--fast\"", true},
            {{"--wait-ms", "5", "extra", "more"}, "unknown argument \"extra\"", true},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const Parsed parsed = parse(row.arguments);
        EXPECT_EQ(parsed.outcome, Outcome::kRefused);
        EXPECT_EQ(parsed.problem, row.problem);
        EXPECT_EQ(parsed.usageHelps, row.usageHelps);
    }
}

}  // namespace
