#include <gtest/gtest.h>

#include "engine/base/message_context.h"
#include "segment_trace.h"

namespace engine {
namespace {

// A segment as the body split adds it, at a line position of the claimed file. Its media type
// is HTML or plain text as its html flag says, unless given.
struct Added {
    std::int64_t at;
    SegmentType type;
    SegmentKind kind;
    bool html;
    std::string_view media_type = {};
    int marks = 0;  // kDeclared, kEnclosed, kWide, kRelatedRoot
};
constexpr int kDeclared = 1, kEnclosed = 2, kWide = 4, kRelatedRoot = 8;

TEST(EngineSegments, SpliceOffsetsFollowTextPartsAndClosedHtmlParts) {
    using T = SegmentType;
    using K = SegmentKind;
    struct Case {
        const char* what;
        std::vector<Added> added;
        SpliceOffsets expected;
    } cases[] = {
        {"single text body", {{120, T::TextPart, K::Copy, false}}, {120, false, 0, false, false}},
        {"alternative: plain text, then quoted-printable HTML",
         {{200, T::PartHeader, K::Copy, false},
          {300, T::TextPart, K::Copy, false},
          {310, T::PartHeader, K::Copy, false},
          {400, T::PartBody, K::PartQuotedPrintable, true},
          {500, T::ClosingBoundary, K::Copy, false}},
         {300, false, 500, true, false}},
        {"a base64 HTML part sets no mark",
         {{300, T::TextPart, K::Copy, false},
          {400, T::PartBody, K::Base64, true},
          {500, T::ClosingBoundary, K::Copy, false}},
         {300, false, 0, false, false}},
        {"the second offset keeps the last point",
         {{100, T::TextPart, K::Copy, false},
          {200, T::TextPart, K::Copy, true},
          {300, T::TextPart, K::Copy, false}},
         {100, false, 300, false, false}},
        {"a mark waits for a closing line",
         {{100, T::TextPart, K::Copy, false}, {200, T::PartBody, K::Copy, true}},
         {100, false, 0, false, true}},
        {"a text that is neither plain nor HTML takes none, whatever its html flag",
         {{100, T::TextPart, K::Copy, true, "text/calendar"},
          {200, T::PartBody, K::Copy, true, "text/calendar"},
          {300, T::ClosingBoundary, K::Copy, false}},
         {0, false, 0, false, false}},
        {"an HTML attachment, an enclosed message's HTML, a wide text: none",
         {{100, T::TextPart, K::Copy, false, {}, kWide},
          {200, T::PartBody, K::Copy, true, {}, kDeclared},
          {300, T::ClosingBoundary, K::Copy, false},
          {400, T::PartBody, K::Copy, true, {}, kEnclosed},
          {500, T::ClosingBoundary, K::Copy, false}},
         {0, false, 0, false, false}},
        {"the HTML root of a multipart/related takes the delimiter in front of its pictures",
         {{100, T::TextPart, K::Copy, false},
          {200, T::PartBody, K::Copy, true, {}, kRelatedRoot},
          {300, T::PartHeader, K::Copy, false}},
         {100, false, 300, true, false}},
        {"any other HTML part waits for a closing line",
         {{100, T::TextPart, K::Copy, false},
          {200, T::PartBody, K::Copy, true},
          {300, T::PartHeader, K::Copy, false}},
         {100, false, 0, false, false}},
        {"the form follows the media type, not the html flag",
         {{100, T::TextPart, K::QuotedPrintable, true, "text/plain"}},
         {100, false, 0, false, false}},
    };
    for (const auto& c : cases) {
        MessageContext msg;
        for (const Added& a : c.added) {
            msg.line_position = a.at;
            const std::string_view media =
                !a.media_type.empty() ? a.media_type : a.html ? kHtmlText : kPlainText;
            Segment& s = add_segment(msg, "/w/1.ATT", a.type, a.kind, false, std::nullopt,
                                     a.html, media);
            s.declared = (a.marks & kDeclared) != 0;
            s.enclosed = (a.marks & kEnclosed) != 0;
            s.wide_charset = (a.marks & kWide) != 0;
            s.related_root = (a.marks & kRelatedRoot) != 0;
        }
        msg.segments.find_splice_offsets(true);
        const SpliceOffsets& s = msg.segments.splice();
        EXPECT_EQ(s.first, c.expected.first) << c.what;
        EXPECT_EQ(s.first_html, c.expected.first_html) << c.what;
        EXPECT_EQ(s.second, c.expected.second) << c.what;
        EXPECT_EQ(s.second_html, c.expected.second_html) << c.what;
        EXPECT_EQ(s.html_pending, c.expected.html_pending) << c.what;
    }
}

TEST(EngineSegments, AddInsertAndTrace) {
    MessageContext msg;
    msg.uue = true;
    add_segment(msg, "/q/QL1.MS_", SegmentType::ClaimedFile, SegmentKind::Copy, false, std::nullopt,
                false);
    add_segment(msg, "/w/4711.HDR", SegmentType::Header, SegmentKind::Copy, false, std::nullopt,
                false);
    std::string path = "/w/report.final.ATT";
    Segment& html = add_segment(msg, path, SegmentType::PartBody, SegmentKind::Copy, true,
                                std::nullopt, true);
    EXPECT_EQ(path, "/w/report.final.ATT") << "the caller's path is not changed";
    EXPECT_EQ(html.display_name, "REPORT_FINAL.HTM");
    EXPECT_TRUE(html.uue) << "the split's flags are copied";
    EXPECT_EQ(html_display_name("/w/12345678"), "12345678.HTM") << "digits without an extension";

    // Inserted behind the cursor, which then points at the new segment.
    msg.segments.set_cursor(std::next(msg.segments.begin()));
    insert_segment_after(msg, "Content-Type: application/zip\n", SegmentType::PartHeader,
                         SegmentKind::Copy, false, std::nullopt);
    insert_segment_after(msg, "/w/77.ATT", SegmentType::PartBody, SegmentKind::Base64, true,
                         "a.txt");
    EXPECT_FALSE(msg.segments.cursor()->uue) << "inserted segments carry no split flags";

    MessageContext moved = std::move(msg);
    EXPECT_EQ(moved.segments.cursor()->file, "/w/77.ATT") << "the cursor moves with the list";
    EXPECT_EQ(testing::segment_trace(moved.segments, {"/w", "/q"}),
              "1 0 1 QUEUE/QL1.MS_ -\n"
              "2 0 1 WORK/#.HDR -\n"
              "6 0 1 \"Content-Type: application/zip\\n\" -\n"
              "7 1 1 WORK/#.ATT a.txt\n"
              "7 0 1 WORK/report.final.ATT REPORT_FINAL.HTM\n");
}

}  // namespace
}  // namespace engine
