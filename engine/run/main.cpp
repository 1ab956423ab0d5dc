// Varnholt.exe, the scanning engine: one pass over the host's queue directories per start.
//
// Each start takes every claimed message (*.MS_) of every directory in [General]
// InputMailDirectory, scans and rules on it, and gives it back to the host's queue as .MSG (or
// quarantines or deletes it). With a directory argument it scans the mailbox files below that
// directory instead, after asking the operator (a key within ten seconds; none means yes).
//
// Reads:   VARNHOLT.INI, VERINFO.INI (program directory); QUILLET.INI, domains.dat, translat.dat,
//          multipop.dat, userlist.dat (host directory [General] apppath); the registry's
//          Internet Settings proxy on a first run (FIRSTIME.SEM).
// Writes:  REPORT.LOG ([General] ReportDirectory, else the program directory), TEMP/ (work files,
//          emptied at every start), VARNHOLT.SEM after every message, PROCNOW.SEM or PROCLOC.SEM
//          in the host directory after a pass that met a claimed message; keys of VARNHOLT.INI.
// Holds:   VARNHOLT.LCK for the whole run; a second engine ends at once.
// Deletes: EXITSCAN.SEM (the stop request, checked between directories), VARNHOLT.SEM at
//          start, FIRSTIME.SEM (first run, only with a host directory), download.sem.
// Starts:  AVPLITE/AVPDOS32.EXE (the antivirus engine), Garnofel.exe (warning mails),
//          download.exe (urgent updates); broadcasts UM_UPDATENOW.
// Exit:    0 after a normal pass; 1 when it cannot start or go on (lock taken, settings file
//          missing, no InputMailDirectory, no work directory, mailbox scan declined, no memory).
#include "engine/run/main_pass.h"

int main(int argc, char** argv) { return engine::run_engine(argc, argv); }
