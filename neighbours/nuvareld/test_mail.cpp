/*
 * Builds the test mail for the administrators. admin_addresses splits a comma list into trimmed,
 * non-empty addresses. test_mail writes a complete multipart/mixed mail into Mail::head: an
 * explanatory us-ascii text part and the test file as a base64 attachment. The fixed boundary is
 * recorded in Mail::boundary. The first recipient is also the From address, and Date and
 * Message-ID come from the stamp the caller supplies.
 */
#include "neighbours/nuvareld/test_mail.h"

#include "neighbours/mailsender/encoding.h"

namespace nuvareld {

namespace {

constexpr std::string_view kBoundary = "NuvareldBoundary0";
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kText =
    "This mail was sent by the administration console's \"Send Eicar Virus Test Mail\".\r\n"
    "Its attachment is the standard antivirus test file: it is harmless, and every scanner\r\n"
    "reports it as infected. When scanning works, this attachment has been removed and a\r\n"
    "virus warning has been sent.\r\n";

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(kBlanks) - first + 1));
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // Joins with ", " between items; an empty list gives an empty string.
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

}  // namespace

// Returns the standard antivirus test file as text, assembled from three pieces.
std::string eicar_test_file() {
    std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
    s += "EICAR-STANDARD-";
    s += "ANTIVIRUS-TEST-FILE!$H+H*";
    return s;
}

std::vector<std::string> admin_addresses(std::string_view list) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (std::string item = trimmed(list.substr(start, comma - start)); !item.empty())
            out.push_back(std::move(item));
        // After the last item, comma is the list size, so start goes one past it and the loop
        // ends.
        start = comma + 1;
    }
    return out;
}

mailsender::Mail test_mail(const std::vector<std::string>& recipients,
                           const mailsender::Stamp& stamp) {
    const std::string open = "--" + std::string(kBoundary) + "\r\n";
    std::string h;
    // front() needs at least one recipient; callers must not pass an empty list.
    h += "From: " + recipients.front() + "\r\n";
    h += "To: " + joined(recipients) + "\r\n";
    h += "Subject: " + std::string(kSubject) + "\r\n";
    h += "Date: " + stamp.date + "\r\n";
    h += "Message-ID: " + stamp.message_id + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "Content-Type: multipart/mixed; boundary=\"" + std::string(kBoundary) + "\"\r\n\r\n";
    h += "This is a multi-part message in MIME format.\r\n\r\n";
    h += open + "Content-Type: text/plain; charset=us-ascii\r\n";
    h += "Content-Transfer-Encoding: 7bit\r\n\r\n" + std::string(kText);
    h += open + "Content-Type: application/octet-stream; name=\"" + std::string(kAttachmentName) +
         "\"\r\n";
    h += "Content-Transfer-Encoding: base64\r\n";
    h += "Content-Disposition: attachment; filename=\"" + std::string(kAttachmentName) +
         "\"\r\n\r\n";
    // base64_line appends the encoded file and a CR LF directly to the mail text.
    mailsender::base64_line(eicar_test_file(), h);
    // The closing boundary line ends the multipart body.
    h += "--" + std::string(kBoundary) + "--\r\n";
    mailsender::Mail mail;
    mail.head = std::move(h);
    mail.boundary = std::string(kBoundary);
    return mail;
}

}  // namespace nuvareld
