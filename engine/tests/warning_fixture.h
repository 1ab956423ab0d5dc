// In-process fixture of the warning tests: a program directory with the staged mail sender
// Garnofel.exe delivering into a mail directory, a settings file, a work directory and a report
// log, a run context over them, and a message context whose segments a test lays out as the
// pipeline would leave them. Mails are read back as the mail sender delivered them.
#pragma once

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "neighbours/mailsender/tests/mail_reader.h"
#include "platform/ownmail.h"
#include "platform/profile.h"
#include "test_support.h"

namespace engine::testing {

// One delivered mail: its envelope recipient, header fields and body.
struct Delivered {
    std::string file;
    std::string envelope;
    testing_mail::Message mail;

    std::string field(std::string_view name) const {
        return testing_mail::field(mail, name).value_or("<missing>");
    }
    std::string content_type() const { return field("Content-Type"); }
    // The text of a single-part mail, or the parts of a multipart one.
    std::vector<std::string> parts() const {
        return testing_mail::parts(mail.body, testing_mail::boundary_of(content_type()));
    }
};

class WarningFixture : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        ASSERT_GE(sodium_init(), 0);
        for (const std::string& d : {program, mail_dir, work, queue}) fs::create_directories(d);
        fs::permissions(work, fs::perms::owner_all);
        fs::copy_file(std::string(VARNHOLT_STAGE_DIR) + "/Garnofel.exe", program + "/Garnofel.exe");
        write_raw(program + "/Garnofel.ini", "[Delivery]\r\nDirectory=" + mail_dir + "\r\n");
        write_raw(program + "/VARNHOLT.INI", "[General]\r\n");

        run.run_dir = program + "/";
        run.settings_file = program + "/VARNHOLT.INI";
        run.work_dir = work;
        run.report.path = program + "/REPORT.LOG";
        run.report.av_switch = "/WA=" + run.report.path;
        run.host_domain = "example.org";
        run.version = "4.2";
        run.names.seed(7);

        msg.queue_file = queue + "/QL1.MS_";
        msg.recipient = "user@example.org";
        msg.sender = "someone@outside.example";
        msg.subject = "Quarterly <figures> & \"plans\"";
        msg.message_id = "<1.2@outside.example>";
        msg.from_outside = true;
        msg.report_mark = -1;
    }

    void set(const std::string& section, const std::string& key, const std::string& value) {
        ASSERT_TRUE(platform::profile::write(run.settings_file, section, key, value).ok());
    }
    // A warning section with its template file in the program directory.
    void section(const std::string& name, const std::string& file, const std::string& text,
                 const std::string& subject = "Warning from Varnholt") {
        set(name, "Enabled", "1");
        set(name, "Filename", file);
        set(name, "Subject", subject);
        write_raw(program + "/" + file, text);
    }

    // A warning section with its shipped template, as the source tree holds it.
    void shipped_section(const std::string& name, const std::string& subject) {
        const std::string file = shipped_template(name);
        section(name, file,
                read_raw(std::string(VARNHOLT_SOURCE_DIR) + "/engine/data/templates/" + file),
                subject);
    }

    // A segment as the pipeline leaves it; an attachment gets a part file in the work dir.
    Segment& add(SegmentType type, std::string file_or_text, std::optional<std::string> name = {},
                 SegmentStatus status = SegmentStatus::Present, bool is_attachment = false) {
        Segment s;
        (carries_text(type, is_attachment) ? s.text : s.file) = std::move(file_or_text);
        s.type = type;
        s.display_name = std::move(name);
        s.status = status;
        s.is_attachment = is_attachment;
        return msg.segments.append(std::move(s));
    }
    Segment& attachment(const std::string& digits, const std::string& name,
                        SegmentStatus status = SegmentStatus::Present) {
        const std::string path = work + "/" + digits + ".ATT";
        write_raw(path, "attachment " + name + "\r\n");
        return add(SegmentType::PartBody, path, name, status, true);
    }
    // The claimed file and its header file, as the header pass leaves them.
    void claimed_message(const std::string& bytes) {
        write_raw(msg.queue_file, bytes);
        add(SegmentType::ClaimedFile, msg.queue_file);
        write_raw(work + "/1.HDR", "Subject: x\r\n");
        add(SegmentType::Header, work + "/1.HDR");
    }
    // Report lines of the message's whole-directory scan, behind an earlier message's lines.
    void scan_report(const std::string& lines) {
        write_raw(run.report.path, "earlier message\r\n");
        msg.report_mark = static_cast<std::int64_t>(read_raw(run.report.path).size());
        std::string text = read_raw(run.report.path) + "\xFE Report\r\n" + lines;
        write_raw(run.report.path, text);
    }

    std::vector<Delivered> delivered() const {
        namespace fs = std::filesystem;
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(mail_dir)) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        std::vector<Delivered> mails;
        for (const std::string& f : files) {
            std::string text = read_raw(f);
            std::size_t end = text.find("\r\n");
            Delivered d;
            d.file = f;
            d.envelope = text.substr(0, end);
            d.mail = testing_mail::parse(text.substr(end + 2));
            mails.push_back(std::move(d));
        }
        return mails;
    }
    void clear_mail() {
        namespace fs = std::filesystem;
        for (const auto& e : fs::directory_iterator(mail_dir)) fs::remove(e.path());
    }
    std::vector<std::string> work_files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(work))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string report() const { return read_raw(run.report.path); }
    bool reported(const std::string& text) const {
        return report().find(text) != std::string::npos;
    }

    // The mail carries the marker and a proof that checks out under the installation's key.
    void expect_own_mail(const Delivered& d) const {
        EXPECT_EQ(testing_mail::field_count(d.mail, "X-Originator"), 1);
        EXPECT_EQ(d.field("X-Originator"), "Varnholt");
        auto key = platform::ownmail::load_or_create_key(program);
        ASSERT_TRUE(key.ok());
        EXPECT_TRUE(platform::ownmail::verify_proof(key.value(), d.field("Message-ID"),
                                                    d.field("Date"), d.field("X-Varnholt-Proof")));
    }

    TempDir root;
    std::string program = root / "prog";
    std::string mail_dir = root / "mail";
    std::string work = program + "/TEMP";
    std::string queue = root / "LocalQ";
    RunContext run;
    MessageContext msg;
};

}  // namespace engine::testing
