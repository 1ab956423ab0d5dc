#include "engine/attachments/zip_inventory.h"

#include <array>

#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "engine/attachments/zip_members.h"
#include "platform/names.h"

namespace engine {

namespace {

constexpr std::string_view kSignatureName = "smime.p7s";
constexpr std::string_view kZipExtension = ".ZIP";
// General-purpose flag bit of an encrypted member.
constexpr unsigned long kEncryptedFlag = 0x1;

}  // namespace

void inventory_attachments(MessageContext& msg) {
    msg.inventory = Inventory::None;
    msg.attachment_count = 0;
    for (const Segment& s : msg.segments) {
        if (!s.is_attachment) continue;
        const std::string_view name = s.display_name ? std::string_view(*s.display_name) : "";
        if (platform::iequals(name, kSignatureName)) msg.signed_mail = true;
        if (!is_generic_part(s)) {
            if (has_extension(name, kZipExtension)) msg.zip_present = true;
            msg.inventory = Inventory::Others;
        } else if (msg.inventory == Inventory::None) {
            msg.inventory = Inventory::GenericOnly;
        }
        ++msg.attachment_count;
    }
}

int read_zip_inventory(const RunContext& run, unzFile archive, std::size_t limit,
                       std::vector<ZipEntry>& entries) {
    unz_global_info64 global{};
    int err = unzGetGlobalInfo64(archive, &global);
    if (err != UNZ_OK) {
        log_message(run, "UNZIP: error %s with zipfile in unzGetGlobalInfo \n", err);
        return err;
    }
    for (ZPOS64_T i = 0; i < global.number_entry && entries.size() <= limit; ++i) {
        if (i > 0 && (err = unzGoToNextFile(archive)) != UNZ_OK) {
            log_message(run, "UNZIP: error %s with zipfile in unzGoToNextFile\n", err);
            return err;
        }
        unz_file_info64 info{};
        // One byte more than a name may hold, so that a longer name shows as too long.
        std::array<char, kMemberNameBytes + 1> name{};
        err = unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), nullptr, 0,
                                      nullptr, 0);
        if (err != UNZ_OK) {
            log_message(run, "UNZIP: error %s with zipfile in unzGetCurrentFileInfo\n", err);
            return err;
        }
        ZipEntry entry;
        entry.name_too_long = info.size_filename > kMemberNameBytes;
        entry.name.assign(name.data(), entry.name_too_long ? kMemberNameBytes : info.size_filename);
        entry.dos_time = static_cast<std::uint32_t>(info.dosDate);
        entry.declared_size = info.uncompressed_size;
        entry.encrypted = (info.flag & kEncryptedFlag) != 0;
        entries.push_back(std::move(entry));
    }
    if (global.number_entry > 0 && (err = unzGoToFirstFile(archive)) != UNZ_OK) {
        log_message(run, "UNZIP: error %s with zipfile in unzGoToNextFile\n", err);
        return err;
    }
    return UNZ_OK;
}

}  // namespace engine
