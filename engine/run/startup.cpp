#include "engine/run/startup.h"

#include <csignal>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "engine/base/bounds.h"
#include "engine/run/multipop.h"
#include "engine/base/paths.h"
#include "engine/base/product.h"
#include "engine/base/report_log.h"
#include "engine/update/update_install.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace engine {

namespace {

std::string in_run_dir(const RunContext& ctx, std::string_view name) {
    return ctx.run_dir + std::string(name);
}

std::string read_version(const RunContext& ctx) {
    std::string version =
        platform::profile::read(in_run_dir(ctx, "VERINFO.INI"), "General", "Version");
    if (version.size() > bounds::kVersionLength) version.resize(bounds::kVersionLength);
    return version;
}

void print_banner(std::string_view version) {
    std::string text = banner_text(version);
    text += '\n';
    text += product::kPublisher;
    text += "\nWeb  : ";
    text += product::kWebSite;
    text += "\nEmail: ";
    text += product::kSalesAddress;
    text += "\n\n";
    console_print(text);
}

// The work directory <run dir>/TEMP: created private when missing, emptied of files otherwise.
// Never a shared directory: the engine deletes everything in it and has it scanned.
platform::Status prepare_work_dir(RunContext& ctx) {
    ctx.work_dir = in_run_dir(ctx, "TEMP");
    if (!platform::exists(ctx.work_dir)) {
        if (auto made = platform::make_directory(ctx.work_dir, bounds::kWorkDirMode); !made)
            return made;
    }
    if (!platform::is_directory(ctx.work_dir))
        return platform::Error::from_errno(ctx.work_dir, ENOTDIR);
    // Spelled from here on as it is on disk: its files are the engine's own, used as made.
    ctx.work_dir = platform::resolve(ctx.work_dir);
    // A work directory that cannot be listed cannot be emptied, nor its files scanned.
    if (auto listed = platform::list_directory(ctx.work_dir, "*"); !listed) return listed.error();
    delete_matching_files(ctx.work_dir, "*.*");
    return remove_left_subdirectories(ctx.work_dir);
}

std::uint32_t time_of_day_seed() {
    platform::LocalTime now = platform::local_now();
    auto seed = static_cast<std::uint32_t>(
        ((now.hour * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths);
    // Mixed with the system's entropy so that engines started in the same hundredth differ.
    return seed ^ std::random_device{}();
}

void read_host_version(RunContext& ctx) {
    std::string version = platform::profile::read(ctx.host_settings_file, "version", "version",
                                                  "2", bounds::kHostVersionBuffer);
    char major = version.empty() ? '\0' : version[0];
    char minor = version.size() > 2 ? version[2] : '\0';
    ctx.host_major_version = major == '2' ? 2 : 3;
    ctx.host_35 = major > '3' || (major == '3' && minor >= '5');
}

void load_multipop(RunContext& ctx) {
    std::string multipop = platform::join_path(ctx.host_dir, "multipop.dat");
    if (ctx.host_35) {
        std::string done = read_general_key(ctx, "Reinitialized_Multipop");
        if (done.empty() || done.front() == '0') {
            (void)write_ini("General", "Reinitialized_Multipop", "1", ctx.settings_file);
            ctx.first_reinit = true;
            // Marked changed so that the load below reads the file again.
            (void)platform::set_archive_attribute(multipop, true);
        }
    }
    if (ctx.host_35 && !ctx.first_reinit) return;
    load_multipop_dirs(ctx, ctx.host_dir);
    if (switch_on(read_general_key(ctx, "DoNotScanMultiPOP")))
        (void)platform::set_archive_attribute(multipop, true);
}

void open_report_log(RunContext& ctx) {
    std::string directory = read_general_key(ctx, "ReportDirectory");
    ctx.report.path = directory_exists(directory) ? platform::join_path(directory, "REPORT.LOG")
                                                  : in_run_dir(ctx, "REPORT.LOG");
    ctx.report.av_switch = "/WA=" + ctx.report.path;
}

// The leading decimal digits of a value; 0 for anything else (no limit).
std::uint64_t kilobytes_of(std::string_view value) {
    std::uint64_t n = 0;
    std::from_chars(value.data(), value.data() + value.size(), n);
    return n;
}

void apply_log_size_limit(RunContext& ctx) {
    std::string max_size = read_general_key(ctx, "MaxReportSize");
    if (max_size.empty() || !platform::exists(ctx.report.path)) return;
    std::uint64_t n = kilobytes_of(max_size);
    if (n == 0) return;
    (void)limit_log_size(ctx.report.path, n);
    // The update programs write beside themselves when LogFilePath names no directory.
    std::string log_dir = read_setting(ctx, "Config", "LogFilePath", {}, bounds::kLogFilePathBuffer);
    if (!directory_exists(log_dir)) log_dir = ctx.run_dir;
    (void)limit_log_size(platform::join_path(log_dir, "DOWNLOAD.LOG"), n);
    (void)limit_log_size(platform::join_path(log_dir, "VEREDOR.LOG"), n);
}

void read_host_domains(RunContext& ctx) {
    ctx.host_domain = platform::profile::read(ctx.host_settings_file, "domain", "DomainName", {},
                                              bounds::kHostDomainBuffer);
    ctx.outbound_domain = platform::profile::read(ctx.host_settings_file, "special",
                                                  "OutBoundDomain", {}, bounds::kHostDomainBuffer);
}

void first_run(RunContext& ctx) {
    std::string semaphore = in_run_dir(ctx, "FIRSTIME.SEM");
    if (!platform::exists(semaphore)) return;
    (void)write_ini("General", "LocalDomain", ctx.host_domain, ctx.settings_file);
    (void)delete_file(semaphore);
    import_ie_proxy(ctx.settings_file);
}

}  // namespace

std::string banner_text(std::string_view version) {
    std::string text = "Varnholt ";
    if (!version.empty()) {
        text += version;
        text += ' ';
    }
    text += "for Quillet Mail Server. ";
    text += product::kNotice;
    return text;
}

int init_engine(RunContext& ctx) {
    ctx.run_dir = platform::executable_directory();
    if (ctx.run_dir.empty() || ctx.run_dir.back() != '/') ctx.run_dir += '/';
    ctx.version = read_version(ctx);
    // A console that went away (a closed pipe) must not end the run: the report log is where
    // the run's work is told.
    std::signal(SIGPIPE, SIG_IGN);
    print_banner(ctx.version);

    // A second engine finds the lock taken and ends without a word.
    auto lock = platform::LockFile::acquire(in_run_dir(ctx, "VARNHOLT.LCK"));
    if (!lock) return kExitFailed;
    ctx.lock.emplace(std::move(lock).value());

    (void)delete_file(in_run_dir(ctx, "VARNHOLT.SEM"));
    (void)delete_file(in_run_dir(ctx, "EXITSCAN.SEM"));

    ctx.settings_file = in_run_dir(ctx, "VARNHOLT.INI");
    if (!platform::is_regular_file(ctx.settings_file)) {
        console_print(format_log_text("Missing File: %s\n", ctx.settings_file));
        return kExitFailed;
    }
    ctx.claimed = false;

    if (auto work = prepare_work_dir(ctx); !work) {
        print_file_error(ctx.work_dir, work.error());
        return kExitFailed;
    }
    ctx.names.seed(time_of_day_seed());
    return kExitOk;
}

void prepare_run(RunContext& ctx) {
    // Without a host directory there is no host settings file and no multipop file to read:
    // the host version stays "2" and the domains stay empty.
    ctx.host_dir = read_general_key(ctx, "apppath");
    if (!ctx.host_dir.empty()) {
        ctx.host_settings_file = platform::join_path(ctx.host_dir, "QUILLET.INI");
        read_host_version(ctx);
        load_multipop(ctx);
    }
    open_report_log(ctx);
    apply_log_size_limit(ctx);
    if (!ctx.host_dir.empty()) {
        read_host_domains(ctx);
        first_run(ctx);
    }
    install_update(ctx, ctx.run_dir);
}

}  // namespace engine
