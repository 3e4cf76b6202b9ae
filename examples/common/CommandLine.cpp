#include "CommandLine.h"

#include <CLI/CLI.hpp>

namespace orvek::nfc_sample {

namespace {

// CLI11 reads numbers as C does (0x hexadecimal, a leading 0 octal), where these programs
// promise decimal numbers: anything but digits is refused, and leading zeros are dropped so
// that "010" is ten.
std::string keepDecimal(std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return "not a decimal number";
    }
    const size_t first = text.find_first_not_of('0');
    text = first == std::string::npos ? "0" : text.substr(first);
    return "";
}

}  // namespace

CommandLine::CommandLine(const std::string& program)
    : app_(std::make_unique<CLI::App>("", program)) {
    // The samples print their own usage; an argument nobody takes is refused by parse().
    app_->allow_extras();
}

CommandLine::~CommandLine() = default;

void CommandLine::addText(const std::string& name, std::string* value) {
    app_->add_option(name, *value)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    names_.push_back(name);
}

void CommandLine::addNumber(const std::string& name, long* value, long min, long max) {
    const size_t index = numbers_.size();
    numbers_.push_back({name, min, max});
    app_->add_option(name, *value)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
            // A transform runs before every check of the option, on each value as given.
            ->transform(CLI::Validator(
                    [this, index](std::string& text) {
                        checking_ = index;
                        checkedText_ = text;
                        return keepDecimal(text);
                    },
                    "N"))
            ->check(CLI::Range(min, max));
    names_.push_back(name);
}

CommandLine::Outcome CommandLine::refuse(std::string problem, bool usageHelps) {
    problem_ = std::move(problem);
    usageHelps_ = usageHelps;
    return Outcome::kRefused;
}

CommandLine::Outcome CommandLine::refuseNumber(const CLI::ParseError& error) {
    // Only numbers have values to check or convert.
    if (checking_ >= numbers_.size()) return refuse(error.what(), true);
    const Number& number = numbers_[checking_];
    return refuse(number.name + " takes a number from " + std::to_string(number.min) + " to " +
                          std::to_string(number.max) + ", not \"" + checkedText_ + "\"",
                  false);
}

CommandLine::Outcome CommandLine::parse(int argc, char** argv) {
    try {
        app_->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return Outcome::kHelp;
    } catch (const CLI::ValidationError& error) {
        return refuseNumber(error);
    } catch (const CLI::ConversionError& error) {
        return refuseNumber(error);
    } catch (const CLI::ArgumentMismatch& error) {
        // Its text starts with the option that ran out of arguments.
        const std::string what = error.what();
        for (const std::string& name : names_) {
            if (what.compare(0, name.size() + 1, name + ":") == 0) {
                return refuse(name + " needs a value", true);
            }
        }
        return refuse(what, true);
    } catch (const CLI::ParseError& error) {
        return refuse(error.what(), true);
    }
    const std::vector<std::string> extras = app_->remaining();
    if (!extras.empty()) return refuse("unknown argument \"" + extras.front() + "\"", true);
    return Outcome::kRun;
}

}  // namespace orvek::nfc_sample
