// The engine's settings reads against the other programs' writers: a key the console writes
// between two reads of the engine is what the engine's next read gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/base/run_context.h"
#include "platform/profile.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::TempDir;
using testing::wait_past_last_change;

// The console writes every key through platform::profile::write (Editini::WriteIniValue), into
// the file under the spelling its set-up gives it; the engine asks for VARNHOLT.INI.
TEST(ReadSetting, AWriteOfTheConsoleSeenByTheNextRead) {
    TempDir dir;
    RunContext ctx;
    ctx.settings_file = dir / "VARNHOLT.INI";
    const std::string console_file = dir / "varnholt.ini";
    ASSERT_TRUE(platform::profile::write(console_file, "General", "ScanTimeoutMinutes", "5").ok());
    struct Step {
        const char* what;
        const char* section;
        const char* key;
        std::optional<std::string> value;  // none: the key deleted
        const char* expected;
    } steps[] = {
        {"a value of the same size", "General", "ScanTimeoutMinutes", "6", "6"},
        {"a longer value", "General", "ScanTimeoutMinutes", "15", "15"},
        {"a key added", "General", "Action", "1", "1"},
        {"a section added", "VirusWarningToAdmin", "Enabled", "1", "1"},
        {"a key deleted", "General", "Action", std::nullopt, ""},
        {"a key of another section", "VirusWarningToAdmin", "Subject", "Virus found", "Virus found"},
    };
    // Each write right after the engine's read (within one tick of the clock), then again once
    // the engine's copy has become one that the file's stat alone can show out of date.
    for (const bool settled : {false, true}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.what) + (settled ? ", settled" : ", at once"));
            if (settled) wait_past_last_change(console_file);
            EXPECT_EQ(read_setting(ctx, step.section, step.key),
                      platform::profile::read(console_file, step.section, step.key));
            EXPECT_EQ(read_general_key(ctx, "ScanTimeoutMinutes"),
                      platform::profile::read(console_file, "General", "ScanTimeoutMinutes"));
            const std::optional<std::string_view> value =
                step.value ? std::optional<std::string_view>(*step.value) : std::nullopt;
            ASSERT_TRUE(platform::profile::write(console_file, step.section, step.key, value).ok());
            EXPECT_EQ(read_setting(ctx, step.section, step.key), step.expected);
            EXPECT_EQ(SettingsSnapshot(ctx).read(step.section, step.key), step.expected);
            if (step.value) {
                ASSERT_TRUE(platform::profile::write(console_file, step.section, step.key,
                                                     std::string(*step.value) + "x")
                                .ok());
            }
            EXPECT_EQ(read_setting(ctx, step.section, step.key),
                      step.value ? *step.value + "x" : std::string());
        }
    }
}

}  // namespace
}  // namespace engine
