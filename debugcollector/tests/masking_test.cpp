// The masked copies of the gathered text files (settings, logs, data files, the multipop list)
// and registry exports: what is masked, what passes byte for byte, and that the cut between the
// pieces of a stream never changes the result.
#include <gtest/gtest.h>

#include <string>

#include "debugcollector/masking.h"

namespace debugcollector {
namespace {

struct MaskCase {
    const char* name;
    MaskFormat format;
    std::string input;
    std::string expected;
};

const MaskCase kCases[] = {
    {"IniPassword", MaskFormat::Ini, "[Config]\r\nFTPProxyPassword=ftp-secret\r\nFtpHost=h\r\n",
     "[Config]\r\nFTPProxyPassword=********\r\nFtpHost=h\r\n"},
    {"IniBlanksAroundKeyAndValue", MaskFormat::Ini, "  SocksPassword = a b \r\n",
     "  SocksPassword = ********\r\n"},
    {"IniAnyCase", MaskFormat::Ini, "HTTPProxypassword=x\nPASSWORD=y\n",
     "HTTPProxypassword=********\nPASSWORD=********\n"},
    {"IniQuotedValueAndEqualsInValue", MaskFormat::Ini, "Password=\"a=b\"\r\n",
     "Password=********\r\n"},
    {"IniEmptyOrBlankValueStays", MaskFormat::Ini, "Password=\r\nPassword=  \r\nPassword=\n",
     "Password=\r\nPassword=  \r\nPassword=\n"},
    {"IniLoneCrEndsALine", MaskFormat::Ini, "User=a\rPassword=x\rHost=h\r",
     "User=a\rPassword=********\rHost=h\r"},
    {"IniCommentedPassword", MaskFormat::Ini, ";Password=old\r\n", ";Password=********\r\n"},
    {"IniNeedleAfterFalseStart", MaskFormat::Ini, "PPassword=a\npasspassword=b\n",
     "PPassword=********\npasspassword=********\n"},
    {"IniOnlyTheNameBeforeTheEqualsCounts", MaskFormat::Ini,
     "User=password\nno equals password\nMy password is = not a word before =\n",
     "User=password\nno equals password\nMy password is = not a word before =\n"},
    {"IniEveryPasswordForm", MaskFormat::Ini,
     "Passwort=a\nPass=b\npwd=c\nSMTP_PWD=d\nPassWd=e\n",
     "Passwort=********\nPass=********\npwd=********\nSMTP_PWD=********\nPassWd=********\n"},
    {"LogLinePassAfterOtherWords", MaskFormat::Ini,
     "12:00 login user=bob pass=s3cret host=h\r\n12:01 done\r\n",
     "12:00 login user=bob pass=********\r\n12:01 done\r\n"},
    {"LogLinePwdInsideAWord", MaskFormat::Ini, "connect db;pwd=s3cret;x\n",
     "connect db;pwd=********\n"},
    {"LogLineBlanksBeforeTheEquals", MaskFormat::Ini, "at 9 Password = s3cret\n",
     "at 9 Password = ********\n"},
    {"LogLineNeedleOnlyInAnEarlierWord", MaskFormat::Ini, "password sent user=bob\n",
     "password sent user=bob\n"},
    {"AccountsEverythingAfterTheServer", MaskFormat::Accounts,
     "# Multipop users: user,POP3 server,POP3 account\r\n"
     "ann@example.org,pop3.remote.example,ann\r\n"
     "bob@example.org,pop3.remote.example,bob,s3cret\r\n"
     "short,line\r\n; ann,x,y\r\n",
     "# Multipop users: user,POP3 server,********\r\n"
     "ann@example.org,pop3.remote.example,********\r\n"
     "bob@example.org,pop3.remote.example,********\r\n"
     "short,line\r\n; ann,x,********\r\n"},
    {"SmtpAuthLoginPasswordLine", MaskFormat::Ini,
     "S: 334 VXNlcm5hbWU6\r\nC: Ym9i\r\nS: 334 UGFzc3dvcmQ6\r\nC: c2VjcmV0LXNtdHA=\r\nS: 235 ok\r\n",
     "S: 334 VXNlcm5hbWU6\r\nC: Ym9i\r\nS: 334 UGFzc3dvcmQ6\r\nC: ********\r\nS: 235 ok\r\n"},
    {"SmtpAuthLoginPasswordAfterABlankLine", MaskFormat::Ini,
     "09:41 << 334 UGFzc3dvcmQ6\n\n09:41 >> c2VjcmV0\n09:41 << 235 ok\n",
     "09:41 << 334 UGFzc3dvcmQ6\n\n09:41 >> ********\n09:41 << 235 ok\n"},
    {"HttpAuthorizationHeaders", MaskFormat::Ini,
     "Authorization: Basic Ym9iOnNlY3JldA==\r\nproxy-authorization: Basic cHJveHk6eA==\r\n"
     "Host: h\r\n",
     "Authorization: ********\r\nproxy-authorization: ********\r\nHost: h\r\n"},
    {"IniTokenKeyAndCredentialNames", MaskFormat::Ini,
     "AuthToken=t1\r\nApiKey=k2\r\nDKIMPrivateKey=MIIE\r\nCredentials=c4\r\nVendorKey=v\r\n",
     "AuthToken=********\r\nApiKey=********\r\nDKIMPrivateKey=********\r\nCredentials=********\r\n"
     "VendorKey=v\r\n"},
    {"AccountsEmptyAccountStays", MaskFormat::Accounts, "u,s,\nu,s, \n", "u,s,\nu,s, \n"},
    {"IniSecretSection", MaskFormat::Ini, "[Passwords]\nuser1=a\n[Other]\nuser2=b\n",
     "[Passwords]\nuser1=********\n[Other]\nuser2=b\n"},
    {"IniLastLineWithoutLineEnd", MaskFormat::Ini, "Password=abc", "Password=********"},
    {"IniBinaryBytesPass", MaskFormat::Ini, std::string("K=\x00\xff\x1a\r\n", 7),
     std::string("K=\x00\xff\x1a\r\n", 7)},
    {"RegistryString", MaskFormat::Registry,
     "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\V]\r\n\"SmtpPassword\"=\"s\"\r\n\"Path\"=\"/x\"\r\n",
     "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\V]\r\n\"SmtpPassword\"=\"********\"\r\n\"Path\"=\"/x\"\r\n"},
    {"RegistryEqualsInsideTheName", MaskFormat::Registry, "\"a=b Password\"=\"s\"\r\n",
     "\"a=b Password\"=\"********\"\r\n"},
    {"RegistryEscapedQuoteInName", MaskFormat::Registry, "\"x\\\"=y\"=\"v\"\r\n\"Password\"=\"s\"\r\n",
     "\"x\\\"=y\"=\"v\"\r\n\"Password\"=\"********\"\r\n"},
    {"RegistryHexOverLines", MaskFormat::Registry,
     "\"Password\"=hex:01,02,\\\r\n  03,04,\\\r\n  05\r\n\"Next\"=dword:00000001\r\n",
     "\"Password\"=\"********\"\r\n\"Next\"=dword:00000001\r\n"},
    {"RegistryKeptHexOverLines", MaskFormat::Registry,
     "\"Data\"=hex:01,\\\r\n  02\r\n", "\"Data\"=hex:01,\\\r\n  02\r\n"},
    {"RegistryDword", MaskFormat::Registry, "\"Password\"=dword:0000002a\r\n",
     "\"Password\"=\"********\"\r\n"},
    {"RegistrySecretKeyAndItsSubkeys", MaskFormat::Registry,
     "[HKEY_LOCAL_MACHINE\\S\\V\\Passwords]\r\n@=\"a\"\r\n\"u\"=\"b\"\r\n"
     "[HKEY_LOCAL_MACHINE\\S\\V]\r\n\"u\"=\"c\"\r\n",
     "[HKEY_LOCAL_MACHINE\\S\\V\\Passwords]\r\n@=\"********\"\r\n\"u\"=\"********\"\r\n"
     "[HKEY_LOCAL_MACHINE\\S\\V]\r\n\"u\"=\"c\"\r\n"},
    {"RegistryValueTextDoesNotCount", MaskFormat::Registry, "\"User\"=\"password\"\r\n",
     "\"User\"=\"password\"\r\n"},
    // Every further form a secret takes in the gathered files.
    {"AccountsCommentedOut", MaskFormat::Accounts,
     "#ann@example.org,pop3.example,ann,s3cret\r\n;bob@example.org,pop3.example,bob\r\n",
     "#ann@example.org,pop3.example,********\r\n;bob@example.org,pop3.example,********\r\n"},
    {"IniCrOnlyLineEnds", MaskFormat::Ini, "[Passwords]\ru=a\r[Other]\rv=b\r",
     "[Passwords]\ru=********\r[Other]\rv=b\r"},
    {"LogPassCommand", MaskFormat::Ini, "09:41:02 >> USER bob\r\n09:41:02 >> PASS s3cret\r\n",
     "09:41:02 >> USER bob\r\n09:41:02 >> PASS ********\r\n"},
    {"LogAuthPlain", MaskFormat::Ini, "C: AUTH PLAIN AGJvYgBzM2NyZXQ=\nS: 235 ok\n",
     "C: AUTH PLAIN ********\nS: 235 ok\n"},
    {"UrlCredentials", MaskFormat::Ini,
     "get ftp://bob:s3cret@ftp.example.org/pub and http://u:p@h\n",
     "get ftp://bob:********@ftp.example.org/pub and http://u:********@h\n"},
    {"LoginValueWithCredentials", MaskFormat::Ini, "Login=bob:s3cret@pop3.example\r\n",
     "Login=bob:********@pop3.example\r\n"},
    {"ColonForm", MaskFormat::Ini, "Password: s3cret\nUser: bob\n",
     "Password: ********\nUser: bob\n"},
    {"XmlElementAndAttribute", MaskFormat::Ini,
     "<Password>s3cret</Password>\n<Account user=\"bob\" password=\"s3cret\"/>\n",
     "<Password>********</Password>\n<Account user=\"bob\" password=********\n"},
    {"JsonMember", MaskFormat::Ini, "{\"user\": \"bob\", \"password\": \"s3cret\"}\n",
     "{\"user\": \"bob\", \"password\": ********\n"},
    {"SecretNamesWithoutPass", MaskFormat::Ini,
     "SMTPAuthPW=a\nSecret=b\nKennwort=c\nClientSecret = d\n",
     "SMTPAuthPW=********\nSecret=********\nKennwort=********\nClientSecret = ********\n"},
    {"IniContinuedValue", MaskFormat::Ini, "Password=first \\\r\n  second\r\nHost=h\r\n",
     "Password=********\r\n  ********\r\nHost=h\r\n"},
    {"Utf8ByteOrderMark", MaskFormat::Ini, "\xef\xbb\xbfPassword=s3cret\r\n",
     "\xef\xbb\xbfPassword=********\r\n"},
    {"Utf16LeByteOrderMark", MaskFormat::Ini,
     std::string("\xff\xfeP\0=\0x\0\r\0\n\0", 12) ,
     std::string("\xff\xfeP\0=\0x\0\r\0\n\0", 12)},
    {"Utf16BeSecret", MaskFormat::Ini, std::string("\xfe\xff\0p\0w\0=\0x", 10),
     std::string("\xfe\xff\0p\0w\0=\0*\0*\0*\0*\0*\0*\0*\0*", 24)},
};

std::string in_pieces(MaskFormat format, const std::string& input, std::size_t piece) {
    Masker masker(format);
    std::string out;
    for (std::size_t i = 0; i < input.size(); i += piece)
        masker.step({input.data() + i, std::min(piece, input.size() - i)}, out);
    masker.flush(out);
    return out;
}

TEST(CollectorMasking, MasksPasswordValuesAndKeepsEverythingElse) {
    for (const MaskCase& c : kCases) {
        EXPECT_EQ(mask_text(c.format, c.input), c.expected) << c.name << "\ninput: " << c.input;
        for (std::size_t piece : {1u, 2u, 5u})
            EXPECT_EQ(in_pieces(c.format, c.input, piece), c.expected)
                << c.name << " in pieces of " << piece;
    }
}

TEST(CollectorMasking, MaskingTwiceChangesNothing) {
    for (const MaskCase& c : kCases)
        EXPECT_EQ(mask_text(c.format, c.expected), c.expected) << c.name;
}

// A UTF-16 settings file masked in its own encoding, and a line too long to look through.
TEST(CollectorMasking, DecodesByTheByteOrderMarkAndBoundsALine) {
    auto utf16le = [](std::string_view text) {
        std::string out = "\xff\xfe";
        for (char c : text) {
            out += c;
            out += '\0';
        }
        return out;
    };
    EXPECT_EQ(mask_text(MaskFormat::Ini, utf16le("[Config]\r\nFTPProxyPassword=s3cret\r\nHost=h\r\n")),
              utf16le("[Config]\r\nFTPProxyPassword=********\r\nHost=h\r\n"));
    const std::string long_line(kMaxMaskedLine + 10, 'x');
    EXPECT_EQ(mask_text(MaskFormat::Ini, "a=b\n" + long_line + "pass=s3cret\nc=d\n"),
              "a=b\n********\nc=d\n");
}

TEST(CollectorMasking, FormatFollowsTheFileName) {
    struct Row {
        const char* name;
        std::optional<MaskFormat> expected;
    };
    const Row rows[] = {
        {"VARNHOLT.INI", MaskFormat::Ini},     {"Garnofel.ini", MaskFormat::Ini},
        {"regentries.reg", MaskFormat::Registry}, {"REGENTRIES.REG", MaskFormat::Registry},
        {"other.reg", std::nullopt},           {"users.dat", MaskFormat::Ini},
        {"x.ini.txt", MaskFormat::Ini},        {".ini", MaskFormat::Ini},
        {"REPORT.LOG", MaskFormat::Ini},       {"notes.txt", MaskFormat::Ini},
        {"MULTIPOP.DAT", MaskFormat::Accounts}, {"multipop.dat", MaskFormat::Accounts},
        {"debugvh.zip", std::nullopt},         {"prog.exe", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(mask_format_for(r.name), r.expected) << r.name;
}

}  // namespace
}  // namespace debugcollector
