// Jov.exe: the self-extractor stub. The engine copies it to the front of a self-extracting
// archive, so that the archive is this program with a zip and the archive footer behind it.
// Started by the recipient, it finds the footer at the end of its own file and extracts the zip's
// members into the directory it is run in.
//
//   Jov.exe            (no arguments)
//
// Reads:   its own file (/proc/self/exe): the footer (footer.h), then the zip that begins at the
//          stub size the footer records.
// Writes:  one file per member into the current directory, all or nothing. A member name that
//          is absolute or holds "..", a path or a control character, two names equal without
//          case, a name of a file that exists already, and a footer whose names differ from the
//          zip's refuse the whole archive: nothing is written and nothing is overwritten.
// Starts:  nothing.
// Exit:    0 extracted (each name printed on standard output); 1 no archive behind the stub;
//          2 archive refused; 3 the zip cannot be read or a file cannot be written (what was
//          extracted is removed again). Every failure prints one line on standard error.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "neighbours/jov/extract.h"
#include "neighbours/jov/footer.h"
#include "platform/unique_fd.h"

namespace {

constexpr int kExtracted = 0;
constexpr int kNoArchive = 1;
constexpr int kRefused = 2;
constexpr int kFailed = 3;
constexpr const char* kSelf = "/proc/self/exe";

int fail(int code, const std::string& why) {
    std::fprintf(stderr, "Jov.exe: %s\n", why.c_str());
    return code;
}

}  // namespace

int main() {
    platform::UniqueFd self(::open(kSelf, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!self.valid() || ::fstat(self.get(), &st) != 0)
        return fail(kNoArchive, "cannot read its own file");
    const auto footer = jov::read_footer(self.get(), static_cast<std::uint64_t>(st.st_size));
    if (!footer) return fail(kNoArchive, "no archive lies behind this program");
    const jov::Extraction done = jov::extract_archive(kSelf, *footer, ".");
    switch (done.outcome) {
    case jov::Outcome::extracted:
        for (const std::string& name : done.written) std::printf("%s\n", name.c_str());
        return kExtracted;
    case jov::Outcome::refused:
        return fail(kRefused, done.message);
    case jov::Outcome::failed:
        break;
    }
    return fail(kFailed, done.message);
}
