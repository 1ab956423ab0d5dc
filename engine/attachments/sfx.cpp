#include "engine/attachments/sfx.h"

#include <limits>

#include "platform/files.h"
#include "platform/textstream.h"

namespace engine {

namespace {

// Bytes of the buffer through which the parts of a self-extracting archive are copied.
constexpr std::size_t kSfxCopyBuffer = 1 << 20;

void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

platform::Status append_whole(platform::TextStream& out, std::string_view path,
                              std::string& buffer) {
    auto in = platform::TextStream::open(path, platform::TextStream::Mode::Read, true);
    if (!in) return in.error();
    for (;;) {
        const std::size_t got = in->read(buffer);
        if (in->failed()) return platform::Error::from_errno("cannot read " + std::string(path));
        if (got == 0) return {};
        if (!out.write(std::string_view(buffer).substr(0, got)))
            return platform::Error::from_errno("cannot write " + out.path());
    }
}

}  // namespace

std::string archive_footer(const std::vector<std::string>& names, std::uint32_t zip_size,
                           std::optional<std::uint32_t> stub_size) {
    std::string footer;
    std::uint64_t names_length = 4;
    for (const std::string& name : names) {
        put_le(footer, name.size(), kFooterNameLengthBytes);
        footer += name;
        names_length += kFooterNameLengthBytes + name.size();
    }
    put_le(footer, names.size(), 4);
    put_le(footer, names_length, 4);
    put_le(footer, zip_size, 4);
    if (stub_size) put_le(footer, *stub_size, 4);
    footer += static_cast<char>(kFooterSignature[0]);
    footer += static_cast<char>(kFooterSignature[1]);
    return footer;
}

std::optional<Stub> find_stub(const RunContext& run) {
    const std::string path = platform::resolve(run.run_dir + std::string(kStubName));
    if (!platform::is_regular_file(path)) return std::nullopt;
    const auto size = platform::file_size(path);
    if (!size || *size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return Stub{path, static_cast<std::uint32_t>(*size)};
}

platform::Status make_self_extracting(std::string_view stub, std::string_view zip,
                                      std::string_view footer, std::string_view out) {
    auto file = platform::TextStream::open(out, platform::TextStream::Mode::Write, true);
    if (!file) return file.error();
    std::string buffer(kSfxCopyBuffer, '\0');
    platform::Status status;
    for (std::string_view part : {stub, zip, footer})
        if (status = append_whole(file.value(), part, buffer); !status) break;
    if (status && !file->close())
        status = platform::Error::from_errno("cannot write " + std::string(out));
    if (!status) {
        file->close();
        (void)platform::TextStream::open(out, platform::TextStream::Mode::Write, true);
    }
    return status;
}

}  // namespace engine
