// The built download.exe against update servers that lie (downloader/tests/hostile_peers.py:
// Python http.server and pyftpdlib subclasses, started on 127.0.0.1 by the test) and against
// links planted in Tempdir. Whatever the peer or the local user does, nothing outside Tempdir
// changes, no download.sem appears, Download.log says why in one bounded line, and filelist.lst
// and Download.log stay within their bounds.
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>

#include "downloader/bounds.h"
#include "downloader/tests/program_dir.h"
#include "platform/net/tests/real_servers.h"

namespace downloader::testing {
namespace {

namespace fs = std::filesystem;
using net::testing::RealServer;

// A log line quotes at most kMaxQuote bytes of a peer's text, each at most 4 bytes as \xNN,
// beside a path and a few words of its own.
constexpr std::size_t kLogLineBound = 4 * kMaxQuote + 512;
// The lines of one failed run: the header, a few progress lines, the skipped-line summary.
constexpr std::uintmax_t kLogBound = 64 * 1024;

constexpr std::size_t kB = 3000;  // the size of b.dat that the listing and SIZE announce

enum class Kind { Http, Ftp };

const char* kind_name(Kind kind) { return kind == Kind::Http ? "http" : "ftp"; }

// One of the lying servers of hostile_peers.py, with the FTP root it serves.
struct Peer {
    QTemporaryDir root;
    std::unique_ptr<RealServer> server;

    platform::Status start(Kind kind, const char* mode) {
        const quint16 port = net::testing::free_port();
        QStringList args{HOSTILE_PEERS_SCRIPT, kind_name(kind), mode, QString::number(port)};
        if (kind == Kind::Ftp) args << root.path();
        auto started = RealServer::start("/usr/bin/python3", args, port, "python3-pyftpdlib");
        if (!started) return started.error();
        server = std::move(started.value());
        return {};
    }
};

void use_peer(ProgramDir& p, Kind kind, quint16 port) {
    const std::string base = "127.0.0.1:" + std::to_string(port);
    if (kind == Kind::Http)
        p.use_http("http://" + base + "/update", "http://" + base + "/files");
    else
        p.use_ftp(port, "updater", "ftp-secret");
}

// A run against one lying peer, beside a victim directory outside the program directory that
// holds a file of its own.
struct PeerRun {
    Peer peer;
    QTemporaryDir victim_dir;
    std::string victim = victim_dir.path().toStdString();
    ProgramDir program;

    platform::Status start(Kind kind, const char* mode) {
        if (platform::Status up = peer.start(kind, mode); !up) return up;
        write_file(victim + "/target.dat", "the victim's own file\n");
        use_peer(program, kind, peer.server->port());
        return {};
    }
};

// Every entry below `root` (links not followed) with what it holds or where it points, but for
// the names in `skip` (relative to root).
std::map<std::string, std::string> tree(const std::string& root, const std::set<std::string>& skip) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (skip.count(rel)) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[rel] = read_file(it->path().string());
        else
            out[rel] = "<dir>";
    }
    return out;
}

// What a run may change in its program directory besides Tempdir.
const std::set<std::string> kRunFiles = {"Temp", "log/Download.log", "filelist.lst",
                                         "VARNHOLT.INI", "download.lck", "boxes.txt"};

struct HostileCase {
    const char* name;
    Kind kind;
    const char* mode;  // of hostile_peers.py
    // Plants what the local user would, with `victim` outside the program directory.
    std::function<void(ProgramDir&, const std::string& victim)> plant;
    std::string why;                        // part of the one "Error Occured: " line
    std::optional<std::size_t> b_left;      // what Temp/b.dat holds after the run, if anything
};

void plant_link(const std::string& at, const std::string& victim) {
    fs::create_symlink(victim + "/target.dat", at);
}

