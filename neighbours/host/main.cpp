// quillet-host: stand-in for the host mail server beside which the system runs.
//
//   quillet-host setup <hostdir> [--domain D] [--outbound D] [--version V] [--user NAME]...
//                [--excluded-user NAME]... [--multipop NAME]... [--translate ALIAS=DOMAIN]...
//                [--local-domain D]...
//   quillet-host queue <hostdir> <LocalQ|RemoteQ> --to B [--from A] [--subject S]
//                [--body-file F | --eml F]
//   quillet-host claim <hostdir>
//   quillet-host deliver <hostdir>
//   quillet-host run <hostdir> [--once] [--interval MS]
//
// Files of the host directory:
//   setup    writes QUILLET.INI ([Version] Version, [Directories] LocalQ/RemoteQ/Mailbox with a
//            trailing '/', [Domain] DomainName, [Special] OutBoundDomain, [SMTP]), translat.dat,
//            domains.dat, multipop.dat (archive attribute set), userlist.dat (fixed columns of
//            the version's layout), and creates LocalQ/, RemoteQ/, Mailbox/<user>/ and
//            Mailbox/outbound/. All text ends lines with CR LF. Defaults: domain example.com,
//            version 3.0, one user postmaster.
//   queue    reads QUILLET.INI; writes <queue>/~QL<pid>-<k>.TMP, renamed without replacing to
//            the next free QL<n>.MSG, whose first line is "X-QLRcpt-To: <recipient>". The
//            message is built from --from/--subject/--body-file, or taken whole from --eml.
//   claim    for every QL*.MSG of both queues creates QL<n>.LCK, then renames it to QL<n>.MS_.
//   deliver  deletes Applynow.sem; when PROCNOW.SEM or PROCLOC.SEM exists, deletes it and moves
//            every QL*.MSG of both queues into Mailbox/<local part>/ (Mailbox/outbound/ for other
//            domains) as the next free QL<n>.MSG there. Claimed .MS_ files stay.
//   run      rounds of deliver and claim until HOSTSTOP.SEM appears (it is deleted), or one
//            round with --once. The first round delivers like `deliver`; after it a message is
//            claimed once and delivered only after this run claimed it.
// Prints one line per file it makes or moves ("set up <hostdir>", "queued <file>", "claimed
// <file>", "delivered <file> to <file>", "reloaded <settings file>"); problems go to stderr.
// Starts no program.
//
// Exit codes: 0 done; 1 something failed (a message that could not be claimed or delivered
// stays where it was); 2 bad command line.

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "neighbours/host/bounds.h"
#include "neighbours/host/claim.h"
#include "neighbours/host/deliver.h"
#include "neighbours/host/host_dir.h"
#include "neighbours/host/options.h"
#include "neighbours/host/queue.h"
#include "neighbours/host/run.h"
#include "neighbours/host/setup.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: quillet-host setup <hostdir> [--domain D] [--outbound D] [--version V]\n"
    "                         [--user NAME]... [--excluded-user NAME]... [--multipop NAME]...\n"
    "                         [--translate ALIAS=DOMAIN]... [--local-domain D]...\n"
    "       quillet-host queue <hostdir> <LocalQ|RemoteQ> --to B [--from A] [--subject S]\n"
    "                         [--body-file F | --eml F]\n"
    "       quillet-host claim <hostdir>\n"
    "       quillet-host deliver <hostdir>\n"
    "       quillet-host run <hostdir> [--once] [--interval MS]\n";

int usage(const std::string& problem) {
    std::cerr << "quillet-host: " << problem << "\n" << kUsageText;
    return kUsage;
}

int failed(const platform::Error& error) {
    std::cerr << "quillet-host: " << error.text << "\n";
    return kFailed;
}

