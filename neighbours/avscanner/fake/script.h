// The script of the fake antivirus engine: fake.ini beside the program (format in main.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace avscanner::fake {

enum class Action { None, Delete, Empty, Rewrite, Mask, Link, Fifo, Truncate, Cure, Chmod };

struct Script {
    int code = 0;                        // exit code when no file holds the marker
    int infected_code = 0;               // exit code when one does
    int search_code = 0;                 // the same for a start without the report switch
    std::string marker = "FAKE-VIRUS:";  // followed by the virus name in a marked file
    Action action = Action::None;        // done to every marked file
    bool every_file = false;             // the action is done to every file given, marked or not
    std::string also_on;                 // a file the action is done to at every start as well
    std::string status = "infected: {virus}";
    std::string arg_log = "args.log";    // beside the program; empty: no log
    int from_start = 1;                  // starts before this one find nothing and exit 0
    bool read_input = false;             // reads standard input to its end first
    std::string leave_file;              // left in a scanned directory with a marked file's bytes
    std::vector<std::string> report;     // lines with placeholders, "{findings}" expanded
};

// Reads the script; a missing file gives the defaults (a clean scan).
Script read_script(const std::string& ini_path);

// "{fe}", "{tab}" and "{target}" replaced.
std::string expand(std::string_view line, std::string_view target);

// The virus name after the first marker in `bytes`, or "" when there is none.
std::string marked_virus(std::string_view bytes, std::string_view marker);

}  // namespace avscanner::fake