TEST(HostilePeers, NeverAPartialSetNeverAWriteOutsideNeverAnUnboundedLog) {
    const std::string planted = "is a link or not a regular file of ours; not followed";
    const std::string listing_bytes = "more than " + std::to_string(kMaxListingBytes) + " bytes";
    const HostileCase cases[] = {
        {"http: planted link under a listed name", Kind::Http, "sound",
         [](ProgramDir& p, const std::string& v) { plant_link(p.temp() + "/b.dat", v); }, planted,
         std::nullopt},
        {"http: planted link under its partial name", Kind::Http, "sound",
         [](ProgramDir& p, const std::string& v) { plant_link(p.temp() + "/b.dat.part", v); },
         planted, std::nullopt},
        {"ftp: planted link under a listed name", Kind::Ftp, "sound",
         [](ProgramDir& p, const std::string& v) { plant_link(p.temp() + "/b.dat", v); }, planted,
         std::nullopt},
        {"ftp: planted link under its partial name", Kind::Ftp, "sound",
         [](ProgramDir& p, const std::string& v) { plant_link(p.temp() + "/b.dat.part", v); },
         planted, std::nullopt},
        {"http: a directory under a listed name", Kind::Http, "sound",
         [](ProgramDir& p, const std::string&) { fs::create_directory(p.temp() + "/b.dat"); },
         planted, std::nullopt},
        {"http: short file", Kind::Http, "short", nullptr, "b.dat: received 1500 of 3000 bytes",
         std::nullopt},
        {"ftp: short file", Kind::Ftp, "short", nullptr, "b.dat: received 1500 of 3000 bytes",
         std::nullopt},
        {"http: long file", Kind::Http, "long", nullptr, "b.dat: more than 3000 bytes",
         std::nullopt},
        {"ftp: long file", Kind::Ftp, "long", nullptr, "more data than the 3000 bytes allowed",
         std::nullopt},
        {"http: broken gzip", Kind::Http, "broken-gzip", nullptr, "content coding gzip; not decoded",
         std::nullopt},
        {"http: gzip bomb", Kind::Http, "gzip-bomb", nullptr, "content coding gzip; not decoded",
         std::nullopt},
        {"http: endless listing line", Kind::Http, "endless-line", nullptr,
         "Listing refused: " + listing_bytes, std::nullopt},
        {"ftp: endless listing line", Kind::Ftp, "endless-line", nullptr,
         "more data than the " + std::to_string(kMaxListingBytes) + " bytes allowed",
         std::nullopt},
        {"http: listing line past its bound", Kind::Http, "long-line", nullptr,
         "Listing refused: a line longer than 4096 bytes", std::nullopt},
        {"ftp: listing line past its bound", Kind::Ftp, "long-line", nullptr,
         "Listing refused: a line longer than 4096 bytes", std::nullopt},
        {"http: huge listing", Kind::Http, "huge-listing", nullptr,
         "Listing refused: more than 100000 names", std::nullopt},
        {"ftp: huge listing", Kind::Ftp, "huge-listing", nullptr,
         "Listing refused: more than 100000 names", std::nullopt},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        PeerRun run;
        const platform::Status up = run.start(c.kind, c.mode);
        ASSERT_TRUE(up) << up.error().text;
        ProgramDir& p = run.program;
        const std::string& victim = run.victim;
        if (c.plant) c.plant(p, victim);
        const auto program_before = tree(p.dir(), kRunFiles);
        const auto victim_before = tree(victim, {});

        const RunResult r = p.run();
        ASSERT_TRUE(r.finished) << r.output << p.log_text();

        EXPECT_EQ(tree(p.dir(), kRunFiles), program_before);
        EXPECT_EQ(tree(victim, {}), victim_before);
        EXPECT_FALSE(file_exists(p.path("download.sem")));
        EXPECT_FALSE(p.get("Config", "Lastupdate"));

        const auto log = p.log_lines();
        const auto errors = starting_with(log, "Error Occured: ");
        ASSERT_EQ(errors.size(), 1u) << p.log_text().substr(0, 4000);
        EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
        for (const std::string& line : log) EXPECT_LE(line.size(), kLogLineBound) << line.substr(0, 200);
        EXPECT_LE(fs::file_size(p.logs() + "/Download.log"), kLogBound);
        if (file_exists(p.path("filelist.lst"))) {
            EXPECT_LE(fs::file_size(p.path("filelist.lst")),
                      static_cast<std::uintmax_t>(kMaxListingBytes));
        }

        const std::string b = p.temp() + "/b.dat";
        if (!c.plant) {
            if (c.b_left) {
                EXPECT_EQ(fs::file_size(b), *c.b_left);
            } else {
                EXPECT_FALSE(file_exists(b));
            }
        }
        EXPECT_FALSE(file_exists(p.temp() + "/a.dat.part"));
        if (HasFailure()) ADD_FAILURE() << run.peer.server->output().toStdString().substr(0, 2000);
    }
}

}  // namespace
}  // namespace downloader::testing

