// The sender's encoders and address check, read back with the independent decoders of the
// test helper.
#include "neighbours/mailsender/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "neighbours/mailsender/arguments.h"
#include "neighbours/mailsender/tests/mail_reader.h"

namespace {

using namespace mailsender;

// Returns the length of the longest line that ends in CR LF, without the CR LF. A trailing piece
// with no CR LF is not measured, so "ab\r\ncde\r\nxxxxx" gives 3.
std::size_t longest_line(const std::string& text) {
    std::size_t longest = 0;
    for (std::size_t pos = 0, end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        longest = std::max(longest, end - pos);
    return longest;
}

// Each case must pass three checks: it decodes back byte for byte, no encoded line is longer than
// 76 characters, and no blank sits directly before a line end. The 75, 76 and 77 'x' lines sit
// around the limit. In the 74 'x' line, the two escaped 8-bit bytes would need 74 + 3 + 3 = 80
// characters. The 300 '=' signs each grow to a three-character escape.
TEST(SenderQuotedPrintable, RoundTripsAndKeepsLinesShort) {
    const std::string cases[] = {
        "",
        "plain\r\n",
        "a=b\r\n",
        "trailing blank \r\nand tab\t\r\n",
        std::string(75, 'x') + "\r\n",
        std::string(76, 'x') + "\r\n",
        std::string(77, 'x') + "\r\n",
        std::string(74, 'x') + "\xE9\xE9\r\n",
        std::string(300, '=') + "\r\n",
        "\xFC\x01\x7F\r\n\r\n",
    };
    for (const std::string& text : cases) {
        auto lines = split_lines(text);
        std::string encoded = quoted_printable(lines);
        EXPECT_EQ(testing_mail::decode_qp(encoded), text) << "input: " << text << "\nencoded: " << encoded;
        // 76 is the quoted-printable line limit, counted without the CR LF.
        EXPECT_LE(longest_line(encoded), 76u) << encoded;
        EXPECT_EQ(encoded.find(" \r\n"), std::string::npos) << "blank before a line end: " << encoded;
    }
}

// TAB and CR LF are accepted, as is a line of 998 characters, but 999 is refused. An 8-bit byte, a
// control character or a CR without a following LF each make the text unfit.
TEST(SenderSevenBit, OnlyPrintableAsciiInShortLines) {
    struct Case {
        std::string text;
        bool fits;
    } cases[] = {
        {"Hello\tworld\r\n", true},
        {std::string(998, 'x'), true},
        {std::string(999, 'x'), false},
        {"caf\xE9", false},
        {"bell\x07", false},
        {"lone\rCR", false},
    };
    for (const Case& c : cases) {
        auto lines = split_lines(c.text);
        EXPECT_EQ(fits_7bit(lines), c.fits) << c.text.substr(0, 40);
    }
}

// base64_line appends to its output string, and that output ends in CR LF. So empty input yields
// only CR LF, and padding shows for inputs of one and two bytes.
TEST(SenderBase64, Rfc4648Vectors) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", "\r\n"},          {"f", "Zg==\r\n"},     {"fo", "Zm8=\r\n"},
                 {"foo", "Zm9v\r\n"},   {"foob", "Zm9vYg==\r\n"}, {"foobar", "Zm9vYmFy\r\n"}};
    for (const Case& c : cases) {
        std::string out;
        base64_line(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(SenderSubject, EncodedWhenEightBitAndNeverBreaksTheHeader) {
    EXPECT_EQ(subject_value("Virus found"), "Virus found");
    // CR and LF each become one blank, so "a\r\nBcc" turns into "a  Bcc". The injected text stays
    // inside the Subject value and cannot start a new header field.
    EXPECT_EQ(subject_value("a\r\nBcc: e@v.il"), "a  Bcc: e@v.il");
    // A 2000-character plain subject comes back cut to exactly 900 characters.
    EXPECT_EQ(subject_value(std::string(2000, 's')).size(), 900u);

    // The input is 40 'a', one 8-bit byte, a blank, 100 'b' and then "?=_". All three closing
    // characters must be escaped inside an encoded word, and the total length forces several
    // words.
    const std::string long_8bit = std::string(40, 'a') + "\xE4 " + std::string(100, 'b') + "?=_";
    const std::string value = subject_value(long_8bit);
    std::string decoded;
    // Walks the encoded words, which are separated by a CR LF plus blank fold. Each word must be
    // at most 75 characters, start with the 17-character windows-1252 Q prefix and end in "?=".
    // Their decoded contents must join to the input.
    for (std::size_t pos = 0;;) {
        auto end = value.find("\r\n ", pos);
        std::string word = value.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        EXPECT_LE(word.size(), 75u) << word;
        ASSERT_EQ(word.rfind("=?windows-1252?Q?", 0), 0u) << word;
        ASSERT_EQ(word.substr(word.size() - 2), "?=") << word;
        // 17 skips the prefix, and 19 = 17 + 2 also drops the closing "?=".
        std::string q = word.substr(17, word.size() - 19);
        for (char& c : q)
            if (c == '_') c = ' ';
        decoded += testing_mail::decode_qp(q);
        if (end == std::string::npos) break;
        // Adding 3 skips the CR LF and the folding blank.
        pos = end + 3;
    }
    EXPECT_EQ(decoded, long_8bit);
}

// An empty optional means the address is accepted; otherwise it holds the reason. A bare local
// part such as "admin" passes. Blanks, tabs, line ends, quotes, commas, angle brackets,
// semicolons, a second '@', an empty side, 8-bit bytes and a 255-character address are each
// refused.
TEST(SenderAddress, AcceptedAndRefused) {
    struct Case {
        std::string address;
        bool accepted;
    } cases[] = {
        {"postmaster@example.org", true}, {"admin", true}, {"o'brien@example.org", true},
        {"a+tag@sub.example.org", true},  {"", false},     {"a b@x.org", false},
        {"a\t@x.org", false},             {"a@x.org\n", false}, {"\"a\"@x.org", false},
        {"a,b@x.org", false},             {"<a@x.org>", false}, {"a@x.org;b", false},
        {"a@b@x.org", false},             {"@x.org", false},   {"a@", false},
        {"caf\xE9@x.org", false},         {std::string(255, 'a'), false},
    };
    for (const Case& c : cases) {
        auto problem = address_problem(c.address);
        EXPECT_EQ(!problem.has_value(), c.accepted)
            << "address: " << c.address << "\nproblem: " << problem.value_or("none");
    }
}

}  // namespace
