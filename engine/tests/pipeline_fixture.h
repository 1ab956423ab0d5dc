// Runs of the built engine through the message pipeline: a program directory with the antivirus
// engine of the build (AVPLITE/ with its EICAR signature) or the scripted fake in its place, a
// host laid out by the host stand-in, messages queued and claimed by it, and a quarantine
// directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base64_lines.h"
#include "engine_dirs.h"
#include "neighbours/avscanner/tests/eicar.h"
#include "neighbours/mailsender/tests/mail_reader.h"
#include "platform/files.h"
#include "platform/process.h"

namespace engine::testing {

struct Attachment {
    std::string name;
    std::string bytes;
};

// A multipart/mixed message from outside: a text part, then each attachment base64-encoded.
inline std::string multipart_message(const std::vector<Attachment>& attachments,
                                     const std::string& subject = "Minutes and files",
                                     const std::string& text = "The files are attached.") {
    std::string m = "From: Carol <carol@elsewhere.example>\r\nTo: joe@example.org\r\n"
                    "Subject: " + subject + "\r\nMessage-ID: <m1@elsewhere.example>\r\n"
                    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                    "--b1\r\nContent-Type: text/plain\r\n\r\n" + text + "\r\n";
    for (const Attachment& a : attachments)
        m += "--b1\r\nContent-Type: application/octet-stream; name=\"" + a.name +
             "\"\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"" + a.name + "\"\r\n\r\n" +
             base64_lines(a.bytes);
    return m + "--b1--\r\n";
}

inline std::string eicar() { return testing_eicar::eicar_test_file(); }

// The decoded payloads of a message file's leaf parts, in message order, as python3's email
// package reads them; `out_dir` receives them as files.
inline std::vector<std::string> python_leaf_parts(const std::string& message_file,
                                                  const std::string& out_dir) {
    namespace fs = std::filesystem;
    fs::create_directories(out_dir);
    const std::string script = std::string(VARNHOLT_SOURCE_DIR) + "/engine/tests/mime_parts.py";
    std::string error;
    EXPECT_EQ(platform::run_and_wait({"/usr/bin/python3", script, message_file, out_dir}, {},
                                     &error),
              0)
        << error;
    std::vector<std::string> parts;
    for (int n = 0; fs::exists(out_dir + "/" + std::to_string(n) + ".bin"); ++n)
        parts.push_back(read_raw(out_dir + "/" + std::to_string(n) + ".bin"));
    return parts;
}

// A warning the mail sender delivered into a queue: its subject, the queue file's text and the
// mail read back.
struct Warning {
    std::string subject;
    std::string text;
    testing_mail::Message mail;
};

// A leaf part of a message as python3's email package shows it under one policy.
struct PythonLeaf {
    std::string payload;  // decoded
    std::string name;     // the file name it shows (UTF-8), "" without one
};

// The leaf parts of a message file under the policy named ("default" or "compat32"); `out_dir`
// receives them as files.
inline std::vector<PythonLeaf> python_leaves(const std::string& message_file,
                                             const std::string& out_dir,
                                             const std::string& policy) {
    namespace fs = std::filesystem;
    fs::create_directories(out_dir);
    const std::string script = std::string(VARNHOLT_SOURCE_DIR) + "/engine/tests/mime_parts.py";
    std::string error;
    EXPECT_EQ(platform::run_and_wait({"/usr/bin/python3", script, message_file, out_dir, policy},
                                     {}, &error),
              0)
        << error;
    std::vector<PythonLeaf> leaves;
    for (int n = 0; fs::exists(out_dir + "/" + std::to_string(n) + ".bin"); ++n) {
        const std::string stem = out_dir + "/" + std::to_string(n);
        leaves.push_back({read_raw(stem + ".bin"), read_raw(stem + ".name")});
    }
    return leaves;
}

class PipelineRuns : public EngineDirs {
protected:
    void SetUp() override {
        EngineDirs::SetUp();
        install_antivirus();
        std::filesystem::create_directories(quarantine);
        set("General", "QuarantineDirectory", quarantine);
    }

    // The fake's argument log: per start, its working directory and arguments, TAB-separated.
    std::vector<std::vector<std::string>> fake_starts() {
        std::vector<std::vector<std::string>> starts;
        const std::string log = read_raw(program + "/AVPLITE/args.log");
        std::size_t at = 0;
        while (at < log.size()) {
            std::size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            std::vector<std::string> fields;
            for (std::size_t f = at; f < end;) {
                std::size_t tab = log.find('\t', f);
                if (tab == std::string::npos || tab > end) tab = end;
                fields.push_back(log.substr(f, tab - f));
                f = tab + 1;
            }
            starts.push_back(std::move(fields));
            at = end + 1;
        }
        return starts;
    }