namespace downloader::testing {
namespace {

// Most memory a peer may make a run take beyond an idle run's (the program, Qt and the
// sanitizers' own; scripts/bench-download.sh measures the release build whole).
constexpr long kMemoryBoundKib = 64 * 1024;

// The peak of a run that ends at once: its HTTP host refuses the connection.
long idle_peak_kib() {
    ProgramDir p;
    p.use_http("http://127.0.0.1:1/update", "http://127.0.0.1:1/files");
    return p.run().peak_kib;
}

// What a row leaves: whether download.sem stands after the run, and what the one
// "Error Occured: " line says (nothing: the run succeeds and logs none).
struct SetCase {
    const char* name;
    Kind kind;
    const char* mode;
    std::function<void(ProgramDir&, const std::string& victim)> plant;
    std::map<QString, QString> env;  // bounds shortened for the row
    bool announced;
    std::string why;
    std::function<void(ProgramDir&)> check;
    std::chrono::milliseconds limit = kRunLimit;  // the run ends by itself within it
};

void plant_announcement(ProgramDir& p, const std::string&) { write_file(p.path("download.sem"), ""); }

void plant_hard_link(ProgramDir& p, const std::string& victim) {
    fs::create_hard_link(victim + "/target.dat", p.temp() + "/b.dat");
}

void plant_leftovers(ProgramDir& p, const std::string&) {
    write_file(p.temp() + "/stale.dat", "left by an earlier run");
    write_file(p.temp() + "/b.dat.part", "half");
    plant_announcement(p, "");
}

void expect_whole_set(ProgramDir& p) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(p.temp())) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"a.dat", "b.dat"}));
    EXPECT_EQ(fs::file_size(p.temp() + "/b.dat"), kB);
}

// What Temp holds after the run: each name with its bytes.
std::function<void(ProgramDir&)> temp_holds(std::map<std::string, std::string> expected) {
    return [expected](ProgramDir& p) {
        std::map<std::string, std::string> held;
        for (const auto& e : fs::directory_iterator(p.temp()))
            held[e.path().filename()] = read_file(e.path().string());
        EXPECT_EQ(held, expected);
    };
}

// The set a.dat and b.dat in Temp, and `line` in the log.
std::function<void(ProgramDir&)> whole_set_logging(std::vector<std::string> lines,
                                                   std::map<std::string, std::string> beside = {}) {
    return [lines, beside](ProgramDir& p) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(p.temp())) names.insert(e.path().filename());
        std::set<std::string> expected = {"a.dat", "b.dat"};
        for (const auto& [name, bytes] : beside) {
            expected.insert(name);
            EXPECT_EQ(read_file(p.temp() + "/" + name), bytes);
        }
        EXPECT_EQ(names, expected);
        EXPECT_EQ(fs::file_size(p.temp() + "/b.dat"), kB);
        for (const std::string& line : lines)
            EXPECT_TRUE(contains_line(p.log_lines(), line)) << line << "\n" << p.log_text();
    };
}

