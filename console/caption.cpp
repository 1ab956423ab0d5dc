#include "console/caption.h"

#include "console/editini.h"
#include "console/texts.h"
#include "platform/names.h"

namespace console {

namespace {

constexpr std::string_view kTranslationTable = "/translat.dat";

}  // namespace

std::string host_domain(Editini& ini, std::string_view hostdir) {
    std::string domain = ini.ReadIniValue(hostdir, kHostSettingsFile, "Domainname", "Domain");
    if (platform::to_lower(trimmed(domain)) == kPlaceholderDomain)
        domain = ini.ReadIniValue(hostdir, kHostSettingsFile, "OutBoundDomain", "Special");
    if (trimmed(domain).empty()) {
        domain = LookupKeyValueFile(std::string(hostdir) + std::string(kTranslationTable),
                                    kPlaceholderDomain, "=");
        if (domain.empty()) domain = kPlaceholderDomain;
    }
    return domain;
}

std::string main_caption(std::string_view version, std::string_view domain) {
    std::string caption(texts::kMainCaption);
    if (!trimmed(version).empty()) caption += "v" + std::string(version);
    return caption + " - " + std::string(domain);
}

}  // namespace console
