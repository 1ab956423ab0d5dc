// What the recording stand-ins leave for the tests: one line per start in starts.txt of their
// own directory, and the process ids of the dispatchers they started in dispatchers.txt.
//
// A start line holds TAB-separated fields: the program's file name, its working directory, then
// each argument. Backslash, TAB, CR and LF inside a field are written as \\ \t \r \n.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/result.h"

namespace fakes {

inline constexpr std::string_view kStartsFile = "starts.txt";
inline constexpr std::string_view kDispatchersFile = "dispatchers.txt";
inline constexpr std::string_view kDispatcher = "Tesmurak.exe";
inline constexpr std::string_view kStopSemaphore = "tesmurak.sem";

struct Start {
    std::string program;            // file name of the started program
    std::string working_directory;  // where it was started
    std::vector<std::string> arguments;
    bool operator==(const Start&) const = default;
};

std::string format_start(const Start& start);
std::optional<Start> parse_start(std::string_view line);

// Appends this process's start (its own file name, working directory and `arguments`) to
// starts.txt in its own directory.
platform::Status record_start(const std::vector<std::string>& arguments);

// Every start recorded in `dir`, in order.
std::vector<Start> read_starts(const std::string& dir);

// Starts the dispatcher `program` (an absolute path) in its own directory without waiting for
// it and notes its process id in dispatchers.txt there.
platform::Status start_dispatcher(const std::string& program);

// The process ids noted in dispatchers.txt of `dir`.
std::vector<pid_t> read_dispatchers(const std::string& dir);

// Creates the dispatcher's stop semaphore in `dir`.
platform::Status request_dispatcher_stop(const std::string& dir);

// One fake's main: records the start, then runs `act` (nothing when empty); exit code 0, or 1
// with a line on standard error when recording or acting failed.
int run_fake(int argc, char** argv,
             platform::Status (*act)(const std::vector<std::string>& arguments) = nullptr);

}  // namespace fakes
