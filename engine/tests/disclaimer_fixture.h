// Runs of the built engine over one outgoing message at a time: a program directory with the
// disclaimer switched on and its file written, messages queued and claimed by the host stand-in,
// and the message as the engine gave it back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_dirs.h"
#include "platform/process.h"

namespace engine::testing {

class DisclaimerDirs : public EngineDirs {
protected:
    void switch_on(const std::string& disclaimer) {
        set("General", "DisclaimerEnabled", "1");
        write_raw(program + "/Disclaim.txt", disclaimer);
    }

    // Queues the message to `to` and claims it; the claimed file's path.
    std::string queue_and_claim(const std::string& eml, const std::string& to) {
        const std::string input = root / "in.eml";
        write_raw(input, eml);
        const std::string stand_in = std::string(VARNHOLT_STAGE_DIR) + "/quillet-host";
        EXPECT_EQ(platform::run_and_wait({stand_in, "queue", host, "LocalQ", "--to", to, "--eml",
                                          input}),
                  0);
        EXPECT_EQ(platform::run_and_wait({stand_in, "claim", host}), 0);
        return local_q + "/QL1.MS_";
    }

    // Runs the engine over one claimed message; the message as it was given back.
    std::string run_engine_over(const std::string& claimed) {
        const auto finished = run();
        EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
        const std::string given_back = claimed.substr(0, claimed.size() - 1) + "G";
        EXPECT_TRUE(file_exists(given_back)) << report();
        const std::string bytes = read_raw(given_back);
        std::filesystem::remove(given_back);
        return bytes;
    }
};

}  // namespace engine::testing
