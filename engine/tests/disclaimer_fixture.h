// Runs of the built engine over one outgoing message at a time: a program directory with the
// disclaimer switched on and its file written, messages queued and claimed by the host stand-in,
// and the message as the engine gave it back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_dirs.h"
#include "platform/process.h"

namespace engine::testing {

// An '=' that quoted-printable must quote, and a line longer than a quoted-printable line.
inline const std::string kLongLine =
    "Every word of this line stays on one line however long the line gets in the end, as here.";
inline const std::string kDisclaimer =
    "Keep this = private.\r\nNot for other eyes.\r\n" + kLongLine + "\r\n";

// The disclaimer as it reads behind a part's decoded text, line ends as LF, without the line ends
// around it.
inline const std::string kPlainForm = "Keep this = private.\nNot for other eyes.\n" + kLongLine;
inline const std::string kHtmlLines =
    "Keep this = private.<br>\nNot for other eyes.<br>\n" + kLongLine + "<br>\n<br>\n</html>";
inline const std::string kHtmlForm = "<html>\n" + kHtmlLines;
// Where the message's only text is HTML.
inline const std::string kFirstHtmlForm = "<html><br>\n" + kHtmlLines;

// Where a leaf part stands after the engine: as it came, with the disclaimer behind its text in
// one of its forms, or packed into the zip that took its place.
enum class Leaf { Same, Plain, Html, FirstHtml, Zipped };

struct DecodedPart {
    std::string type;
    std::string name;
    std::string bytes;
};

struct Decoded {
    std::vector<DecodedPart> leaves;
    std::vector<std::string> signed_parts;
};

inline std::string lf_lines_trimmed(std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    const std::size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of('\n') + 1 - first);
}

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

    // What python3's email package decodes of a message (tests/disclaimer_parts.py): its leaf
    // parts and the signed content of its multipart/signed parts.
    Decoded decode(const std::string& bytes, const std::string& name) {
        const std::string file = root / (name + ".eml");
        const std::string out = root / name;
        write_raw(file, bytes);
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        const std::string script =
            std::string(VARNHOLT_SOURCE_DIR) + "/engine/tests/disclaimer_parts.py";
        std::string error;
        EXPECT_EQ(platform::run_and_wait({"/usr/bin/python3", script, file, out}, {}, &error), 0)
            << error;
        Decoded d;
        for (int n = 0; std::filesystem::exists(out + "/" + std::to_string(n) + ".bin"); ++n) {
            const std::string about = read_raw(out + "/" + std::to_string(n) + ".txt");
            const std::size_t line_end = about.find('\n');
            d.leaves.push_back({about.substr(0, line_end), about.substr(line_end + 1),
                                read_raw(out + "/" + std::to_string(n) + ".bin")});
        }
        for (int k = 0; std::filesystem::exists(out + "/signed-" + std::to_string(k) + ".bin"); ++k)
            d.signed_parts.push_back(read_raw(out + "/signed-" + std::to_string(k) + ".bin"));
        return d;
    }
};

inline void expect_leaf(const DecodedPart& before, const DecodedPart& after, Leaf leaf) {
    if (leaf == Leaf::Zipped) {
        EXPECT_EQ(after.name, before.name + ".ZIP");
        return;
    }
    EXPECT_EQ(after.type, before.type);
    EXPECT_EQ(after.name, before.name);
    if (leaf == Leaf::Same) {
        EXPECT_EQ(visible(after.bytes), visible(before.bytes)) << "decodes as it came";
        return;
    }
    ASSERT_TRUE(after.bytes.starts_with(before.bytes))
        << "its text as it came: " << visible(after.bytes);
    const std::string added = lf_lines_trimmed(after.bytes.substr(before.bytes.size()));
    const std::string& form =
        leaf == Leaf::Plain ? kPlainForm : leaf == Leaf::Html ? kHtmlForm : kFirstHtmlForm;
    EXPECT_EQ(visible(added), visible(form));
}

}  // namespace engine::testing
