/*
 * Reads and writes single INI keys over platform::profile, with inivalue carrying the value in
 * both directions. Also holds the path helpers that give consoledir and hostdir their normalised,
 * on-disk spelling. Directory and file name are joined with nothing between them, so the file name
 * must begin with '/'. A write always trims inivalue first and leaves the trimmed text in it.
 */
#include "console/editini.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/profile.h"

namespace console {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string join(std::string_view directory, std::string_view fileName) {
    std::string path(directory);
    path += fileName;
    return path;
}

}  // namespace

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    // For example, "  a b\t" gives "a b", and an all-blank text gives "".
    return std::string(text.substr(first, last - first + 1));
}

const std::string& Editini::ReadIniValue(std::string_view directory, std::string_view fileName,
                                         std::string_view key, std::string_view section) {
    // The empty default makes a missing file, section or key read as "".
    inivalue = platform::profile::read(join(directory, fileName), section, key, {},
                                       platform::profile::kWhole);
    return inivalue;
}

platform::Status Editini::WriteIniValue(std::string_view directory, std::string_view fileName,
                                        std::string_view key, std::string_view section) {
    inivalue = trimmed(inivalue);
    return platform::profile::write(join(directory, fileName), section, key,
                                    std::string_view(inivalue));
}

platform::Status Editini::WriteIniDefault(std::string_view directory, std::string_view fileName,
                                          std::string_view key, std::string_view section) {
    // ReadIniValue overwrites inivalue, so the value to write is saved first. It is restored only
    // when the key reads blank; otherwise inivalue keeps the value that was read.
    const std::string fallback = inivalue;
    if (!trimmed(ReadIniValue(directory, fileName, key, section)).empty()) return {};
    inivalue = fallback;
    return WriteIniValue(directory, fileName, key, section);
}

void Editini::ResolveAppDirectory() { consoledir = short_path(platform::executable_directory()); }

void Editini::ShortenHostPath() { hostdir = short_path(hostdir); }

std::string absolute_path(std::string_view path) {
    namespace fs = std::filesystem;
    fs::path p{std::string(path)};
    if (p.is_relative()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        // If the working directory cannot be read, the path stays relative.
        if (!ec) p = cwd / p;
    }
    std::string out = p.lexically_normal().string();
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string short_path(std::string_view path) {
    if (path.empty()) return {};
    const std::string absolute = absolute_path(path);
    // The root, held as "", is checked for existence as "/".
    const std::string probe = absolute.empty() ? "/" : absolute;
    if (!platform::exists(probe)) return {};
    return absolute_path(platform::resolve(probe));
}

}  // namespace console
