// The main window's caption: the design caption, the product version and the host's domain.
#pragma once

#include <string>
#include <string_view>

namespace console {

class Editini;

// The domain the host mail server carries before its administrator sets a real one (a setting
// of the console).
inline constexpr std::string_view kPlaceholderDomain = "localhost";

// The host's domain from hostdir/quillet.ini: [Domain] Domainname; [Special] OutBoundDomain when
// that, trimmed and lower-cased, is the placeholder; when the value so far is blank, the
// placeholder's entry in hostdir/translat.dat; the placeholder itself when that gives nothing.
std::string host_domain(Editini& ini, std::string_view hostdir);

// "Varnholt Administrator v<version> - <domain>", or without "v<version>" when the trimmed
// version is empty (two blanks then stand before the dash).
std::string main_caption(std::string_view version, std::string_view domain);

}  // namespace console