// Passive FTP (logon type 3).
void plant_passive(ProgramDir& p, const std::string&) {
    p.set("Config", "Connectviaproxy", "1");
    p.set("FTP", "ProxyLogonType", "3");
    p.set("FTP", "FTPProxyserver", "127.0.0.1");
    p.set("FTP", "FTPProxyport", "1");
    p.set("FTP", "FTPProxyUserName", "proxy-user");
}

// A run that resumes (the fetched and the interrupted version agree) over a partial file that
// is not the listed file's own beginning.
void plant_resume_over(ProgramDir& p, const std::string&) {
    p.set("Config", "Currentver", kFetchedVersion);
    write_file(p.temp() + "/a.dat.part", "wrong");
}

// Bounds a test can wait for: the transfer's grace, or the whole run, a few seconds.
const std::map<QString, QString> kShortTransfer = {{"VARNHOLT_DOWNLOAD_TRANSFER_GRACE_MS", "3000"},
                                                   {"VARNHOLT_DOWNLOAD_MS_PER_MIB", "1000"}};
const std::map<QString, QString> kShortRun = {{"VARNHOLT_DOWNLOAD_RUN_LIMIT_MS", "5000"}};
const std::map<QString, QString> kShortClientTimeout = {{"VARNHOLT_DOWNLOAD_TIMEOUT_MS", "3000"}};
// The memory a run holds: the sanitizer's quarantine, which keeps every freed block for a while,
// is left out (a build without the sanitizers ignores this).
const std::map<QString, QString> kHeldMemory = {{"ASAN_OPTIONS", "quarantine_size_mb=0"}};

