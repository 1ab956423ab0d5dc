// Tesmurak.exe: stand-in for the dispatcher, the resident program that starts the one-pass
// scanning engine again and again.
//
// Takes no arguments. In its own directory it
//   holds      tesmurak.lck locked for its whole run (a second copy ends at once); the file
//              stays on disk and the lock goes with the process, never to a child;
//   reads      Tesmurak.ini [Varnholt] Program (the program to start; a relative name is in this
//              directory) and Interval (milliseconds between the end of a start and the next
//              when no work comes, default 1,200,000: 20 minutes), anew before every start;
//   watches    download.sem and the queue directories of VARNHOLT.INI [General]
//              InputMailDirectory four times a second, and starts the program at once when a
//              message is claimed there or a new download.sem appears (work_watch.h);
//   deletes    tesmurak.sem, the stop request, and then ends.
// Starts the named program without arguments, in this directory, and waits for it each time.
//
// Exit codes: 0 stopped by tesmurak.sem; 1 another dispatcher runs, the lock file cannot be
// made, or Tesmurak.ini names no program.

#include <iostream>

#include "neighbours/dispatcher/dispatcher.h"
#include "platform/files.h"

int main() {
    const auto outcome = dispatcher::dispatch(platform::executable_directory(), std::cerr);
    return outcome == dispatcher::Outcome::Stopped ? 0 : 1;
}