// The host directory as an absolute path without a final '/'.
std::string absolute(const std::string& path) {
    std::string out = std::filesystem::absolute(path).lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

int run_setup(const std::vector<std::string>& args, const host::Options& o) {
    const std::string hostdir = absolute(args[0]);
    host::SetupOptions s;
    s.domain = o.value("domain").value_or(s.domain);
    s.outbound = o.value("outbound").value_or(s.outbound);
    s.version = o.value("version").value_or(s.version);
    s.users = o.values("user");
    s.excluded_users = o.values("excluded-user");
    s.multipop_users = o.values("multipop");
    s.local_domains = o.values("local-domain");
    if (s.users.empty() && s.excluded_users.empty() && s.multipop_users.empty())
        s.users.push_back("postmaster");
    for (const std::string& line : o.values("translate")) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) return usage("--translate needs ALIAS=DOMAIN: " + line);
        s.translations.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    if (platform::Status st = host::setup_host(hostdir, s); !st) return failed(st.error());
    std::cout << "set up " << hostdir << "\n";
    return kDone;
}

int run_queue(const std::vector<std::string>& args, const host::Options& o) {
    const std::string hostdir = absolute(args[0]);
    const std::string& queue = args[1];
    if (o.value("body-file") && o.value("eml"))
        return usage("--body-file and --eml exclude each other");
    const host::HostDir host(hostdir);
    auto dir = host.queue_directory(queue);
    if (!dir) return failed(dir.error());
    host::Submission s;
    s.from = o.value("from").value_or("");
    s.to = o.value("to").value_or("");
    s.subject = o.value("subject").value_or("");
    s.body_file = o.value("body-file");
    s.eml_file = o.value("eml");
    auto text = host::queue_file_text(
        s, platform::profile::read(host.settings_file(), "Domain", "DomainName", "localhost"));
    if (!text) return failed(text.error());
    auto queued = host::queue_message(dir.value(), text.value());
    if (!queued) return failed(queued.error());
    std::cout << "queued " << queued.value() << "\n";
    return kDone;
}

int run_claim(const std::vector<std::string>& args, const host::Options&) {
    const host::HostDir host(absolute(args[0]));
    return host::claim_queues(host, std::cout, std::cerr).failures == 0 ? kDone : kFailed;
}

int run_deliver(const std::vector<std::string>& args, const host::Options&) {
    const host::HostDir host(absolute(args[0]));
    return host::deliver_queues(host, std::cout, std::cerr).kept == 0 ? kDone : kFailed;
}

int run_loop(const std::vector<std::string>& args, const host::Options& o) {
    auto interval = host::kDefaultRunInterval;
    if (auto text = o.value("interval")) {
        long ms = -1;
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
        if (ec != std::errc{} || end != text->data() + text->size() || ms < 0 ||
            ms > host::kMaxRunIntervalMs)
            return usage("--interval takes milliseconds, 0 to " +
                         std::to_string(host::kMaxRunIntervalMs));
        interval = std::chrono::milliseconds(ms);
    }
    const host::HostDir host(absolute(args[0]));
    return host::run_rounds(host, o.flag("once"), interval, std::cout, std::cerr) ? kDone : kFailed;
}

struct Command {
    std::string_view name;
    std::size_t arguments;                 // positional arguments, the host directory first
    std::vector<std::string_view> valued;  // options with a value
    std::vector<std::string_view> flags;   // options without one
    int (*run)(const std::vector<std::string>& arguments, const host::Options& options);
};

const Command kCommands[] = {
    {"setup",
     1,
     {"domain", "outbound", "version", "user", "excluded-user", "multipop", "translate",
      "local-domain"},
     {},
     run_setup},
    {"queue", 2, {"from", "to", "subject", "body-file", "eml"}, {}, run_queue},
    {"claim", 1, {}, {}, run_claim},
    {"deliver", 1, {}, {}, run_deliver},
    {"run", 1, {"interval"}, {"once"}, run_loop},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("no command");
    const std::string_view name = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command& command : kCommands) {
        if (command.name != name) continue;
        auto options = host::Options::parse(args, command.valued, command.flags);
        if (!options) return usage(options.error().text);
        if (options->positional().size() != command.arguments)
            return usage("wrong number of arguments for " + std::string(name));
        return command.run(options->positional(), options.value());
    }
    return usage("unknown command " + std::string(name));
}
