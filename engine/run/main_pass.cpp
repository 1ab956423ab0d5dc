#include "engine/run/main_pass.h"

#include "engine/base/bounds.h"
#include "engine/run/mailbox.h"
#include "engine/base/paths.h"
#include "engine/queue/queue_pass.h"
#include "engine/base/report_log.h"
#include "engine/base/segments.h"
#include "engine/run/startup.h"
#include "engine/base/strings.h"
#include "platform/console.h"
#include "platform/files.h"

namespace engine {

namespace {

bool stop_requested(const RunContext& ctx) {
    std::string stop = ctx.run_dir + "EXITSCAN.SEM";
    if (!platform::exists(stop)) return false;
    (void)delete_file(stop);
    return true;
}

// PROCNOW.SEM (or PROCLOC.SEM) in the host directory after a pass that met a claimed file. It is
// made under .SE_ and renamed without replacing, so a semaphore the host has not yet consumed
// stays as it is and the .SE_ file waits beside it.
void write_queue_run_semaphore(const RunContext& ctx) {
    std::string name =
        switch_on(read_general_key(ctx, "CreateProcessNowSem")) ? "PROCNOW" : "PROCLOC";
    if (!ctx.claimed || ctx.host_dir.empty()) return;
    std::string pending = platform::join_path(ctx.host_dir, name + ".SE_");
    if (!create_empty_file(pending)) return;
    (void)platform::move_noreplace(pending, platform::join_path(ctx.host_dir, name + ".SEM"));
}

}  // namespace

std::optional<int> run_mailbox_mode(RunContext& ctx, std::string_view argument) {
    if (!platform::exists(argument)) {
        log_message(ctx, "Invalid Directory in command line:%s\n", argument);
        return std::nullopt;
    }
    log_message(ctx, "Directory specified in commandline is %s\n", argument);
    console_print(format_log_text("Report File is %s.\n\n", ctx.report.path));
    console_print("Please shutdown QUILLET before scanning User-Mail Directories.\n");
    console_print("If this is not done, messages could get corrupted!\n");
    console_print("Continue with scanning (Y/N)?");
    console_flush();

    auto key = platform::wait_for_key(platform::key_wait(bounds::kKeyWait), bounds::kKeyPoll);
    char answer = key.value_or('Y');
    console_print("\n");
    if (answer != 'y' && answer != 'Y') {
        console_print("\nExiting...\n");
        return kExitFailed;
    }
    std::string_view directory = argument;
    if (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
    scan_directory_tree(ctx, directory);
    return kExitOk;
}

int run_queue_mode(RunContext& ctx) {
    std::string directories = read_general_key(ctx, "InputMailDirectory");
    if (directories.empty()) {
        console_print("No valid value in InputMailDirectory Entry of VARNHOLT.INI!\n");
        return kExitFailed;
    }
    for (const std::string& item : list_items(directories)) {
        // A longer item would not fit the queue item; it is refused rather than cut into a
        // different path.
        if (item.size() <= bounds::kQueueItem && directory_exists(item)) {
            log_message(ctx, "Processing Directory %s...\n", item);
            scan_queue_directory(ctx, item, ScanMode::Queue);
        }
        if (stop_requested(ctx) || ctx.pass_stopped) break;
    }
    write_queue_run_semaphore(ctx);
    return kExitOk;
}

int run_engine(int argc, char** argv) {
    RunContext ctx;
    if (int code = init_engine(ctx); code != kExitOk) return code;
    prepare_run(ctx);
    try {
        if (argc > 1) {
            if (auto code = run_mailbox_mode(ctx, argv[1])) return *code;
        }
        return run_queue_mode(ctx);
    } catch (const SegmentAllocationFailure& failure) {
        // The message being taken stays claimed for the next run.
        log_message(ctx, "Insufficient Memory:%s module\n", failure.module);
        return kExitFailed;
    }
}

}  // namespace engine
