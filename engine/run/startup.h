// Engine start-up (lock, settings, work directory, host values, report log, first run) and the
// exit codes of a run.
#pragma once

#include <string>
#include <string_view>

#include "engine/base/run_context.h"

namespace engine {

// Exit codes of the engine.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // cannot start or go on

// Start-up up to the seeding of the work-file names: run directory, banner, lock, semaphores,
// settings file, work directory. Returns kExitOk, or the exit code when the run must end (the
// lock is held by another engine, the settings file is missing, no work directory).
int init_engine(RunContext& ctx);

// The rest of start-up: host directory and version, multipop directories, report log and its size
// limit, host domains, first-run work, update installation.
void prepare_run(RunContext& ctx);

// The banner's first line up to its line end: "Varnholt <version> for Quillet Mail Server. ...".
std::string banner_text(std::string_view version);

// Takes the browser's HTTP proxy from the registry into the settings file, unless the settings
// already use a proxy. Nothing is logged.
void import_ie_proxy(std::string_view settings_file);

}  // namespace engine
