// nfcctl's help layout: one usage line first (CLI11's own would add a second, generic one),
// then the description, the arguments and options, and the command's examples (its footer).
// `nfcctl --help-all`, which the man page is made from, expands every command the same way.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

namespace orvek::nfcctl {

// Filled while the command line is being defined, on the main thread, before any help is
// asked for; read only afterwards.
class HelpFormatter : public CLI::Formatter {
public:
    // The usage of `app` without the "usage: " label, e.g. "nfcctl [OPTIONS] ctl CMD [HEX]".
    void setUsage(const CLI::App* app, std::string usage) { usage_[app] = std::move(usage); }

    std::string make_usage(const CLI::App* app, std::string name) const override {
        const auto it = usage_.find(app);
        return "usage: " + (it != usage_.end() ? it->second : name) + "\n\n";
    }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
        std::ostringstream out;
        out << make_usage(app, name) << make_description(app) << make_positionals(app)
            << make_groups(app, mode) << make_subcommands(app, mode);
        const std::string footer = make_footer(app);
        if (!footer.empty()) out << '\n' << footer;
        return out.str();
    }

    // A command inside `--help-all`: "Command NAME:" as a heading, then what its own help
    // says, indented, so that help2man makes one man page section of each command.
    std::string make_expanded(const CLI::App* sub) const override {
        std::ostringstream body;
        body << make_usage(sub, sub->get_name()) << make_description(sub) << make_positionals(sub)
             << make_groups(sub, CLI::AppFormatMode::Sub) << "\n"
             << make_footer(sub);
        std::string out = "\nCommand " + sub->get_name() + ":\n";
        std::istringstream lines(body.str());
        std::string line;
        bool blank = false;
        while (std::getline(lines, line)) {
            // One blank line between parts, at most.
            if (line.find_first_not_of(' ') == std::string::npos) {
                if (!blank) out += "\n";
                blank = true;
                continue;
            }
            blank = false;
            out += "  " + line + "\n";
        }
        return out;
    }

private:
    std::map<const CLI::App*, std::string> usage_;
};

}  // namespace orvek::nfcctl
