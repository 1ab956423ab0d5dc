// Where mails go and how they get there.
//
// Delivery directory, from the first of:
//   1. Garnofel.ini [Delivery] Directory in the program directory (a relative value is relative
//      to the program directory); it must exist;
//   2. the host's local queue: VARNHOLT.INI [General] AppPath in the program directory, and
//      [Directories] LocalQ of QUILLET.INI there (relative to AppPath when not absolute); it must
//      exist;
//   3. <program dir>/mailout, created (mode 0700) when missing.
// Queue files: one per recipient, "QL<n>.MSG" with n above every number of a QL* name in the
// directory, written and synced under "~GN<pid>-<k>.TMP" and moved there without replacing.
// Each starts with the envelope line "X-QLRcpt-To: <recipient>" in front of the mail.
#pragma once

#include <string>
#include <vector>

#include "neighbours/mailsender/compose.h"
#include "platform/result.h"

namespace mailsender {

platform::Result<std::string> delivery_directory(const std::string& program_dir);

// Writes one queue file per recipient into `directory`; the paths of the files delivered. Every
// file is complete and synced before the first is moved into place; on a failure before that
// nothing is delivered and no temporary file is left.
platform::Result<std::vector<std::string>> deliver(const Mail& mail,
                                                   const std::vector<std::string>& recipients,
                                                   const std::string& directory);

}  // namespace mailsender
