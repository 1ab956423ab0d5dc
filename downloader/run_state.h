// The state of one run, owned by the window.
#pragma once

#include <cstddef>
#include <vector>

#include "downloader/lists.h"

namespace downloader {

struct RunState {
    std::vector<Entry> entries;  // the name and size lists
    // The listed entries the size comparison dropped as present already: with `entries`, the
    // whole listing, each name held once.
    std::vector<Entry> present;
    std::size_t current = 0;     // index of the entry in work
    std::size_t total = 0;       // entries to work through
    int files_fetched = 0;       // transfers the server completed

    bool success = false;           // the run may be finished as successful
    bool logged_in = false;         // FTP: the working directory was changed
    bool transfer_started = false;  // a file transfer was started by FTP or HTTP
    bool aborted = false;           // Exit was pressed, by the user or the watchdog
    bool freed = false;             // the lists were released; nothing further may start
    bool copying = false;           // a network copy of one file is in progress
    bool copy_stop = false;         // the network copy stops before the next file
    bool listing_phase = false;     // HTTP: the listing is being fetched
    bool resume = false;            // FTP: files are fetched with restart
    bool set_withdrawn = false;     // download.sem was removed before writing into Tempdir
};

}  // namespace downloader
