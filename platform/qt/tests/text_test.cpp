#include "platform/qt/text.h"

#include <gtest/gtest.h>

namespace platform::qt {
namespace {

TEST(Cp1252Text, TheFirstCharacterOutsideTheCodePageIsNamed) {
    struct Case {
        const char* utf8;
        std::optional<const char*> outside;
    } cases[] = {
        {"", std::nullopt},
        {"PRETTY*.EXE", std::nullopt},
        {"caf\u00e9 \u20ac \u2019 \u0153", std::nullopt},  // é, the euro, a quote, œ: all in the table
        {"\u0444\u0430\u0439\u043b.exe", "\u0444"},         // файл.exe
        {"\u043f\u0430\u0440\u043e\u043b\u044c1", "\u043f"},  // пароль1
        {"ok\u4e2d", "\u4e2d"},
        {"mail \U0001F600", "\U0001F600"},  // outside the basic plane: one character, not a half
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        const auto found = first_outside_cp1252(QString::fromUtf8(c.utf8));
        if (!c.outside) {
            EXPECT_FALSE(found) << found->toStdString();
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->toStdString(), *c.outside);
    }
}

TEST(Cp1252Text, EveryByteRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const QString text = to_qstring(all);
    EXPECT_FALSE(first_outside_cp1252(text));
    EXPECT_EQ(from_qstring(text), all);
}

}  // namespace
}  // namespace platform::qt
