// Addresses of the operator's public services, used as flag defaults. None
// of them is contacted by tests: every test passes its own address.
#pragma once

#include <string_view>

namespace varnel::options {

inline constexpr std::string_view kDefaultDravinURL = "https://dravin.bramwick.dev";
inline constexpr std::string_view kDefaultPeltoURL = "https://pelto.bramwick.dev";
inline constexpr std::string_view kDefaultOIDCIssuer = "https://oauth2.bramwick.dev/auth";
inline constexpr std::string_view kExampleTimestampURL = "https://timestamp.bramwick.dev/api/v1/timestamp";
inline constexpr std::string_view kExampleCIIssuer = "https://token.actions.githubusercontent.com";

}  // namespace varnel::options