TEST(HostilePeers, OnlyAWholeListedSetIsAnnouncedAndEveryRunEndsInItsBound) {
    const std::string bound = std::to_string(kMaxFileBytes);
    const long idle_kib = idle_peak_kib();
    ASSERT_GT(idle_kib, 0);
    const SetCase cases[] = {
        // A partial set is never announced.
        {"http: an old announcement and a short file", Kind::Http, "short", plant_announcement,
         {}, false, "b.dat: received 1500 of 3000 bytes", nullptr},
        {"ftp: an old announcement and a short file; the old file stays", Kind::Ftp, "short",
         [](ProgramDir& p, const std::string&) {
             plant_announcement(p, "");
             write_file(p.temp() + "/b.dat", "the old b.dat");
         },
         {}, false, "b.dat: received 1500 of 3000 bytes",
         [](ProgramDir& p) {
             EXPECT_EQ(read_file(p.temp() + "/b.dat"), "the old b.dat");
             EXPECT_EQ(fs::file_size(p.temp() + "/b.dat.part"), kB / 2);
         }},
        {"http: leftovers of an earlier run are not in the set", Kind::Http, "sound",
         plant_leftovers, {}, true, "", expect_whole_set},
        {"ftp: leftovers of an earlier run are not in the set", Kind::Ftp, "sound",
         plant_leftovers, {}, true, "", expect_whole_set},
        {"ftp: RETR answered 550", Kind::Ftp, "retr-550", plant_announcement, {}, false,
         "Not downloaded file -b.dat: 550", nullptr},
        {"ftp: SIZE answered 550", Kind::Ftp, "missing", nullptr, {}, false,
         "Not downloaded file -b.dat: no size: 550", nullptr},
        {"http: a listed file not served", Kind::Http, "missing", plant_announcement, {}, false,
         "HTTP status 404", nullptr},
        {"ftp: a UTF-8 name asked for in its own bytes", Kind::Ftp, "own-bytes", nullptr, {}, true,
         "", [](ProgramDir& p) { EXPECT_EQ(fs::file_size(p.temp() + "/b\xc3\xa9.dat"), kB); }},
        {"http: a Latin-1 name asked for in its own bytes", Kind::Http, "own-bytes", nullptr, {},
         true, "",
         [](ProgramDir& p) {
             EXPECT_EQ(fs::file_size(p.temp() + "/b\xe9.dat"), kB);
             // A name that is no UTF-8 is beyond QTemporaryDir's clean-up.
             fs::remove(p.temp() + "/b\xe9.dat");
         }},
        {"http: two names that differ only in case", Kind::Http, "case-twins", nullptr, {}, false,
         "a.dat and A.DAT differ only in case", nullptr},
        {"ftp: a hard link under a listed name is replaced, not written through", Kind::Ftp,
         "sound", plant_hard_link, {}, true, "", expect_whole_set},
        {"http: a hard link under a listed name is replaced, not written through", Kind::Http,
         "sound", plant_hard_link, {}, true, "", expect_whole_set},
        {"http: a size past the bound", Kind::Http, "huge-size", nullptr, {}, false,
         "b.dat announces 4611686018427387904 bytes, more than " + bound, nullptr},
        {"ftp: a SIZE past the bound", Kind::Ftp, "huge-size", nullptr, {}, false,
         "announced 9007199254740992 bytes, more than " + bound, nullptr},
        {"http: a CR LF listing", Kind::Http, "crlf", nullptr, {}, true, "", expect_whole_set},
        {"ftp: a LF listing", Kind::Ftp, "lf", nullptr, {}, true, "", expect_whole_set},
        {"http: a listing that names no file", Kind::Http, "empty", nullptr, {}, false,
         "Listing names no file", nullptr},
        {"ftp: a listing that names no file", Kind::Ftp, "empty", nullptr, {}, false,
         "Listing names no file", nullptr},
        // Every run ends in its bound, though the peer never falls silent.
        {"ftp: a 150 reply every half second", Kind::Ftp, "keepalive", plant_announcement,
         kShortTransfer, false, "b.dat: not received within", nullptr},
        {"http: a byte every two seconds", Kind::Http, "trickle", plant_announcement,
         kShortTransfer, false, "b.dat: not received within", nullptr},
        {"http: the whole run's bound", Kind::Http, "trickle", nullptr, kShortRun, false,
         "the run did not end within 5000 ms", nullptr},
        {"http: silence after the headers meets the client's own timeout", Kind::Http, "stall",
         nullptr, kShortClientTimeout, false, "request timed out", nullptr},
        // A temporary name is never a listed one.
        {"http: a listed name that is another's temporary name", Kind::Http, "part-twin",
         nullptr, {}, false, "Listing refused: a.dat.part is the name a.dat is received under",
         temp_holds({})},
        {"ftp: a listed name that is another's temporary name", Kind::Ftp, "part-twin",
         nullptr, {}, false, "Listing refused: a.dat.part is the name a.dat is received under",
         temp_holds({})},
        {"ftp passive: a listed name that is another's temporary name", Kind::Ftp, "part-twin",
         plant_passive, {}, false, "Listing refused: a.dat.part is the name a.dat is received under",
         temp_holds({})},
        {"http: the temporary name listed in another case", Kind::Http, "part-twin-case", nullptr,
         {}, false, "Listing refused: A.DAT.PART is the name a.dat is received under",
         temp_holds({})},
        {"ftp: a resumed run sends no REST from the listed twin's bytes", Kind::Ftp,
         "part-twin-case", plant_resume_over, {}, false,
         "Listing refused: A.DAT.PART is the name a.dat is received under",
         temp_holds({{"a.dat.part", "wrong"}})},
        // Names refused at the listing, never fetched under another name.
        {"http: a name too long for its temporary name", Kind::Http, "long-name", nullptr, {},
         false, "Listing refused: a name of 253 bytes, longer than the 250 a file is received under: nnn",
         temp_holds({})},
        {"ftp: a name too long for its temporary name", Kind::Ftp, "long-name", nullptr, {}, false,
         "Listing refused: a name of 253 bytes, longer than the 250 a file is received under: nnn",
         temp_holds({})},
        {"http: an escape at a name's start", Kind::Http, "ctl-name", nullptr, {}, true, "",
         whole_set_logging({"Skipped listed name \"\\x1B[2Jclear.dat 5\": not a plain file name"})},
        {"ftp: an escape at a name's start", Kind::Ftp, "ctl-name", nullptr, {}, true, "",
         whole_set_logging({"Skipped listed name \"\\x1B[2Jclear.dat\": not a plain file name"})},
        {"http: an HTML page that opens <html lang=...>", Kind::Http, "html-lang",
         nullptr, {}, false, "Listing refused: an HTML page, not a listing",
         temp_holds({})},
        // What the install will not take is said.
        {"http: a dot-file and an empty file", Kind::Http, "dot-and-empty", nullptr, {}, true, "",
         whole_set_logging({"Listed file -.hidden.dat is not installed: the install skips names "
                            "that begin with '.'",
                            "Listed file -empty.dat is not installed: an empty file, which no run "
                            "fetches"},
                           {{".hidden.dat", "dot"}})},
        {"ftp: a dot-file and an empty file", Kind::Ftp, "dot-and-empty", nullptr, {}, true, "",
         whole_set_logging({"Listed file -.hidden.dat is not installed: the install skips names "
                            "that begin with '.'",
                            "Listed file -empty.dat is not installed: an empty file, which no run "
                            "fetches"},
                           {{".hidden.dat", "dot"}})},
        // The largest listing the bounds admit (100,000 names of 161 bytes) is held within the
        // memory bound; no file of it is served (the error page is longer than a listed file).
        {"http: the largest listing the bounds admit", Kind::Http, "worst-listing", nullptr,
         kHeldMemory, false, ".dat: more than 1 bytes", temp_holds({})},
        {"ftp: the largest listing the bounds admit", Kind::Ftp, "worst-listing", nullptr,
         kHeldMemory, false, ": no size: 550", temp_holds({})},
        // An active data connection reset at once, then 226: the file fails without a wait for
        // the request timeout, whether the reset came before the connection was taken ("none
        // came") or after ("received 0 of 18 bytes").
        {"ftp: a reset data connection followed by 226", Kind::Ftp, "data-reset",
         plant_announcement, {}, false, "Not downloaded file -a.dat: ",
         [](ProgramDir& p) {
             // Nothing was received: at most the empty partial file of a.dat, to resume from.
             if (file_exists(p.temp() + "/a.dat.part"))
                 temp_holds({{"a.dat.part", ""}})(p);
             else
                 temp_holds({})(p);
         },
         std::chrono::milliseconds(15000)},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        PeerRun run;
        const platform::Status up = run.start(c.kind, c.mode);
        ASSERT_TRUE(up) << up.error().text;
        ProgramDir& p = run.program;
        const std::string& victim = run.victim;
        for (const auto& [name, value] : c.env) p.set_env(name, value);
        if (c.plant) c.plant(p, victim);
        const auto victim_before = tree(victim, {});

        const RunResult r = p.run({}, c.limit);
        ASSERT_TRUE(r.finished) << r.output << p.log_text();

        EXPECT_EQ(tree(victim, {}), victim_before);
        EXPECT_EQ(file_exists(p.path("download.sem")), c.announced) << p.log_text();
        EXPECT_EQ(p.get("Config", "Lastupdate").has_value(), c.announced);
        const auto errors = starting_with(p.log_lines(), "Error Occured: ");
        if (c.why.empty()) {
            EXPECT_TRUE(errors.empty()) << p.log_text();
        } else {
            ASSERT_EQ(errors.size(), 1u) << p.log_text().substr(0, 4000);
            EXPECT_NE(errors[0].find(c.why), std::string::npos)
                << "expected: " << c.why << "\nactual: " << errors[0];
        }
        EXPECT_LT(r.peak_kib - idle_kib, kMemoryBoundKib) << "idle: " << idle_kib;
        if (c.check) c.check(p);
        if (HasFailure()) ADD_FAILURE() << run.peer.server->output().toStdString().substr(0, 2000);
    }
}

}  // namespace
}  // namespace downloader::testing

