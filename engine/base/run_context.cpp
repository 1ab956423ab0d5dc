#include "engine/base/run_context.h"

#include "platform/names.h"
#include "platform/profile.h"

namespace engine {

std::string read_general_key(const RunContext& ctx, std::string_view key) {
    return read_setting(ctx, "General", key);
}

namespace {

// The run's reader of its settings file, made at the first read (and anew for another file). A
// key read costs one stat of the file; a new spelling of its name counts from the next message.
platform::profile::Reader& settings_reader(const RunContext& ctx) {
    if (!ctx.settings_reader || ctx.settings_reader->file() != ctx.settings_file)
        ctx.settings_reader.emplace(ctx.settings_file,
                                    platform::profile::Reader::Spelling::AtReadAnew);
    return *ctx.settings_reader;
}

}  // namespace

std::string read_setting(const RunContext& ctx, std::string_view section, std::string_view key,
                         std::string_view fallback, std::size_t buffer_size) {
    return settings_reader(ctx).read(section, key, fallback, buffer_size);
}

void read_settings_anew(const RunContext& ctx) {
    if (ctx.settings_reader) ctx.settings_reader->read_anew();
}

SettingsSnapshot::SettingsSnapshot(const RunContext& ctx) : file_(settings_reader(ctx).snapshot()) {}

namespace {

// The run's listing of the directory of `path` and the file-name part; nothing for a name that
// names no file of a directory ("", "." or "..").
std::optional<std::string_view> program_directory(const RunContext& ctx, std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!platform::is_plain_name(name)) return std::nullopt;
    const std::string directory(slash == std::string_view::npos ? std::string_view(".")
                                : slash == 0                    ? std::string_view("/")
                                                                : path.substr(0, slash));
    if (!ctx.file_names || ctx.file_names->directory() != directory)
        ctx.file_names.emplace(directory);
    return name;
}

}  // namespace

std::string program_file(const RunContext& ctx, std::string_view path) {
    const auto name = program_directory(ctx, path);
    return name ? ctx.file_names->path(*name) : platform::resolve(path);
}

bool program_file_exists(const RunContext& ctx, std::string_view path) {
    const auto name = program_directory(ctx, path);
    return name ? ctx.file_names->contains(*name) : platform::exists(path);
}

}  // namespace engine
