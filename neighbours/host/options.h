// Command-line options of the host stand-in: positional arguments and "--name value" pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace host {

class Options {
public:
    // Parses `args`. `valued` names the options that take a value (repeatable), `flags` those
    // that take none; anything else starting with "--" is an error.
    static platform::Result<Options> parse(const std::vector<std::string>& args,
                                           const std::vector<std::string_view>& valued,
                                           const std::vector<std::string_view>& flags);

    const std::vector<std::string>& positional() const { return positional_; }
    // The last value given for `name`, or nothing.
    std::optional<std::string> value(std::string_view name) const;
    // Every value given for `name`, in order.
    std::vector<std::string> values(std::string_view name) const;
    bool flag(std::string_view name) const;

private:
    std::vector<std::string> positional_;
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> flags_;
};

}  // namespace host
