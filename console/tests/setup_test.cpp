// The values the set-up derives from the host's settings file.
#include <gtest/gtest.h>

#include "console/setup.h"

namespace console {
namespace {

TEST(ConsoleSetup, LocalWaitByHostVersion) {
    const struct {
        const char* version;
        const char* wait;
    } cases[] = {
        {"2.5", "0"},  {"3.0", "0"},  {"3.1", "-1"}, {"3", "-1"},     {"3.", "0"},
        {"3.9b", "-1"}, {"4.0", "-1"}, {"9", "-1"},   {"10.0", "0"},   {"", "0"},
        {"v3.1", "0"}, {"beta", "0"},  {"3.10", "-1"}, {"3.01", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(local_wait(c.version), c.wait) << '"' << c.version << '"';
}

TEST(ConsoleSetup, InputMailDirectoryFromTheQueueDirectories) {
    const struct {
        const char* local_q;
        const char* remote_q;
        std::optional<std::string> expected;
    } cases[] = {
        {"/q/LocalQ/", "/q/RemoteQ/", "/q/LocalQ,/q/RemoteQ"},
        {"/q/LocalQ", "/q/RemoteQ", "/q/LocalQ,/q/RemoteQ"},
        {"C:\\Q\\LOCALQ\\", "C:\\Q\\REMOTEQ\\", "C:\\Q\\LOCALQ,C:\\Q\\REMOTEQ"},
        {"/q/LocalQ/", "", "/q/LocalQ"},
        {"/q/LocalQ", "", "/q/LocalQ"},
        {"/q/LocalQ/", "/", "/q/LocalQ,/"},
        {"", "/q/RemoteQ/", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input_mail_directory(c.local_q, c.remote_q), c.expected)
            << "LocalQ \"" << c.local_q << "\" RemoteQ \"" << c.remote_q << '"';
}

}  // namespace
}  // namespace console
