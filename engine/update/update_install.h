// Installation of a finished antivirus update download: the set in [Config] TempDir, announced by
// download.sem, goes into [Config] DestDir while the engine holds download.lck.
#pragma once

#include <string_view>

#include "engine/base/run_context.h"
#include "engine/mail/update_notice.h"

namespace engine {

// Installs the set when download.sem exists and the downloader does not run. `run_dir` ends with
// '/'. The new set is built in a directory beside DestDir (the files in use hard-linked, the
// set's files on top) and tested there: its antivirus engine must scan a clean file and end with
// 0, and find the standard antivirus test file. Then the two directories exchange their names in
// one step, so that DestDir holds one whole set, the old or the new, at every moment. A set that
// fails stays in TempDir with download.sem, DestDir is not touched, and the report log and the
// notice say why; it is not tested again until it or DestDir changes. A file that cannot be
// installed stays in TempDir, and download.sem with it, for the next run; "AntiVirus Updates
// Complete." and the notice follow only a set installed whole. What a stopped install left
// beside DestDir is removed by the next one.
void install_update(RunContext& ctx, std::string_view run_dir);

// The newest ordinary file of `directory` by its last change (the first of equal times), leaving
// out the signature file and, when the set holds *.AVC files, every name whose text from its
// first '.' on is ".TXT". Empty when there is none.
NewestUpdateFile newest_update_file(std::string_view directory);

// Adds every pattern of a blocked-attachment update (one or more comma-separated items a line)
// that is not yet there to [General] AttachmentsNotAllowed.
void merge_reserved_list(const RunContext& ctx, std::string_view path);

}  // namespace engine
