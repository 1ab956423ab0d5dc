// Every limit of the scanning engine in one place. Where a stored file, the settings schema or a
// peer relies on a cut, the cut is kept; no buffer that outside input can overflow is implied.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace engine::bounds {

// Characters of one message line handed back by the line reader; longer lines come in pieces.
inline constexpr std::size_t kMessageLine = 990;
// Characters of one template, list or disclaimer line read for HTML output.
inline constexpr std::size_t kHtmlLine = 1000;
// Characters of one formatted report-log text; values are cut to fit, the format never is.
inline constexpr std::size_t kReportText = 399;
// Characters of a queue directory item of InputMailDirectory; longer items are refused.
inline constexpr std::size_t kQueueItem = 199;
// Characters of the envelope recipient and of the sender address.
inline constexpr std::size_t kAddress = 199;
// Characters of the host domain, the outbound domain and a Message-ID.
inline constexpr std::size_t kDomain = 99;
// Buffer size of a settings read through read_general_key (values hold one character less).
inline constexpr std::size_t kKeyBuffer = 2000;
// Buffer size of the host's [version] Version read.
inline constexpr std::size_t kHostVersionBuffer = 200;
// Buffer size of the host's [domain] DomainName and [special] OutBoundDomain reads.
inline constexpr std::size_t kHostDomainBuffer = kDomain + 1;
// Buffer size of [Config] LogFilePath.
inline constexpr std::size_t kLogFilePathBuffer = 200;
// Bytes of the registry's ProxyServer value that the first-run import reads.
inline constexpr std::size_t kProxyServerBuffer = 200;
// Bytes of the registry's ProxyEnable value that the first-run import reads.
inline constexpr std::size_t kProxyEnableBytes = 8;
// Characters of [General] Version of VERINFO.INI shown in the banner.
inline constexpr std::size_t kVersionLength = 5;
// Characters of a path the original engine's path buffers held; kept for callers that must
// bound a name they build from mail, never used to cut a path of our own.
inline constexpr std::size_t kPath = 324;

// Bytes of the buffer through which copy_stream_bytes copies.
inline constexpr std::size_t kCopyBuffer = 10240;
// alloc_largest: first try, step down and smallest step of the file-copy buffer, in bytes.
inline constexpr std::size_t kAllocLargestFirst = 25000;
inline constexpr std::size_t kAllocLargestStep = 1000;
inline constexpr std::size_t kAllocLargestLast = 1000;

// Work-file names: each of the two drawn numbers lies in 0..kRandomMax; the decimal text of the
// two is cut to kRandomDigits digits.
inline constexpr int kRandomMax = 32767;
inline constexpr std::size_t kRandomDigits = 8;
// Draws of a work-file name before a run of clashes counts as a failure.
inline constexpr int kRandomNameAttempts = 1000;

// Mailbox-mode prompt: how long the engine waits for a key, and how often it polls.
inline constexpr std::chrono::milliseconds kKeyWait{10000};
inline constexpr std::chrono::milliseconds kKeyPoll{10};

// Bytes in one kilobyte of [General] MaxReportSize.
inline constexpr std::uint64_t kKilobyte = 1024;

// Mode of the engine's work directory when it creates it: private to the engine's user.
inline constexpr unsigned kWorkDirMode = 0700;
// Mode of the work files it reserves.
inline constexpr unsigned kWorkFileMode = 0600;

// Header pass and header parsers.
// A subject of this many characters or more is logged and kept cut to kSubjectKept plus "...".
inline constexpr std::size_t kSubjectCutAt = 350;
inline constexpr std::size_t kSubjectKept = 346;
// Characters of a Message-ID value that is taken; a longer one is not taken at all.
inline constexpr std::size_t kMessageId = 99;
// Leading characters of a subject searched for the "nozip" command.
inline constexpr std::size_t kNozipSpan = 20;
// Entries of the boundary table: one per multipart depth 0..49.
inline constexpr std::size_t kBoundaryTable = 50;
// Characters of an attachment's display name kept from a name given in mail.
inline constexpr std::size_t kAttachmentName = 199;
// Characters of section names of the host's domains.dat that are read (names that no longer fit
// are left out whole, never cut into another domain).
inline constexpr std::size_t kDomainsDatNames = 2000;
// Characters of a header field (a message header's or a part header's) that are held and
// unfolded: a longer field is parsed by its first characters, and the rest of it is copied.
inline constexpr std::size_t kHeaderField = 1024 * 1024;
// Characters of one line of the host's translat.dat.
inline constexpr std::size_t kTranslatLine = 1000;

// Body split.
// Deepest index of the boundary table: a multipart nested deeper replaces the deepest entry.
inline constexpr int kDeepestBoundary = static_cast<int>(kBoundaryTable) - 1;
// Characters of the line after a part's Content-type line that is searched for its "name=".
inline constexpr std::size_t kNameLookahead = 500;
// Characters of a uuencoded attachment's name kept as its "begin" line gave it.
inline constexpr std::size_t kUuencodeName = 299;

}  // namespace engine::bounds
