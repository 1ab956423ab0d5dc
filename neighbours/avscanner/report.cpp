#include "neighbours/avscanner/report.h"

#include <cstdio>

namespace avscanner {

namespace {

bool is_control(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

std::string replace_controls(std::string_view text, char with) {
    std::string out(text);
    for (char& c : out)
        if (is_control(c)) c = with;
    return out;
}

}  // namespace

platform::Result<Report> Report::open(const std::optional<std::string>& path) {
    if (!path) return Report(std::nullopt);
    auto file = platform::TextStream::open(*path, platform::TextStream::Mode::Append);
    if (!file) return file.error();
    return Report(std::move(file.value()));
}

bool Report::line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    if (!file_) return true;
    return file_->write(text) && file_->put('\n');
}

bool Report::close() {
    std::fflush(stdout);
    if (!file_) return true;
    bool ok = file_->close();
    file_.reset();
    return ok;
}

std::string printable(std::string_view text) { return replace_controls(text, '?'); }

std::string finding_line(std::string_view path, std::string_view status) {
    return printable(path) + '\t' + printable(status);
}

std::string one_word(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == ' ' || is_control(c)) c = '_';
    return out.empty() ? std::string("Unnamed") : out;
}

}  // namespace avscanner