namespace downloader::testing {
namespace {

// A copy run or the log against what a local user plants: the share's links, FIFOs and an old
// announcement, and Download.log as a link or a FIFO.
struct LocalCase {
    const char* name;
    std::function<void(ProgramDir&, const std::string& share, const std::string& victim)> plant;
    bool announced;
    std::string box;  // the start of the one box shown, or nothing
};

TEST(HostilePeers, NothingLocalIsReadOrWrittenThroughALink) {
    const long idle_kib = idle_peak_kib();
    ASSERT_GT(idle_kib, 0);
    const LocalCase cases[] = {
        {"copy: the whole set, an old leftover removed",
         [](ProgramDir& p, const std::string&, const std::string&) {
             write_file(p.temp() + "/stale.dat", "left by an earlier run");
         },
         true, ""},
        {"copy: a link in the share to a file outside",
         [](ProgramDir& p, const std::string& share, const std::string& victim) {
             plant_announcement(p, "");
             fs::create_symlink(victim + "/target.dat", share + "/shadow.dat");
         },
         false, "Cannot copy "},
        {"copy: a FIFO in the share under a name Tempdir holds",
         [](ProgramDir& p, const std::string& share, const std::string&) {
             ASSERT_EQ(::mkfifo((share + "/fifo.dat").c_str(), 0600), 0);
             write_file(p.temp() + "/fifo.dat", "older");
         },
         false, "Cannot copy "},
        {"copy: a source past the size bound",
         [](ProgramDir&, const std::string& share, const std::string&) {
             // Sparse: nothing of it is on the disk.
             write_file(share + "/huge.dat", "");
             fs::resize_file(share + "/huge.dat", static_cast<std::uintmax_t>(kMaxFileBytes) + 1);
         },
         false, "Cannot copy "},
        {"log: Download.log a link to a file outside",
         [](ProgramDir& p, const std::string&, const std::string& victim) {
             fs::create_symlink(victim + "/target.dat", p.logs() + "/Download.log");
         },
         false, "Cannot access Download.log"},
        {"log: Download.log a FIFO",
         [](ProgramDir& p, const std::string&, const std::string&) {
             ASSERT_EQ(::mkfifo((p.logs() + "/Download.log").c_str(), 0600), 0);
         },
         false, "Cannot access Download.log"},
    };
    for (const LocalCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir victim_dir;
        const std::string victim = victim_dir.path().toStdString();
        write_file(victim + "/target.dat", "the victim's own file\n");
        ProgramDir p;
        const std::string share = p.path("share");
        fs::create_directory(share);
        write_file(share + "/a.dat", "first update file\n");
        p.use_mode("3");
        p.set("Config", "SourceUNCPath", share);
        c.plant(p, share, victim);
        const auto victim_before = tree(victim, {});

        const RunResult r = p.run();
        ASSERT_TRUE(r.finished) << r.output;

        EXPECT_EQ(tree(victim, {}), victim_before);
        EXPECT_FALSE(file_exists(p.temp() + "/shadow.dat"));
        EXPECT_FALSE(file_exists(p.temp() + "/stale.dat"));
        EXPECT_FALSE(file_exists(p.temp() + "/huge.dat"));
        EXPECT_EQ(file_exists(p.path("download.sem")), c.announced);
        const auto boxes = p.boxes();
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].box.text.rfind(c.box, 0), 0u) << boxes[0].box.text;
        }
        EXPECT_LT(r.peak_kib - idle_kib, kMemoryBoundKib) << "idle: " << idle_kib;
    }
}

}  // namespace
}  // namespace downloader::testing
