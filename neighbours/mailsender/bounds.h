// Limits of the mail sender, each with what it bounds.
#pragma once

#include <cstddef>

namespace mailsender {

// A body file larger than this is refused: it is read whole before the mail is written.
inline constexpr std::size_t kMaxBodyBytes = 64u * 1024 * 1024;
// Recipients of one mail; each gets its own queue file.
inline constexpr std::size_t kMaxRecipients = 100;
// One address (the longest path an SMTP server must accept).
inline constexpr std::size_t kMaxAddressBytes = 254;
// The subject is cut here so that its header line stays within the 998-character line limit.
inline constexpr std::size_t kMaxSubjectBytes = 900;
// Domain part of our Message-ID; a longer sender domain is replaced, so that the whole ID stays
// below the 99 characters the engine keeps of it.
inline constexpr std::size_t kMaxMessageIdDomain = 40;
// A text line longer than this cannot go as 7bit and is sent quoted-printable.
inline constexpr std::size_t kMaxPlainLine = 998;
// Encoded lines of quoted-printable text.
inline constexpr std::size_t kQpLineLength = 76;
// Attachment bytes per base64 line (76 characters).
inline constexpr std::size_t kBase64LineBytes = 57;
// Attachment bytes read per step while it is encoded.
inline constexpr std::size_t kAttachmentChunk = kBase64LineBytes * 1024;
// Length of one RFC 2047 encoded word in a subject.
inline constexpr std::size_t kEncodedWordLength = 75;
// Queue file names tried before the delivery gives up.
inline constexpr int kMaxNameAttempts = 1000;
// Random boundaries tried when the enclosed message holds our boundary line.
inline constexpr int kMaxBoundaryAttempts = 16;

}  // namespace mailsender
