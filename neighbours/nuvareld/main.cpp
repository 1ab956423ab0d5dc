// Nuvareld.exe: the EICAR test-mail sender the administration console starts ("Send Eicar Virus
// Test Mail"). It puts one test mail for the administrators into the host's queue, so that the
// next engine pass shows a real catch.
//
//   Nuvareld.exe            (no arguments)
//
// Reads:   VARNHOLT.INI [General] AdminEMailID of its own directory (the recipients; the first is
//          also the sender), and the mail sender's delivery settings (Garnofel.ini, else the
//          host's local queue from AppPath and QUILLET.INI, else mailout/).
// Writes:  one queue file QL<n>.MSG per administrator into that directory, as the mail sender
//          Garnofel.exe writes them, but without the own-mail marker: a marked mail is one of
//          the system's own and the engine would not scan it.
// Starts:  nothing.
// Exit:    0 delivered; 1 no administrator address, or one that is refused; 3 not delivered.
//          Every failure prints one line on standard error.
#include <cstdio>
#include <string>

#include "neighbours/mailsender/arguments.h"
#include "neighbours/mailsender/bounds.h"
#include "neighbours/mailsender/delivery.h"
#include "neighbours/nuvareld/test_mail.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace {

constexpr int kDelivered = 0;
constexpr int kNoRecipients = 1;
constexpr int kNotDelivered = 3;
constexpr const char* kName = "Nuvareld.exe";

int fail(int code, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kName, text.c_str());
    return code;
}

}  // namespace

int main() {
    const std::string program_dir = platform::executable_directory();
    const std::string list =
        platform::profile::read(platform::join_path(program_dir, "VARNHOLT.INI"), "General",
                                "AdminEMailID", {}, platform::profile::kWhole);
    const std::vector<std::string> recipients = nuvareld::admin_addresses(list);
    if (recipients.empty())
        return fail(kNoRecipients,
                    "no administrator address in VARNHOLT.INI [General] AdminEMailID");
    if (recipients.size() > mailsender::kMaxRecipients)
        return fail(kNoRecipients, "more than " + std::to_string(mailsender::kMaxRecipients) +
                                       " administrator addresses");
    for (const std::string& address : recipients)
        if (const auto problem = mailsender::address_problem(address))
            return fail(kNoRecipients,
                        "administrator address \"" + address + "\" refused: " + *problem);

    auto directory = mailsender::delivery_directory(program_dir);
    if (!directory) return fail(kNotDelivered, directory.error().text);
    const mailsender::Mail mail =
        nuvareld::test_mail(recipients, mailsender::make_stamp(recipients.front()));
    auto delivered = mailsender::deliver(mail, recipients, directory.value());
    if (!delivered) return fail(kNotDelivered, delivered.error().text);
    for (const std::string& path : delivered.value())
        std::printf("%s: test mail queued as %s\n", kName, path.c_str());
    return kDelivered;
}
