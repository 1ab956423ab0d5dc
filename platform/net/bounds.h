// Limits of the network layer, each bounding what a peer can make us hold.
#pragma once

#include <QtGlobal>

namespace net::bounds {

// Longest FTP reply line we accept; RFC 959 lines are far shorter.
inline constexpr qsizetype kMaxReplyLine = 8192;
// Most lines of one multi-line FTP reply (a long greeting banner fits easily).
inline constexpr int kMaxReplyLines = 1000;
// Largest NLST listing kept in memory when no local file receives it.
inline constexpr qsizetype kMaxListingBytes = 16 * 1024 * 1024;
// Largest block read from a data connection at once.
inline constexpr qint64 kDataBlock = 64 * 1024;
// Most bytes of a body (HTTP) or a data connection (FTP) held unread: the peer is slowed down
// to the pace at which we write, never buffered without bound.
inline constexpr qint64 kReadBuffer = 1024 * 1024;
// SOCKS 4A and 5 carry names and credentials behind a one-byte length.
inline constexpr int kMaxSocksField = 255;

}  // namespace net::bounds
