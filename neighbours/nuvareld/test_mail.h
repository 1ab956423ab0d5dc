// The EICAR test mail: a multipart mail from the first administrator address to all of them,
// with a short text and the standard antivirus test file as the attachment "eicar.com".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "neighbours/mailsender/compose.h"

namespace nuvareld {

inline constexpr std::string_view kSubject = "Eicar Virus Test Mail";
inline constexpr std::string_view kAttachmentName = "eicar.com";

// The standard 68-byte antivirus test file, assembled at run time so that no file of the tree
// (nor this program's text) holds it whole.
std::string eicar_test_file();

// The administrator addresses of an AdminEMailID value: the comma-separated items, trimmed,
// empty ones left out.
std::vector<std::string> admin_addresses(std::string_view list);

// The whole mail (head only: the attachment is small enough to go inline). It carries no
// own-mail marker: the engine must scan it as it scans mail from outside.
mailsender::Mail test_mail(const std::vector<std::string>& recipients,
                           const mailsender::Stamp& stamp);

}  // namespace nuvareld
