// Limits, intervals and fixed texts of the downloader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace downloader {

// Longest settings value read (the profile functions' buffer, 1023 characters and a NUL).
inline constexpr std::size_t kIniValueSize = 1024;

// Silence after which the watchdog presses Exit (test hook: VARNHOLT_DOWNLOAD_WATCHDOG_MS).
inline constexpr int kWatchdogMs = 180000;
// Longest wait for a request the program waits on (test hook: VARNHOLT_DOWNLOAD_TIMEOUT_MS).
inline constexpr int kRequestTimeoutMs = 15000;
// Delay of the finisher after the transfer ends (test hook: VARNHOLT_DOWNLOAD_FINISHER_MS).
inline constexpr int kFinisherMs = 10;
// Longest an FTP or HTTP run may take as a whole, whatever the peer keeps sending: far more than
// a real update set needs at the slowest rate below (test hook: VARNHOLT_DOWNLOAD_RUN_LIMIT_MS).
inline constexpr int kRunLimitMs = 6 * 60 * 60 * 1000;
// Slowest rate a transfer may take: a minute per MiB, on top of a grace for its start (test
// hooks: VARNHOLT_DOWNLOAD_MS_PER_MIB, VARNHOLT_DOWNLOAD_TRANSFER_GRACE_MS).
inline constexpr int kMsPerMiB = 60 * 1000;
inline constexpr int kTransferGraceMs = 60 * 1000;

// Highest TCP port number.
inline constexpr int kMaxPort = 65535;

// Width of the asterisk and hyphen rules of the log.
inline constexpr std::size_t kRuleWidth = 70;

// Largest file size kept from a listing; larger numbers are refused as not sizes.
inline constexpr long long kMaxListedSize = (1LL << 53);
// Largest file a real update set holds; an announced size past it fails the run before anything
// is fetched, and a copied source past it is not copied.
inline constexpr long long kMaxFileBytes = 2LL << 30;

// Client area of the window, pixels.
inline constexpr int kClientWidth = 328;
inline constexpr int kClientHeight = 98;

// The maker's notice after the program line of the log header.
inline constexpr std::string_view kMakersNotice = " - Varnholt update service";

// Defaults of the SOCKS logon's user code and password ([FTP] SocksUserName, SocksPassword):
// the anonymous login and its password.
inline constexpr std::string_view kDefaultSocksUserName = "anonymous";
inline constexpr std::string_view kDefaultSocksPassword = "kelpturn";

// Suffix of a file being received; renamed to its own name once complete.
inline constexpr std::string_view kPartialSuffix = ".part";

}  // namespace downloader

namespace downloader {

// Longest file name a listing may name (the file system's own limit).
inline constexpr std::size_t kMaxNameLength = 255;
// Longest name a file can be fetched under: its temporary name (kPartialSuffix added) must fit
// the file system's limit too.
inline constexpr std::size_t kMaxFetchedNameLength = kMaxNameLength - kPartialSuffix.size();

// Bytes read from a listing file at once.
inline constexpr std::size_t kReadBlock = 64 * 1024;

// What a peer can make the downloader hold or write. A listing (filelist.lst, as received) holds
// at most kMaxListingBytes, a text line of it at most kMaxListingLine bytes and at most
// kMaxListingEntries names; past a bound the run fails.
inline constexpr std::size_t kMaxListingLine = 4 * 1024;
inline constexpr std::int64_t kMaxListingBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxListingEntries = 100000;
// Bytes of a text a peer sent (a reply line, a listed name) that one log line quotes.
inline constexpr std::size_t kMaxQuote = 256;
// Skipped listing lines logged one by one; the rest are counted in one line.
inline constexpr std::size_t kMaxSkippedLogged = 20;

}  // namespace downloader
