// The application context: the constant description of the application that the shell starts from —
// identity, the two declared windows, the pages' content-security policies, the permission grant, the
// updater's settings, the default window icon and the built-in page table. Every value is fixed when the
// program is built; start-up builds it once with `build()` and hands it to the shell.
//
// Our pages live at the custom URI scheme "tarnwick", host "localhost": the origin is kAppOrigin and a
// page's address is `page_address(url)`, e.g. "tarnwick://localhost/index.html". The shell registers that
// scheme (secure, CORS-enabled) and answers it with pages::answer (context/page_server.hpp). The policies
// name this origin where the page-to-native channel and the asset scheme of other shells would stand.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/identity.hpp"
#include "context/page_table.hpp"

namespace tarnwick::context {

inline constexpr std::string_view kScheme = "tarnwick";
inline constexpr std::string_view kAppOrigin = "tarnwick://localhost";
// Development builds load the pages from Vite's dev server instead of the page table.
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

struct Identity {
  std::string_view product_name = identity::kProductName;
  std::string_view version = identity::kVersion;        // the one version text everything prints
  std::string_view identifier = identity::kIdentifier;  // names the per-user data and log folders
  std::string_view package_name = "Tarnwick";
  std::string_view authors = "Tarnwick";
  std::string_view description =
      "Beams the screenshot on your clipboard to an SSH host and leaves its path ready to paste.";
  std::string_view lower_name = "tarnwick";
};

// A window the shell creates, hidden, when its event loop starts. Everything not listed keeps the shell's
// default: no position, no minimum or maximum size, no theme, background colour or user agent of its own.
struct WindowConfig {
  std::string_view label;
  std::string_view url;  // a page of the page table, relative to kAppOrigin
  std::string_view title;
  int width = 0;  // logical pixels
  int height = 0;
  bool focus = true;  // takes the keyboard focus when created; it can still be focused later
  bool visible = false;
  bool resizable = false;
  bool decorations = false;  // no title bar, no frame
  bool transparent = true;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool shadow = false;
  bool focusable = true;
};

// Shell operations (not the program's own commands, which every window may call) that a page may ask for
// by name; the shell refuses any other name.
inline constexpr std::string_view kStartDragging = "window:start_dragging";
inline constexpr std::string_view kOpenUrl = "opener:open_url";

struct Grant {
  std::span<const std::string_view> windows;  // window labels the grant applies to
  std::span<const std::string_view> operations;
  std::span<const std::string_view> url_scope;  // patterns for kOpenUrl; "*" matches any text
};

struct UpdaterConfig {
  std::span<const std::string_view> endpoints;  // the release manifest, over HTTPS
  std::string_view pubkey;                      // Base64 of a minisign public-key file (comment + key line)
};

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // 8-bit RGBA, rows top to bottom, not premultiplied
};

struct AppContext {
  Identity identity;
  std::array<WindowConfig, 2> windows;  // "popover" and "hud"; "preferences" is made on demand
  std::string_view release_policy;      // every page of the built program
  std::string_view development_policy;  // pages from kDevUrl in development builds
  Grant grant;
  UpdaterConfig updater;
  Icon default_window_icon;                 // for any window without an icon of its own
  bool global_script_interface = true;      // the shell's page bridge goes into every page
  const pages::PageTable* pages = nullptr;  // never null after build()
};

// The context of this build. Cannot fail: every value is a constant.
AppContext build();

// kAppOrigin + "/" + url: the address a window loads for a page of the table.
std::string page_address(std::string_view url);

// True for an address served by us (kAppOrigin); only such pages get the grant and the program's commands.
bool is_app_page(std::string_view address);

// True when a page of ours in window `label` may call the shell operation `operation`.
bool allows(const Grant& grant, std::string_view label, bool app_page, std::string_view operation);

// True when that page may open `url`: kOpenUrl is granted and `url` matches a pattern of the URL scope.
bool allows_url(const Grant& grant, std::string_view label, bool app_page, std::string_view url);

}  // namespace tarnwick::context
