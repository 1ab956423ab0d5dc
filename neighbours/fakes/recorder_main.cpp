// Chavorin.exe, Irvesk.exe (and, copied under their names by tests, download.exe, Quadrel.exe,
// Dorvikan.exe): recording stand-ins for programs the tray controller only starts.
//
// Each start appends its file name, working directory and arguments to starts.txt in its own
// directory (neighbours/fakes/record.h) and ends. Starts nothing.
// Exit codes: 0 recorded; 1 the record could not be written.
#include "neighbours/fakes/record.h"

int main(int argc, char** argv) { return fakes::run_fake(argc, argv); }
