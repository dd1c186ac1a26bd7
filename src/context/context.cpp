#include "context/context.hpp"

#include "context/build_settings.hpp"

namespace tarnwick::context {

namespace generated {
// Written by tools/embed_icon from icons/tarnwick-32.png.
extern const int kWindowIconWidth;
extern const int kWindowIconHeight;
extern const std::uint8_t kWindowIconRgba[];
}  // namespace generated

namespace {

// Images also come from our own scheme and data URLs (every preview is a data URL); connections go only to
// our own origin: the page bridge is a script message handler, which no policy governs.
constexpr std::string_view kReleasePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' tarnwick://localhost data:; font-src 'self'; connect-src 'self' tarnwick://localhost; "
    "object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

// Vite's dev server injects inline scripts and talks to the page over a WebSocket for hot reload.
constexpr std::string_view kDevelopmentPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' tarnwick://localhost data:; font-src 'self'; "
    "connect-src 'self' tarnwick://localhost ws://localhost:1420 http://localhost:1420; "
    "object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

constexpr std::string_view kGrantWindows[] = {"popover", "hud", "preferences"};
// The drag regions of the Preferences page, and the opener; nothing of the updater or the global
// shortcut, which only the native side drives.
constexpr std::string_view kGrantOperations[] = {kStartDragging, kOpenUrl};
constexpr std::string_view kUrlScope[] = {"mailto:*", "tel:*", "http://*", "https://*"};

constexpr std::string_view kEndpoints[] = {build_settings::kUpdateEndpoint};

// Glob match where "*" stands for any run of characters and everything else matches itself exactly.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool contains(std::span<const std::string_view> list, std::string_view item) {
  for (std::string_view entry : list) {
    if (entry == item) return true;
  }
  return false;
}

}  // namespace

AppContext build() {
  AppContext ctx;
  ctx.windows = {
      WindowConfig{
          .label = "popover", .url = "index.html", .title = "Tarnwick", .width = 366, .height = 540, .focus = true},
      WindowConfig{.label = "hud", .url = "hud.html", .title = "Tarnwick", .width = 360, .height = 120, .focus = false},
  };
  ctx.release_policy = kReleasePolicy;
  ctx.development_policy = kDevelopmentPolicy;
  ctx.grant = Grant{kGrantWindows, kGrantOperations, kUrlScope};
  ctx.updater = UpdaterConfig{kEndpoints, build_settings::kUpdaterPubkey};
  ctx.default_window_icon =
      Icon{generated::kWindowIconWidth, generated::kWindowIconHeight,
           std::span<const std::uint8_t>(
               generated::kWindowIconRgba,
               static_cast<std::size_t>(generated::kWindowIconWidth * generated::kWindowIconHeight * 4))};
  ctx.pages = &pages::builtin();
  return ctx;
}

std::string page_address(std::string_view url) {
  std::string address(kAppOrigin);
  address += '/';
  address += url;
  return address;
}

bool is_app_page(std::string_view address) {
  if (!address.starts_with(kAppOrigin)) return false;
  std::string_view rest = address.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/';
}

bool allows(const Grant& grant, std::string_view label, bool app_page, std::string_view operation) {
  return app_page && contains(grant.windows, label) && contains(grant.operations, operation);
}

bool allows_url(const Grant& grant, std::string_view label, bool app_page, std::string_view url) {
  if (!allows(grant, label, app_page, kOpenUrl)) return false;
  for (std::string_view pattern : grant.url_scope) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

}  // namespace tarnwick::context
