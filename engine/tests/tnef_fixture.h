// TNEF files built attribute by attribute, laid out as real writers lay them out: the message
// attributes first, then per attachment attAttachRendData, attAttachTitle, the dates,
// attAttachData, and attAttachment with the MAPI properties (its long file name among them)
// behind the data. Every attribute carries its checksum.
#pragma once

#include <cstdint>
#include <string>

namespace engine::testing {

class TnefWriter {
public:
    static constexpr std::uint32_t kTnefVersion = 0x00089006;
    static constexpr std::uint32_t kOemCodepage = 0x00069007;
    static constexpr std::uint32_t kMessageClass = 0x00078008;
    static constexpr std::uint32_t kSubject = 0x00018004;
    static constexpr std::uint32_t kAttachRendData = 0x00069002;
    static constexpr std::uint32_t kAttachTitle = 0x00018010;
    static constexpr std::uint32_t kAttachModifyDate = 0x00038013;
    static constexpr std::uint32_t kAttachData = 0x0006800F;
    static constexpr std::uint32_t kAttachment = 0x00069005;
    // MAPI property type of an 8-bit string and the property of the long file name.
    static constexpr std::uint16_t kString8 = 0x001E;
    static constexpr std::uint16_t kLongFileName = 0x3707;

    TnefWriter() {
        number(0x223E9F78, 4);
        number(0x0001, 2);
    }

    static std::string le(std::uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    }
    static std::uint16_t checksum(const std::string& data) {
        std::uint16_t sum = 0;
        for (unsigned char c : data) sum = static_cast<std::uint16_t>(sum + c);
        return sum;
    }

    TnefWriter& attribute(std::uint8_t level, std::uint32_t id, const std::string& data) {
        bytes_ += static_cast<char>(level);
        number(id, 4);
        number(data.size(), 4);
        bytes_ += data;
        number(checksum(data), 2);
        return *this;
    }
    // The message attributes a mail client writes before any attachment.
    TnefWriter& message(const std::string& subject) {
        attribute(1, kTnefVersion, le(0x00010000, 4));
        attribute(1, kOemCodepage, le(1252, 4) + le(0, 4));
        attribute(1, kMessageClass, std::string("IPM.Note") + '\0');
        return attribute(1, kSubject, subject + '\0');
    }
    // One attachment by value, its long name in the MAPI properties behind its data.
    // Some writers leave attAttachRendData out: `rend` false.
    TnefWriter& attachment(const std::string& title, const std::string& data,
                           const std::string& long_name, bool rend = true) {
        if (rend) rend_data();
        attribute(2, kAttachTitle, title + '\0');
        attribute(2, kAttachModifyDate, le(2025, 2) + le(3, 2) + le(11, 2) + le(7, 2) + le(34, 2) +
                                            le(26, 2) + le(2, 2));
        attribute(2, kAttachData, data);
        return attribute(2, kAttachment, long_name_properties(long_name));
    }
    TnefWriter& rend_data() {
        return attribute(2, kAttachRendData,
                         le(1, 2) + le(0xFFFFFFFF, 4) + le(0xFFFF, 2) + le(0xFFFF, 2) + le(0, 4));
    }
    TnefWriter& raw(const std::string& bytes) {
        bytes_ += bytes;
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

    static std::string long_name_properties(const std::string& name) {
        std::string value = name + '\0';
        std::string padded = value + std::string((4 - value.size() % 4) % 4, '\0');
        return le(1, 4) + le(kString8, 2) + le(kLongFileName, 2) + le(1, 4) + le(value.size(), 4) +
               padded;
    }

private:
    void number(std::uint64_t value, int bytes) { bytes_ += le(value, bytes); }
    std::string bytes_;
};

}  // namespace engine::testing
