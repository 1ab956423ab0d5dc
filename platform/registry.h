// A file-backed registry: one file per hive ("HKEY_CURRENT_USER.reg", ...) in the registry editor's
// text format, in the store directory. Keys and value names compare without case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::registry {

// VARNHOLT_REGISTRY_DIR when set in a test build (VARNHOLT_TEST_SEAMS; tests point it at a
// fixture), else
// $XDG_CONFIG_HOME/varnholt/registry, else ~/.config/varnholt/registry.
std::string store_directory();

bool key_exists(std::string_view hive, std::string_view key);

// A string value (REG_SZ).
std::optional<std::string> read_string(std::string_view hive, std::string_view key,
                                       std::string_view name);
// The raw bytes of a value: a string's bytes, a dword's four bytes little-endian, hex data.
std::optional<std::vector<std::uint8_t>> read_bytes(std::string_view hive, std::string_view key,
                                                    std::string_view name);

Status write_string(std::string_view hive, std::string_view key, std::string_view name,
                    std::string_view value);
Status write_dword(std::string_view hive, std::string_view key, std::string_view name,
                   std::uint32_t value);

// Writes the key and every key below it to `out_file` in the registry editor's export format.
Status export_branch(std::string_view hive, std::string_view key, std::string_view out_file);

}  // namespace platform::registry
