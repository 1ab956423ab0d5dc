// Helpers of the codec tests: whole-string runs of the streaming codecs, message lines from a
// string, files in a private temporary directory, and independent decoders run as processes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mailgen/codec.h"
#include "engine/mailgen/fuzz/message_lines.h"
#include "platform/tests/temp_dir.h"

extern char** environ;

namespace mailgen::testing {

// Runs an encoder or decoder over the whole input, with an output buffer of `out_size` bytes
// handed out again and again.
template <class Codec, class Step, class Flush>
std::string run_codec(std::string_view input, std::size_t out_size, Step step, Flush flush) {
    Codec codec;
    std::string out;
    std::vector<char> buffer(out_size);
    while (!input.empty()) {
        const StepResult r = step(codec, input, std::span(buffer));
        out.append(buffer.data(), r.produced);
        input.remove_prefix(r.consumed);
        if (r.consumed == 0 && r.produced == 0) throw std::logic_error("codec made no progress");
    }
    for (FlushResult f{}; !f.done;) {
        f = flush(codec, std::span(buffer));
        out.append(buffer.data(), f.produced);
    }
    return out;
}

inline std::string repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// Makes printable strings of test failures readable.
inline std::string visible(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 32 || c >= 127) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else out += static_cast<char>(c);
    }
    return out;
}

// A directory of the codec tests, removed with everything in it.
class TempDir : public platform::testing::TempDir {
public:
    TempDir() : platform::testing::TempDir("vh-mailgen") {}
};

inline void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a program (no shell) with standard input and output redirected to files; its exit code.
inline int run_program(const std::vector<std::string>& argv, const std::string& stdin_path,
                       const std::string& stdout_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace mailgen::testing
