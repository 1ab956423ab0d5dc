#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "engine/base/report_log.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::read_raw;
using testing::TempDir;
using testing::visible;
using testing::write_raw;

TEST(FormatLogText, ValuesAreNeverFormats) {
    struct Case {
        const char* format;
        LogValue first, second;
        const char* text;
    } cases[] = {
        {"Scanning attachments now...\n", {}, {}, "Scanning attachments now...\n"},
        {"From: %s\n", "a@b.example", {}, "From: a@b.example\n"},
        {"Return Code from AV is %d\n", 4, {}, "Return Code from AV is 4\n"},
        {"\nUnable to Move File %s to %s\n!!!", "/q/a.MS_", "/q/a.MSG",
         "\nUnable to Move File /q/a.MS_ to /q/a.MSG\n!!!"},
        {"Subject: %s\n", "100%s %d %n free", {}, "Subject: 100%s %d %n free\n"},
        {"50%% done %s", "x", {}, "50% done x"},
        {"odd % sign %q", {}, {}, "odd % sign %q"},
        {"missing %s value", {}, {}, "missing  value"},
        {"negative %d", -1, {}, "negative -1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_log_text(c.format, c.first, c.second), c.text) << c.format;
}

TEST(FormatLogText, CutsValuesNeverTheFormat) {
    const std::string long_name(1000, 'n');
    const std::string text = format_log_text("Attachment: %s (%s)\n", long_name, "base64", 399);
    EXPECT_EQ(text.size(), 399u);
    EXPECT_TRUE(text.starts_with("Attachment: nnn"));
    EXPECT_TRUE(text.ends_with("n (base64)\n")) << "the short value and the format stay whole";

    const std::string a(500, 'a'), b(500, 'b');
    const std::string both = format_log_text("%s|%s\n", a, b, 399);
    EXPECT_EQ(both.size(), 399u);
    EXPECT_EQ(both.find('|'), 198u) << "two long values share the room";

    const std::string fits = format_log_text("To: %s\n", std::string(394, 'r'), {}, 399);
    EXPECT_EQ(fits.size(), 399u) << "a text of exactly 399 characters is not cut";
}

TEST(LogMessage, ConsoleOnlyUntilTheReportPathIsKnown) {
    TempDir dir;
    RunContext ctx;
    log_message(ctx, "early line\n");
    EXPECT_FALSE(testing::file_exists(dir / "REPORT.LOG"));

    ctx.report.path = dir / "REPORT.LOG";
    log_message(ctx, "From: %s\n", "x@y");
    EXPECT_EQ(visible(read_raw(ctx.report.path)), visible("From: x@y\r\n"));
}

TEST(LogMessage, EveryTextStartsOnALineOfItsOwn) {
    TempDir dir;
    RunContext ctx;
    ctx.report.path = dir / "REPORT.LOG";
    write_raw(ctx.report.path, "\xFE antivirus line without end");
    log_message(ctx, "Return Code from AV is %d\n", 0);
    log_message(ctx, "\n");
    log_message(ctx, "\n");
    EXPECT_EQ(visible(read_raw(ctx.report.path)),
              visible("\xFE antivirus line without end\r\nReturn Code from AV is 0\r\n\r\n\r\n"));
}

// The engine remembers what its own appends left at the end of the log; whatever another
// program (the antivirus engine, the mail sender) did to the log in between is read again.
TEST(LogMessage, LineEndsOwedAfterOurTextsAndAfterOtherWriters) {
    struct Step {
        enum Kind { Ours, Appended, Replaced, Removed, Rotated, GivenAndRewritten } kind;
        std::string text;  // our format, or the other writer's raw bytes
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string log;
    } cases[] = {
        {"our text without a line end, then ours",
         {{Step::Ours, "\nUnable to Move File\n!!!"}, {Step::Ours, "next\n"}},
         "\r\nUnable to Move File\r\n!!!\r\nnext\r\n"},
        {"our line, the antivirus engine's text without a line end, then ours",
         {{Step::Ours, "Scanning attachments now...\n"}, {Step::Appended, "AV report line"},
          {Step::Ours, "Return Code from AV is 0\n"}},
         "Scanning attachments now...\r\nAV report line\r\nReturn Code from AV is 0\r\n"},
        {"our text without a line end, the antivirus engine's line, then ours",
         {{Step::Ours, "!!!"}, {Step::Appended, "\r\nAV line\r\n"}, {Step::Ours, "next\n"}},
         "!!!\r\nAV line\r\nnext\r\n"},
        {"a line end alone after another writer's text",
         {{Step::Ours, "a\n"}, {Step::Appended, "b"}, {Step::Ours, "\n"}, {Step::Ours, "\n"}},
         "a\r\nb\r\n\r\n"},
        {"the log replaced by one of the same size that ends in a line end",
         {{Step::Ours, "abc"}, {Step::Replaced, "xy\n"}, {Step::Ours, "next\n"}}, "xy\nnext\r\n"},
        {"the log replaced by one that does not",
         {{Step::Ours, "abc\n"}, {Step::Replaced, "other"}, {Step::Ours, "next\n"}},
         "other\r\nnext\r\n"},
        {"the log replaced by an empty one after our text without a line end",
         {{Step::Ours, "abc"}, {Step::Replaced, ""}, {Step::Ours, "next\n"}}, "next\r\n"},
        {"the log removed after our text without a line end",
         {{Step::Ours, "abc"}, {Step::Removed, ""}, {Step::Ours, "next\n"}}, "next\r\n"},
        {"the log renamed away after our text without a line end",
         {{Step::Ours, "abc"}, {Step::Rotated, ""}, {Step::Ours, "next\n"}}, "next\r\n"},
        {"the log given to another program, which rewrote it in place to the same size",
         {{Step::Ours, "abc\n"}, {Step::GivenAndRewritten, "abcde"}, {Step::Ours, "next\n"}},
         "abcde\r\nnext\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RunContext ctx;
        ctx.report.path = dir / "REPORT.LOG";
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Ours: log_message(ctx, step.text); break;
            case Step::Appended: {
                std::ofstream out(ctx.report.path, std::ios::binary | std::ios::app);
                out << step.text;
                break;
            }
            case Step::Replaced:
                write_raw(dir / "new", step.text);
                std::filesystem::rename(dir / "new", ctx.report.path);
                break;
            case Step::Removed: std::filesystem::remove(ctx.report.path); break;
            case Step::Rotated:
                std::filesystem::rename(ctx.report.path, ctx.report.path + ".OLD");
                break;
            case Step::GivenAndRewritten: {
                ctx.report.written_by_someone_else();
                std::fstream out(ctx.report.path, std::ios::binary | std::ios::in | std::ios::out);
                out << step.text;
                break;
            }
            }
        }
        EXPECT_EQ(visible(read_raw(ctx.report.path)), visible(c.log)) << c.what;
    }
}

// A flush or a deletion of the log by another program leaves the file the engine wrote to before
// as it was: the next line goes to the file the path names now, and only there.
TEST(LogMessage, NothingMoreGoesToTheFileThePathNoLongerNames) {
    const struct Case {
        const char* what;
        std::function<void(const std::string& log)> change;
        const char* log;  // after the next line
    } cases[] = {
        {"flushed to a file without a final line end",
         [](const std::string& log) {
             write_raw(log + ".new", "flushed");
             std::filesystem::rename(log + ".new", log);
         },
         "flushed\r\nnext\r\n"},
        {"flushed to a file that ends in a line end",
         [](const std::string& log) {
             write_raw(log + ".new", "flushed\r\n");
             std::filesystem::rename(log + ".new", log);
         },
         "flushed\r\nnext\r\n"},
        {"deleted", [](const std::string& log) { std::filesystem::remove(log); }, "next\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RunContext ctx;
        ctx.report.path = dir / "REPORT.LOG";
        log_message(ctx, "first\n");
        // A second name keeps the first file at hand after the path names another.
        std::filesystem::create_hard_link(ctx.report.path, dir / "first file");
        c.change(ctx.report.path);
        log_message(ctx, "next\n");
        EXPECT_EQ(visible(read_raw(ctx.report.path)), visible(c.log));
        EXPECT_EQ(visible(read_raw(dir / "first file")), visible("first\r\n"));
    }
}

// Logs the texts with one call of log_messages, whose list is fixed where the call is written.
void log_together(const RunContext& ctx, const std::vector<LogText>& t) {
    switch (t.size()) {
    case 1: log_messages(ctx, {t[0]}); break;
    case 2: log_messages(ctx, {t[0], t[1]}); break;
    case 3: log_messages(ctx, {t[0], t[1], t[2]}); break;
    case 4: log_messages(ctx, {t[0], t[1], t[2], t[3]}); break;
    default: FAIL() << t.size() << " texts";
    }
}

// Texts logged together print and land as the same texts logged one by one, whatever the log
// ended in before them; the line after them finds the log as the texts one by one leave it.
TEST(LogMessages, TogetherAsOneByOne) {
    const std::string long_value(500, 'v');
    const struct Case {
        const char* what;
        std::optional<std::string> log;  // before the texts; none: not there yet
        const char* earlier;             // a text of ours logged before them, if any
        std::vector<LogText> texts;
    } cases[] = {
        {"a log not there yet", std::nullopt, nullptr,
         {{"Processing %s\n", "QL1.MSG"}, {"From: %s\n", "a@b.example"}}},
        {"an empty log, line ends alone first", "", nullptr, {{"\n"}, {"\n"}, {"first\n"}}},
        {"a log without a final line end", "\xFE AV line", nullptr,
         {{"\n"}, {"Return Code from AV is %d\n", 0}}},
        {"texts without line ends after a log without one", "AV line", nullptr,
         {{"!!!"}, {"\n"}, {"\n"}, {"tail"}}},
        {"line ends alone after our text without one", "x\r\n", nullptr,
         {{"open"}, {"\n"}, {"\n"}, {"closed\n"}}},
        {"a text that starts with a line end", "AV line", nullptr,
         {{"\nUnable to Move File %s to %s\n!!!", "/q/a.MS_", "/q/a.MSG"}, {"next\n"}}},
        {"empty texts between", "x", nullptr, {{""}, {"a"}, {""}, {"\n"}}},
        {"after our earlier text without a line end", "", "!!!", {{"\n"}, {"next\n"}}},
        {"after our earlier line, a value cut in the log", std::nullopt, "line\n",
         {{"Subject: %s\n", long_value}, {"\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RunContext one_by_one, together;
        one_by_one.report.path = dir / "ONE.LOG";
        together.report.path = dir / "TOGETHER.LOG";
        for (const RunContext* ctx : {&one_by_one, &together}) {
            if (c.log) write_raw(ctx->report.path, *c.log);
            if (c.earlier) log_message(*ctx, c.earlier);
        }
        ::testing::internal::CaptureStdout();
        for (const LogText& t : c.texts) log_message(one_by_one, t.format, t.first, t.second);
        const std::string console_one_by_one = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        log_together(together, c.texts);
        const std::string console_together = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(visible(console_together), visible(console_one_by_one));
        EXPECT_EQ(visible(read_raw(together.report.path)),
                  visible(read_raw(one_by_one.report.path)));

        for (const RunContext* ctx : {&one_by_one, &together}) log_message(*ctx, "\n");
        EXPECT_EQ(visible(read_raw(together.report.path)),
                  visible(read_raw(one_by_one.report.path)))
            << "a line end alone after the texts";
    }
}

TEST(LogMessage, LongValuesAreCutInTheLog) {
    TempDir dir;
    RunContext ctx;
    ctx.report.path = dir / "REPORT.LOG";
    log_message(ctx, "Subject: %s\n", std::string(5000, 's'));
    const std::string logged = read_raw(ctx.report.path);
    EXPECT_EQ(logged, std::string(399 - 10, 's').insert(0, "Subject: ") + "\r\n");
}

TEST(LimitLogSize, KeepsAtTheLimitRenamesAbove) {
    struct Case {
        std::size_t size;
        bool renamed;
    } cases[] = {{102400, false}, {102401, true}, {10, false}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string log = dir / "REPORT.LOG";
        write_raw(log, std::string(c.size, 'x'));
        write_raw(log + ".OLD", "an older log");
        ASSERT_TRUE(limit_log_size(log, 100).ok()) << c.size;
        EXPECT_EQ(testing::file_exists(log), !c.renamed) << c.size;
        EXPECT_EQ(read_raw(log + ".OLD").size(), c.renamed ? c.size : 12u) << c.size;
    }
    TempDir dir;
    EXPECT_TRUE(limit_log_size(dir / "missing.log", 1).ok());
    EXPECT_FALSE(testing::file_exists(dir / "missing.log.OLD"));

    // A limit whose byte count does not fit 64 bits must not wrap around to a small one.
    write_raw(dir / "REPORT.LOG", std::string(2049, 'x'));
    ASSERT_TRUE(limit_log_size(dir / "REPORT.LOG", (std::uint64_t{1} << 54) + 1).ok());
    EXPECT_TRUE(testing::file_exists(dir / "REPORT.LOG"));
    EXPECT_FALSE(testing::file_exists(dir / "REPORT.LOG.OLD"));
}

TEST(LimitLogSize, OldNameKeepsTheLogsSpelling) {
    TempDir dir;
    write_raw(dir / "Download.log", std::string(2049, 'd'));
    ASSERT_TRUE(limit_log_size(dir / "DOWNLOAD.LOG", 2).ok());
    EXPECT_EQ(read_raw(dir / "Download.log.OLD").size(), 2049u);
}

}  // namespace
}  // namespace engine
