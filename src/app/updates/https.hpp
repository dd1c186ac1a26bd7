// Downloads into memory over HTTPS for the updater (libsoup 3). The server certificate is always checked,
// only https:// addresses are fetched (redirects included), and every transfer is bounded in time and size.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/error.hpp"

typedef struct _GTlsDatabase GTlsDatabase;

namespace tarnwick::updates {

struct HttpsLimits {
  std::chrono::seconds io_timeout;  // connecting, and each wait for the server
  std::chrono::seconds total;       // the whole transfer
  std::size_t max_bytes;
};

inline constexpr HttpsLimits kManifestLimits{std::chrono::seconds{15}, std::chrono::seconds{30}, 1 << 20};
inline constexpr HttpsLimits kPackageLimits{std::chrono::seconds{30}, std::chrono::seconds{600}, 256u << 20};

// The body of a 200 answer. `trust` replaces the system's trust store as the anchors the server
// certificate is checked against; the program always passes null, only tests pass the CA they made,
// and a build without tests (BUILD_TESTING off) refuses it.
Result<std::string> https_get(const std::string& url, const HttpsLimits& limits, GTlsDatabase* trust);

}  // namespace tarnwick::updates
