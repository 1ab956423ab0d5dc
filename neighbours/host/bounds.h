// Limits of the host stand-in.
#pragma once

#include <chrono>
#include <cstddef>

namespace host {

// Attempts at a free queue or mailbox file name before giving up (others may write meanwhile).
inline constexpr int kMaxNameAttempts = 1000;

// Bytes of a queue file read while looking for the envelope recipient: a header longer than
// this is not one the host wrote.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Longest mailbox name: a user name is one directory name below Mailbox/.
inline constexpr std::size_t kMaxMailboxName = 64;

// Pause between two rounds of `run`.
inline constexpr std::chrono::milliseconds kDefaultRunInterval{1000};

// Longest pause `run` accepts (an hour).
inline constexpr long kMaxRunIntervalMs = 3'600'000;

}  // namespace host
