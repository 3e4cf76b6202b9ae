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

    // A command inside `--help-all`: its name as a heading, then what its own help says.
    std::string make_expanded(const CLI::App* sub) const override {
        std::ostringstream out;
        out << "\n"
            << sub->get_name() << "\n"
            << make_usage(sub, sub->get_name()) << make_description(sub) << make_positionals(sub)
            << make_groups(sub, CLI::AppFormatMode::Sub);
        const std::string footer = make_footer(sub);
        if (!footer.empty()) out << '\n' << footer;
        return out.str();
    }

private:
    std::map<const CLI::App*, std::string> usage_;
};

}  // namespace orvek::nfcctl
