// The own-mail proof: its value pinned to an independent computation, what it accepts and
// refuses, and the key file's creation, reuse and protection.
#include "platform/ownmail.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace platform::ownmail;

namespace {

constexpr const char* kMessageId = "<20240105T101500.4d2.9f3a@example.org>";
constexpr const char* kDate = "Fri, 05 Jan 2024 10:15:00 +0100";

Key counting_key(unsigned char first) {
    Key key;
    for (std::size_t i = 0; i < kKeyBytes; ++i) key.bytes()[i] = static_cast<unsigned char>(first + i);
    return key;
}

class OwnMailKey : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("ownmail_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path key_path() const { return dir_ / std::string(kKeyFileName); }
    fs::path dir_;
};

TEST(OwnMailProof, MatchesKeyedBlake2bOverTheCanonicalInput) {
    // Computed with Python's hashlib.blake2b(key=bytes(range(32)), digest_size=32).
    EXPECT_EQ(make_proof(counting_key(0), kMessageId, kDate),
              "29d12dc9572d27e87bb924b713a8bee8ab432ae243a977aff146384362938301");
    EXPECT_EQ(canonical_input("  <a@b>\t", " d \r\n"), "v1\n<a@b>\nd");
    EXPECT_EQ(proof_line(counting_key(0), kMessageId, kDate),
              "X-Varnholt-Proof: 29d12dc9572d27e87bb924b713a8bee8ab432ae243a977aff146384362938301");
}

TEST(OwnMailProof, VerifyAcceptsOnlyTheProofOfTheSameFieldsAndKey) {
    const Key key = counting_key(0);
    const std::string good = make_proof(key, kMessageId, kDate);
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string flipped = good;
    flipped[10] = flipped[10] == '0' ? '1' : '0';

    struct Case {
        const char* what;
        Key key;
        std::string message_id, date, value;
        bool expected;
    } cases[] = {
        {"valid proof", key, kMessageId, kDate, good, true},
        {"blanks around values and proof", key, std::string(" ") + kMessageId + " ",
         std::string(kDate) + "\r\n", "  " + good + " ", true},
        {"upper-case hex", key, kMessageId, kDate, upper, true},
        {"altered Message-ID", key, "<20240105T101500.4d2.9f3b@example.org>", kDate, good, false},
        {"altered Date", key, kMessageId, "Fri, 05 Jan 2024 10:15:01 +0100", good, false},
        {"fields swapped", key, kDate, kMessageId, good, false},
        {"other key", counting_key(1), kMessageId, kDate, good, false},
        {"one digit changed", key, kMessageId, kDate, flipped, false},
        {"empty value", key, kMessageId, kDate, "", false},
        {"too short", key, kMessageId, kDate, good.substr(0, 62), false},
        {"too long", key, kMessageId, kDate, good + "00", false},
        {"not hex", key, kMessageId, kDate, "zz" + good.substr(2), false},
        {"hex with inner blank", key, kMessageId, kDate, good.substr(0, 31) + " " + good.substr(32),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify_proof(c.key, c.message_id, c.date, c.value), c.expected)
            << c.what << "\n  Message-ID: " << c.message_id << "\n  Date: " << c.date
            << "\n  value: " << c.value;
    }
}

TEST_F(OwnMailKey, CreatedOnceWithMode0600AndReadBackByLaterCalls) {
    auto first = load_or_create_key(dir_.string());
    ASSERT_TRUE(first.ok()) << first.error().text;
    struct stat st {};
    ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kKeyBytes));
    EXPECT_NE(first->bytes(), Key().bytes()) << "an all-zero key";

    auto second = load_or_create_key(dir_.string());
    ASSERT_TRUE(second.ok()) << second.error().text;
    EXPECT_EQ(first->bytes(), second->bytes());

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{std::string(kKeyFileName)}) << "temporary file left";
}

TEST_F(OwnMailKey, ProgramsRacingForTheFirstKeyAllGetTheWinnersKey) {
    constexpr int kRacers = 12;
    std::vector<std::thread> threads;
    std::vector<std::optional<std::array<unsigned char, kKeyBytes>>> keys(kRacers);
    for (int i = 0; i < kRacers; ++i)
        threads.emplace_back([&, i] {
            auto k = load_or_create_key(dir_.string());
            if (k.ok()) keys[i] = k->bytes();
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kRacers; ++i) {
        ASSERT_TRUE(keys[i].has_value()) << "racer " << i << " failed";
        EXPECT_EQ(*keys[i], *keys[0]) << "racer " << i;
    }
}

TEST_F(OwnMailKey, DamagedKeyIsRefusedAndKept) {
    { std::ofstream(key_path(), std::ios::binary) << "short"; }
    auto k = load_or_create_key(dir_.string());
    ASSERT_FALSE(k.ok());
    EXPECT_NE(k.error().text.find("damaged"), std::string::npos) << k.error().text;
    EXPECT_EQ(fs::file_size(key_path()), 5u) << "the damaged file was replaced";
}

TEST_F(OwnMailKey, KeyOpenToOthersIsRestrictedTo0600) {
    auto made = load_or_create_key(dir_.string());
    ASSERT_TRUE(made.ok()) << made.error().text;
    ASSERT_EQ(::chmod(key_path().c_str(), 0644), 0);
    auto again = load_or_create_key(dir_.string());
    ASSERT_TRUE(again.ok()) << again.error().text;
    EXPECT_EQ(again->bytes(), made->bytes());
    struct stat st {};
    ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OwnMailKey, SymbolicLinkInPlaceOfTheKeyIsRefused) {
    fs::path target = dir_ / "elsewhere";
    { std::ofstream(target, std::ios::binary) << std::string(kKeyBytes, 'k'); }
    fs::create_symlink(target, key_path());
    EXPECT_FALSE(load_or_create_key(dir_.string()).ok());
}

}  // namespace
