// The installation's own texts shown in the engine's banner: the notice behind the first line,
// the publisher, the web site and the sales address. Change them here for an installation.
#pragma once

#include <string_view>

namespace engine::product {

inline constexpr std::string_view kNotice = "Mail scanning add-on.";
inline constexpr std::string_view kPublisher = "Published by Example Mail Tools";
inline constexpr std::string_view kWebSite = "www.example.com";
inline constexpr std::string_view kSalesAddress = "sales@example.com";

}  // namespace engine::product
