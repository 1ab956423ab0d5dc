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
    if (kind == Kind::Http) {
        p.use_mode("2");
        p.set("Config", "HTTPHost", "http://" + base + "/update");
        p.set("Config", "SourceURL", "http://" + base + "/files");
        return;
    }
    p.use_mode("1");
    p.set("Config", "FtpHost", "127.0.0.1");
    p.set("Config", "Ftpport", std::to_string(port));
    p.set("Config", "SourceDir", "/pub");
    p.set("Config", "Username", "updater");
    p.set("Config", "Password", "ftp-secret");
}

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
        {"ftp: short file is kept for the resume", Kind::Ftp, "short", nullptr,
         "b.dat: received 1500 of 3000 bytes", kB / 2},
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
        Peer peer;
        const platform::Status up = peer.start(c.kind, c.mode);
        ASSERT_TRUE(up) << up.error().text;
        QTemporaryDir victim_dir;
        const std::string victim = victim_dir.path().toStdString();
        write_file(victim + "/target.dat", "the victim's own file\n");
        ProgramDir p;
        use_peer(p, c.kind, peer.server->port());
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
        if (HasFailure()) ADD_FAILURE() << peer.server->output().toStdString().substr(0, 2000);
    }
}

}  // namespace
}  // namespace downloader::testing
