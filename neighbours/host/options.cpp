/*
 * Splits a command line into positional arguments, valued options kept as ordered name-value
 * pairs, and flags, checking each "--" word against the command's two name lists; the lookups
 * below then read those lists.
 */
#include "neighbours/host/options.h"

#include <algorithm>

namespace host {

namespace {

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

platform::Result<Options> Options::parse(const std::vector<std::string>& args,
                                         const std::vector<std::string_view>& valued,
                                         const std::vector<std::string_view>& flags) {
    Options out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only a leading "--" marks an option, so "-x" or a lone "-" is kept as a positional
        // argument.
        if (arg.rfind("--", 0) != 0) {
            out.positional_.push_back(arg);
            continue;
        }
        const std::string name = arg.substr(2);
        if (contains(flags, name)) {
            out.flags_.push_back(name);
        } else if (contains(valued, name)) {
            // The next word is taken as the value even when it starts with "--": "--subject
            // --once" gives the subject "--once".
            if (i + 1 >= args.size()) return platform::Error{0, "option " + arg + " needs a value"};
            out.values_.emplace_back(name, args[++i]);
        } else {
            return platform::Error{0, "unknown option " + arg};
        }
    }
    return out;
}

std::optional<std::string> Options::value(std::string_view name) const {
    // Scans from the end so that a repeated option yields its last value: "--domain a --domain b"
    // gives b.
    for (auto it = values_.rbegin(); it != values_.rend(); ++it)
        if (it->first == name) return it->second;
    return std::nullopt;
}

std::vector<std::string> Options::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : values_)
        if (key == name) out.push_back(value);
    return out;
}

bool Options::flag(std::string_view name) const {
    return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
}

}  // namespace host
