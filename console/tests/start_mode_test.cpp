// The command line and the choice of the start-up mode.
#include <gtest/gtest.h>

#include "console/start_mode.h"

namespace console {
namespace {

TEST(ConsoleStartMode, CommandLineIsTheArgumentsJoinedByBlanks) {
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{"/a"}, "/a"},
        {{"apppath=/srv/mail", "server"}, "apppath=/srv/mail server"},
        {{" /l "}, " /l "},
        {{"", ""}, " "},
    };
    for (const auto& c : cases) EXPECT_EQ(command_line(c.args), c.line) << c.line;
}

TEST(ConsoleStartMode, ApppathArgumentIsTheTextLessItsFirstEightCharacters) {
    const struct {
        const char* line;
        bool has;
        const char* dir;
    } cases[] = {
        {"apppath=/srv/mail", true, "/srv/mail"},
        {"APPPATH=/srv/mail", true, "/srv/mail"},
        {"AppPath=relative/dir/", true, "relative/dir/"},
        {"apppath=", true, ""},
        {"-apppath=/srv", true, "=/srv"},
        {"/x apppath=/srv", true, "th=/srv"},
        {"app path=/srv", false, "=/srv"},
        {"/a", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_apppath(c.line), c.has) << c.line;
        EXPECT_EQ(apppath_argument(c.line), c.dir) << c.line;
    }
}

TEST(ConsoleStartMode, ChooseMode) {
    using enum StartMode;
    // settings file, host file its Apppath names, host file of the "apppath=" directory
    constexpr StartFacts none{false, false, false};
    constexpr StartFacts fresh_given{false, false, true};
    constexpr StartFacts installed{true, true, false};
    constexpr StartFacts stale{true, false, false};
    constexpr StartFacts installed_given{true, true, true};
    constexpr StartFacts stale_given{true, false, true};
    const struct {
        const char* line;
        StartFacts facts;
        StartMode expected;
    } cases[] = {
        {"", none, InteractiveSetup},
        {"", installed, Normal},
        {"", stale, InteractiveSetup},
        {"/l", none, SplashOnly},
        {"/l", installed, SplashOnly},
        {"/a", none, InteractiveSetup},
        {"/a", installed, SilentRepeat},
        {"/a", stale, InteractiveSetup},
        {"apppath=/h", fresh_given, ProgramSetup},
        {"APPPATH=/h", installed_given, ProgramSetup},
        {"ApPpAtH=/h", stale_given, ProgramSetup},
        {"apppath=/h", none, NoHostFile},
        {"apppath=/h", installed, NoHostFile},
        {"apppath=/h", stale, NoHostFile},
        {"apppath=", installed_given, End},
        {"/L", none, End},
        {"/A", installed, End},
        {" /a", installed, End},
        {"/a ", none, End},
        {"/l /a", none, End},
        {"-setup", none, End},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mode_name(choose_mode(c.line, c.facts)), mode_name(c.expected))
            << "command line \"" << c.line << "\", facts " << c.facts.settings_file_exists
            << c.facts.stored_host_settings_exist << c.facts.given_host_settings_exist;
}

}  // namespace
}  // namespace console
