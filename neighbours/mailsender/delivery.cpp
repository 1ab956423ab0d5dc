/*
 * Finds the delivery directory and puts one queue file per recipient into it in two phases.
 * delivery_directory tries the sender's own settings, then the host's local queue, then a mailout
 * directory it creates. deliver first writes every temporary file with write_queue_file, holding
 * the envelope line, head, streamed attachment and tail, and syncs each. Only then does place move
 * them one by one to QL<n>.MSG names without replacing. A failure in either phase removes the
 * temporary files that were not yet placed.
 */
#include "neighbours/mailsender/delivery.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>

#include "neighbours/mailsender/bounds.h"
#include "neighbours/mailsender/encoding.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/profile.h"
#include "platform/textstream.h"

namespace mailsender {

namespace {

using platform::Error;
using platform::Result;
using platform::TextStream;

constexpr std::string_view kSettingsFile = "Garnofel.ini";
constexpr std::string_view kEngineSettingsFile = "VARNHOLT.INI";
constexpr std::string_view kHostSettingsFile = "QUILLET.INI";
constexpr std::string_view kDefaultDirectory = "mailout";
constexpr std::string_view kRecipientHeader = "X-QLRcpt-To: ";
// Digits of a queue number that fit in 64 bits with room to count up.
constexpr std::size_t kMaxNumberDigits = 18;

// An absolute path is kept as given; any other path is joined to the base directory.
std::string relative_to(const std::string& base, const std::string& path) {
    return !path.empty() && path.front() == '/' ? path : platform::join_path(base, path);
}

Result<std::string> existing_directory(const std::string& path, const char* what) {
    std::string resolved = platform::resolve(path);
    if (platform::is_directory(resolved)) return resolved;
    return Error{ENOENT, std::string(what) + " " + path + " is not a directory"};
}

// "QL12.MSG" gives 12. A name with no digits before the first dot, no dot, or more than
// kMaxNumberDigits digits gives nothing, so the 64-bit number cannot overflow: at most 18 nines
// fit well below 2^64.
std::optional<std::uint64_t> queue_number(std::string_view name) {
    if (!platform::istarts_with(name, "QL")) return std::nullopt;
    name.remove_prefix(2);
    auto dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > kMaxNumberDigits) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : name.substr(0, dot)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::uint64_t highest_queue_number(const std::string& directory) {
    std::uint64_t highest = 0;
    for (const auto& entry : platform::find_files(directory, "QL*"))
        if (auto n = queue_number(entry.name)) highest = std::max(highest, *n);
    return highest;
}

Result<std::string> place(const std::string& temp, const std::string& directory) {
    // Numbering starts one above the highest existing QL number; an empty directory starts at
    // QL1.MSG.
    std::uint64_t n = highest_queue_number(directory) + 1;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt, ++n) {
        std::string target = platform::join_path(directory, "QL" + std::to_string(n) + ".MSG");
        platform::Status moved = platform::move_noreplace(temp, target);
        if (moved) return target;
        // Only a taken name moves on to the next number; any other move error ends the attempt.
        if (moved.error().code != EEXIST) return moved.error();
    }
    return Error{EEXIST, "no free queue file name in " + directory};
}

// The attachment's base64 lines, encoded while they are written.
bool write_attachment(const std::string& path, TextStream& out, std::string& error) {
    auto in = TextStream::open(path, TextStream::Mode::Read, true);
    if (!in) {
        error = in.error().text;
        return false;
    }
    // The chunk is 1024 base64 lines of kBase64LineBytes bytes each. Every full read therefore
    // encodes to 1024 complete 76-character lines, and no line is split across reads.
    std::string chunk(kAttachmentChunk, '\0');
    std::string lines;
    for (;;) {
        std::size_t got = in->read(std::span<char>(chunk.data(), chunk.size()));
        lines.clear();
        for (std::size_t i = 0; i < got; i += kBase64LineBytes)
            base64_line(std::string_view(chunk).substr(i, std::min(kBase64LineBytes, got - i)), lines);
        if (!out.write(lines)) {
            error = "write failed";
            return false;
        }
        // A short read ends the loop. A file whose size is a multiple of the chunk ends on a read
        // of 0 bytes, which writes nothing.
        if (got < chunk.size()) break;
    }
    if (in->failed()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

Result<std::string> write_queue_file(const Mail& mail, const std::string& recipient,
                                     const std::string& directory, int k) {
    // The pid and the recipient index k keep temporary names apart between concurrent runs and
    // between the recipients of one run.
    const std::string temp = platform::join_path(
        directory, "~GN" + std::to_string(::getpid()) + "-" + std::to_string(k) + ".TMP");
    auto out = TextStream::open(temp, TextStream::Mode::Write, true, false, 0600);
    if (!out) return out.error();
    std::string error;
    bool ok = out->write(std::string(kRecipientHeader) + recipient + "\r\n") &&
              out->write(mail.head);
    if (ok && !mail.attachment_path.empty()) ok = write_attachment(mail.attachment_path, out.value(), error);
    ok = ok && out->write(mail.tail) && out->sync();
    // close runs even after a failed write, because it comes before the && and is not
    // short-circuited. Any failure removes the temporary file.
    ok = out->close() && ok;
    if (!ok) {
        platform::remove_file(temp);
        return Error{EIO, "cannot write " + temp + (error.empty() ? "" : ": " + error)};
    }
    return temp;
}

}  // namespace

Result<std::string> delivery_directory(const std::string& program_dir) {
    const std::string settings = platform::join_path(program_dir, kSettingsFile);
    std::string configured = platform::profile::read(settings, "Delivery", "Directory");
    if (!configured.empty())
        return existing_directory(relative_to(program_dir, configured), "delivery directory");

    const std::string engine_settings = platform::join_path(program_dir, kEngineSettingsFile);
    std::string host_dir = platform::profile::read(engine_settings, "General", "AppPath");
    if (!host_dir.empty()) {
        std::string local_q = platform::profile::read(
            platform::join_path(host_dir, kHostSettingsFile), "Directories", "LocalQ");
        if (!local_q.empty())
            return existing_directory(relative_to(host_dir, local_q), "host queue");
    }

    const std::string fallback = platform::join_path(program_dir, kDefaultDirectory);
    if (!platform::is_directory(fallback))
        if (platform::Status s = platform::make_directory(fallback, 0700); !s && !platform::is_directory(fallback))
            return s.error();
    return platform::resolve(fallback);
}

Result<std::vector<std::string>> deliver(const Mail& mail,
                                         const std::vector<std::string>& recipients,
                                         const std::string& directory) {
    std::vector<std::string> temps;
    auto discard = [&] {
        for (const std::string& t : temps) platform::remove_file(t);
    };
    // Phase one: every file is written before any is placed, so a write failure leaves nothing in
    // the queue.
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        auto temp = write_queue_file(mail, recipients[i], directory, static_cast<int>(i));
        if (!temp) {
            discard();
            return temp.error();
        }
        temps.push_back(std::move(temp.value()));
    }
    std::vector<std::string> delivered;
    for (std::size_t i = 0; i < temps.size(); ++i) {
        auto placed = place(temps[i], directory);
        if (!placed) {
            // The first i temporary files have already been moved into place. Only the rest are
            // erased from the list and removed, and the error reports how many were delivered.
            temps.erase(temps.begin(), temps.begin() + static_cast<std::ptrdiff_t>(i));
            discard();
            return Error{placed.error().code,
                         placed.error().text + " (" + std::to_string(delivered.size()) + " of " +
                             std::to_string(recipients.size()) + " queue files delivered)"};
        }
        delivered.push_back(std::move(placed.value()));
    }
    return delivered;
}

}  // namespace mailsender