    // Queues a message as the host writes it (its recipient line in front) in LocalQ and returns
    // the queue file's path without its extension.
    std::string queue(const std::string& eml, const std::string& dir_name = "LocalQ",
                      const std::string& to = "joe@example.org") {
        const std::string input = root / ("in-" + std::to_string(++queued_) + ".eml");
        write_raw(input, eml);
        const std::string dir = host + "/" + dir_name;
        std::vector<std::string> before;
        for (const auto& e : platform::find_files(dir, "QL*.MSG")) before.push_back(e.name);
        std::vector<std::string> argv{std::string(VARNHOLT_STAGE_DIR) + "/quillet-host", "queue",
                                      host, dir_name, "--to", to, "--eml", input};
        EXPECT_EQ(platform::run_and_wait(argv), 0);
        for (const auto& e : platform::find_files(dir, "QL*.MSG"))
            if (std::find(before.begin(), before.end(), e.name) == before.end())
                return dir + "/" + e.name.substr(0, e.name.size() - 4);
        ADD_FAILURE() << "nothing queued";
        return {};
    }
    void claim() {
        EXPECT_EQ(platform::run_and_wait(
                      {std::string(VARNHOLT_STAGE_DIR) + "/quillet-host", "claim", host}),
                  0);
    }
    // One engine pass, which must end normally within `limit` (a bound only a hang reaches; a
    // pass over a long queue of the sanitized build gives a larger one).
    Finished pass(std::chrono::seconds limit = std::chrono::seconds(900)) {
        EngineProcess engine(program, {}, "", {});
        EXPECT_TRUE(engine.started());
        Finished f = engine.wait(limit);
        EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
        return f;
    }

    // Queues and claims one message and runs the engine over it; the queue name without its
    // extension, and the claimed bytes.
    std::pair<std::string, std::string> run_over(const std::string& eml) {
        const std::string m = queue(eml);
        claim();
        std::string bytes = read_raw(m + ".MS_");
        pass();
        return {m, std::move(bytes)};
    }

    // Empties the queue, the quarantine directory, the report log and the fake's log.
    void start_afresh() {
        namespace fs = std::filesystem;
        for (const auto& e : fs::directory_iterator(local_q)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(quarantine)) fs::remove_all(e.path());
        fs::remove(program + "/REPORT.LOG");
        fs::remove(program + "/AVPLITE/args.log");
    }

    // The report lines of one message: from its "Processing" line to the next message's.
    std::string section_of(const std::string& message) {
        return report_section(report(), message);
    }

    // The warnings the mail sender delivered into LocalQ (the mails with our own marker), in
    // subject order.
    std::vector<Warning> warnings() {
        std::vector<Warning> mails;
        for (const std::string& name : names_in(local_q)) {
            if (!name.ends_with(".MSG")) continue;
            std::string text = read_raw(local_q + "/" + name);
            auto mail = testing_mail::parse(text.substr(text.find("\r\n") + 2));
            if (!testing_mail::field(mail, "X-Originator")) continue;
            std::string subject = testing_mail::field(mail, "Subject").value_or("");
            mails.push_back({std::move(subject), std::move(text), std::move(mail)});
        }
        std::sort(mails.begin(), mails.end(),
                  [](const Warning& a, const Warning& b) { return a.subject < b.subject; });
        return mails;
    }
    std::vector<std::string> warning_subjects() {
        std::vector<std::string> subjects;
        for (const Warning& w : warnings()) subjects.push_back(w.subject);
        return subjects;
    }

    // The message stays claimed as it came, for the reason given, since there is no quarantine
    // directory to keep it in; nobody is warned and its work files are gone.
    void expect_kept_without_quarantine(const std::string& m, const std::string& bytes,
                                        const std::string& why) {
        EXPECT_EQ(read_raw(m + ".MS_"), bytes);
        EXPECT_TRUE(file_exists(m + ".LCK"));
        EXPECT_FALSE(file_exists(m + ".MSG"));
        EXPECT_NE(section_of(m).find(m + ".MS_ stays claimed for the next run: " + why +
                                     " and there is no quarantine directory to keep it in.\r\n"),
                  std::string::npos)
            << section_of(m);
        EXPECT_TRUE(warning_subjects().empty()) << report();
        EXPECT_TRUE(std::filesystem::is_empty(program + "/TEMP"));
    }

    // The message is in the quarantine directory as it came, under its queue name, and nowhere
    // else; its work files are gone.
    void expect_quarantined_whole(const std::string& m, const std::string& bytes) {
        namespace fs = std::filesystem;
        const std::string name = fs::path(m).filename().string();
        EXPECT_FALSE(file_exists(m + ".MSG")) << "nothing of it is delivered";
        EXPECT_FALSE(file_exists(m + ".MS_"));
        EXPECT_FALSE(file_exists(m + ".LCK"));
        const std::vector<std::string> kept = names_in(quarantine);
        ASSERT_FALSE(kept.empty()) << section_of(m);
        EXPECT_EQ(kept.back(), name + ".MSG");
        EXPECT_EQ(read_raw(quarantine + "/" + kept.back()), bytes) << "as it came";
        EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
    }

    // The decoded payloads of the message's leaf parts (python_leaf_parts).
    std::vector<std::string> leaf_parts(const std::string& message_file) {
        return python_leaf_parts(message_file, root / ("parts-" + std::to_string(++parsed_)));
    }

    // The names of the files in a directory, in byte order.
    static std::vector<std::string> names_in(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string quarantine = root / "Q";

private:
    int queued_ = 0;
    int parsed_ = 0;
};

// Counts the occurrences of `part` in `text`.
inline std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace engine::testing
