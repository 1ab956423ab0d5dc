#include "neighbours/fakes/record.h"

#include <charconv>
#include <cstdio>
#include <unistd.h>

#include "neighbours/service/detached.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/record_fields.h"

namespace fakes {
namespace {

constexpr char kSeparator = '\t';

std::string own_directory() { return platform::executable_directory(); }

std::string own_name() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0) return "?";
    return std::string(platform::file_name_part(std::string_view(buffer, static_cast<std::size_t>(n))));
}

std::string working_directory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "?";
}

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    const auto bytes = platform::read_whole_file(path);
    if (!bytes) return lines;
    for (std::string_view line : platform::split_fields(*bytes, '\n'))
        if (!line.empty()) lines.emplace_back(line);
    return lines;
}

}  // namespace

std::string format_start(const Start& start) {
    std::string line = platform::escape_field(start.program) + kSeparator +
                       platform::escape_field(start.working_directory);
    for (const auto& argument : start.arguments)
        line += kSeparator + platform::escape_field(argument);
    return line;
}

std::optional<Start> parse_start(std::string_view line) {
    const auto fields = platform::split_fields(line, kSeparator);
    if (fields.size() < 2) return std::nullopt;
    std::vector<std::string> values;
    for (std::string_view field : fields) {
        auto value = platform::unescape_field(field);
        if (!value) return std::nullopt;
        values.push_back(std::move(*value));
    }
    Start start{values[0], values[1], {}};
    start.arguments.assign(values.begin() + 2, values.end());
    return start;
}

platform::Status record_start(const std::vector<std::string>& arguments) {
    const Start start{own_name(), working_directory(), arguments};
    return platform::append_record_line(platform::join_path(own_directory(), kStartsFile),
                                        format_start(start));
}

std::vector<Start> read_starts(const std::string& dir) {
    std::vector<Start> starts;
    for (const auto& line : lines_of(platform::join_path(dir, kStartsFile)))
        if (auto start = parse_start(line)) starts.push_back(std::move(*start));
    return starts;
}

platform::Status start_dispatcher(const std::string& program) {
    const auto pid = service::start_detached(program);
    if (!pid) return pid.error();
    const std::string dir(program.substr(0, program.rfind('/')));
    const std::string dispatchers = platform::join_path(dir.empty() ? "/" : dir, kDispatchersFile);
    return platform::append_record_line(dispatchers, std::to_string(pid.value()));
}

std::vector<pid_t> read_dispatchers(const std::string& dir) {
    std::vector<pid_t> pids;
    for (const auto& line : lines_of(platform::join_path(dir, kDispatchersFile))) {
        pid_t pid = 0;
        const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
        if (ec == std::errc{} && end == line.data() + line.size() && pid > 0) pids.push_back(pid);
    }
    return pids;
}

platform::Status request_dispatcher_stop(const std::string& dir) {
    return platform::write_file_atomic(platform::join_path(dir, kStopSemaphore), "");
}

int run_fake(int argc, char** argv,
             platform::Status (*act)(const std::vector<std::string>& arguments)) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    platform::Status status = record_start(arguments);
    if (status && act) status = act(arguments);
    if (status) return 0;
    std::fprintf(stderr, "%s: %s\n", own_name().c_str(), status.error().text.c_str());
    return 1;
}

}  // namespace fakes
