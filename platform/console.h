// Console key polling without echo: the terminal's raw mode; without a terminal a byte on standard
// input is a key and end of input is "no key".
#pragma once

#include <chrono>
#include <optional>

namespace platform {

// How long a prompt waits for a key. The default is the caller's; the environment variable
// VARNHOLT_KEY_WAIT_MS (a test hook, compiled only with VARNHOLT_TEST_SEAMS) shortens it.
std::chrono::milliseconds key_wait(std::chrono::milliseconds default_wait);

// Polls for one key every `step` until `wait` has passed; the key, read without echo, or nothing.
std::optional<char> wait_for_key(std::chrono::milliseconds wait, std::chrono::milliseconds step);

}  // namespace platform
