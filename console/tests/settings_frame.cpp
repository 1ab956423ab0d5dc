#include "console/tests/settings_frame.h"

#include "console/tests/console_dir.h"
#include "platform/profile.h"

namespace console::testing {

std::vector<std::string> WatchedBoxes::texts() const {
    std::vector<std::string> out;
    for (const auto& r : shown()) out.push_back(r.box.text);
    return out;
}

SettingsFrame::SettingsFrame() { ini_.consoledir = tmp_.path().toStdString(); }

std::optional<std::string> SettingsFrame::select_path(std::string_view picker,
                                                      std::string_view start) {
    path_requests.push_back({std::string(picker), std::string(start)});
    if (path_answers.empty()) return std::nullopt;
    auto answer = std::move(path_answers.front());
    path_answers.pop_front();
    return answer;
}

std::string SettingsFrame::settings_text() const { return read_file(settings()); }

void SettingsFrame::write_settings(const std::string& text) const { write_file(settings(), text); }

std::string SettingsFrame::get(const char* section, const char* key) const {
    return platform::profile::read(settings(), section, key);
}

void SettingsFrame::set(const char* section, const char* key, const std::string& value) const {
    platform::profile::write(settings(), section, key, std::string_view(value));
}

}  // namespace console::testing
