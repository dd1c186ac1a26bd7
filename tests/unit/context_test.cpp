// The application context: what the shell creates its windows from, the policies the pages run under, the
// grant that limits the shell operations a page may call, and the updater's settings.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>

#include "context/context.hpp"
#include "context/page_table.hpp"

namespace tarnwick::context {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reads the windows by position, so the order in the list is part of what is checked: the popover
// first, then the hud.
TEST(Context, DeclaresThePopoverAndHudWindows) {
  AppContext ctx = build();
  const WindowConfig& popover = ctx.windows[0];
  const WindowConfig& hud = ctx.windows[1];

  EXPECT_EQ(popover.label, "popover");
  EXPECT_EQ(popover.url, "index.html");
  EXPECT_EQ(popover.title, "Tarnwick");
  EXPECT_EQ(popover.width, 366);
  EXPECT_EQ(popover.height, 540);
  EXPECT_TRUE(popover.focus);

  EXPECT_EQ(hud.label, "hud");
  EXPECT_EQ(hud.url, "hud.html");
  EXPECT_EQ(hud.title, "Tarnwick");
  EXPECT_EQ(hud.width, 360);
  EXPECT_EQ(hud.height, 120);
  EXPECT_FALSE(hud.focus);     // created without the keyboard focus ...
  EXPECT_TRUE(hud.focusable);  // ... yet it can take it later

  // Holds for whatever windows the list has, so one added later must meet these rules too or the
  // test changes. The trace names the window in a failure.
  for (const WindowConfig& w : ctx.windows) {
    SCOPED_TRACE(w.label);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_FALSE(w.shadow);
    // Ties the two helpers together: the address built for a window must be one that is_app_page
    // accepts, or the window's own page would get no grant.
    EXPECT_TRUE(is_app_page(page_address(w.url)));
  }
  EXPECT_EQ(page_address("hud.html"), "tarnwick://localhost/hud.html");
}

TEST(Context, CarriesIdentityAndTheBuiltInPages) {
  AppContext ctx = build();
  EXPECT_EQ(ctx.identity.version, "0.1.5");
  EXPECT_EQ(ctx.identity.identifier, "com.tarnwick.app");
  EXPECT_EQ(ctx.identity.product_name, "Tarnwick");
  EXPECT_EQ(ctx.identity.lower_name, "tarnwick");
  EXPECT_TRUE(ctx.global_script_interface);
  // Compares addresses: the context points at the one built-in table and holds no copy of it.
  EXPECT_EQ(ctx.pages, &pages::builtin());
}

TEST(Context, PoliciesAdmitOnlyOurOwnOrigin) {
  AppContext ctx = build();
  // Compared as a whole, so a source added to any directive, or a directive dropped, fails here.
  EXPECT_EQ(ctx.release_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' tarnwick://localhost data:; font-src 'self'; connect-src 'self' tarnwick://localhost; "
            "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
  // Development adds only what Vite's dev server needs: its inline scripts and its hot-reload connection.
  EXPECT_EQ(ctx.development_policy,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' tarnwick://localhost data:; font-src 'self'; "
            "connect-src 'self' tarnwick://localhost ws://localhost:1420 http://localhost:1420; "
            "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
  // Looks for these scheme names anywhere in either policy, whatever directive they might turn up
  // in.
  for (std::string_view policy : {ctx.release_policy, ctx.development_policy}) {
    EXPECT_THAT(std::string(policy), Not(HasSubstr("ipc")));
    EXPECT_THAT(std::string(policy), Not(HasSubstr("asset:")));
  }
  // The port also appears twice in the development policy above; the three have to change
  // together, or the dev pages lose their connection.
  EXPECT_EQ(kDevUrl, "http://localhost:1420/");
}

// One call as the grant sees it. app_page tells whether the calling page came from our own origin,
// as opposed to which window it runs in.
struct OperationCase {
  std::string_view label;
  bool app_page;
  std::string_view operation;
  bool allowed;
};

class GrantOperations : public ::testing::TestWithParam<OperationCase> {};

TEST_P(GrantOperations, AllowOnlyGrantedOperationsToOurWindows) {
  const OperationCase& c = GetParam();
  // Label, page and operation must all pass; one that does not is enough to refuse the call.
  EXPECT_EQ(allows(build().grant, c.label, c.app_page, c.operation), c.allowed);
}

// Many refused rows differ from an allowed one in a single field: the last row is the first with
// app_page false. An empty label or an empty operation is no wildcard and is refused.
INSTANTIATE_TEST_SUITE_P(
    Calls, GrantOperations,
    ::testing::Values(OperationCase{"preferences", true, kStartDragging, true},
                      OperationCase{"popover", true, kStartDragging, true}, OperationCase{"hud", true, kOpenUrl, true},
                      // The Preferences window is created later but named by label, so it has the grant too.
                      OperationCase{"preferences", true, kOpenUrl, true},
                      // Moving or resizing a window directly, the updater and the shortcut service are not granted.
                      OperationCase{"popover", true, "window:set_position", false},
                      OperationCase{"popover", true, "window:set_size", false},
                      OperationCase{"preferences", true, "updater:install", false},
                      OperationCase{"preferences", true, "global-shortcut:register", false},
                      OperationCase{"popover", true, "opener:reveal_item", false},
                      OperationCase{"popover", true, "", false},
                      // A window of another label, or a page we did not serve, gets nothing.
                      OperationCase{"devtools", true, kStartDragging, false}, OperationCase{"", true, kOpenUrl, false},
                      OperationCase{"preferences", false, kStartDragging, false}));

struct UrlCase {
  std::string_view url;
  bool allowed;
};

class GrantUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(GrantUrls, OpenOnlyUrlsOfTheScope) {
  // Label and page are fixed to values that pass, so only the URL decides the result.
  EXPECT_EQ(allows_url(build().grant, "preferences", true, GetParam().url), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Urls, GrantUrls,
                         ::testing::Values(UrlCase{"https://tarnwick.app/help", true},
                                           UrlCase{"http://example.com", true},
                                           UrlCase{"mailto:support@tarnwick.app?subject=Tarnwick%200.1.5", true},
                                           UrlCase{"tel:+15551234567", true}, UrlCase{"https://", true},
                                           UrlCase{"file:///etc/passwd", false}, UrlCase{"file:/home", false},
                                           UrlCase{"javascript:alert(1)", false}, UrlCase{"ssh://host", false},
                                           UrlCase{"data:text/html,hi", false}, UrlCase{"https:/one-slash", false},
                                           UrlCase{"xhttps://example.com", false}, UrlCase{" https://a", false},
                                           UrlCase{"", false}));

// The other half of GrantUrls: the URL is within the scope both times, and first the page, then
// the label, causes the refusal.
TEST(Grant, UrlsNeedOneOfOurWindowsAndPages) {
  Grant grant = build().grant;
  EXPECT_FALSE(allows_url(grant, "preferences", false, "https://example.com"));
  EXPECT_FALSE(allows_url(grant, "other", true, "https://example.com"));
}

struct AddressCase {
  std::string_view address;
  bool ours;
};

class AppPages : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AppPages, OnlyOurOriginIsOurs) { EXPECT_EQ(is_app_page(GetParam().address), GetParam().ours); }

INSTANTIATE_TEST_SUITE_P(Addresses, AppPages,
                         ::testing::Values(AddressCase{"tarnwick://localhost/index.html", true},
                                           AddressCase{"tarnwick://localhost/preferences.html#hosts", true},
                                           AddressCase{"tarnwick://localhost", true},
                                           AddressCase{"tarnwick://localhost.example.com/", false},
                                           AddressCase{"tarnwick://localhost@example.com/", false},
                                           AddressCase{"tarnwick://other/index.html", false},
                                           AddressCase{"http://localhost:1420/", false},
                                           AddressCase{"https://example.com/tarnwick://localhost/", false},
                                           AddressCase{"", false}));

// GLib wants a NUL-terminated string, which a string_view does not promise, hence the copy. The
// result is binary and may contain zero bytes, so its length comes from size. GLib allocated the
// buffer and the caller has to free it.
std::string base64_decode(std::string_view text) {
  std::string copy(text);
  gsize size = 0;
  guchar* raw = g_base64_decode(copy.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(raw), size);
  g_free(raw);
  return out;
}

TEST(Context, UpdaterAsksOneHttpsManifestAndVerifiesWithAMinisignKey) {
  UpdaterConfig updater = build().updater;
  // Stops the test on a mismatch, as the next line reads the first entry.
  ASSERT_EQ(updater.endpoints.size(), 1u);
  std::string_view endpoint = updater.endpoints[0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/latest.json")) << endpoint;
  // Rules out a query, a fragment and placeholders in braces: the address is fixed and carries no
  // details of the installation.
  EXPECT_EQ(endpoint.find_first_of("?#{}"), std::string_view::npos) << endpoint;

  // The key is a whole minisign public-key file: an untrusted comment, then "Ed" + key id + Ed25519 key.
  EXPECT_EQ(updater.pubkey.size(), 152u);
  // Two layers of base64: the setting encodes the whole file, and the file's second line is again
  // base64 with the key inside.
  std::string file = base64_decode(updater.pubkey);
  ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
  std::size_t line_end = file.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  std::string key_line = file.substr(line_end + 1);
  // The file may end with or without a line break; both are accepted.
  if (key_line.ends_with('\n')) key_line.pop_back();
  std::string key = base64_decode(key_line);
  // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key.
  ASSERT_EQ(key.size(), 2u + 8u + 32u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(Context, DefaultWindowIconIsTheCommittedPngAsRgba) {
  Icon icon = build().default_window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 x 32 pixels of 4 bytes each. These checks stop the test early because the lines at the end
  // index into the pixels.
  ASSERT_EQ(icon.rgba.size(), 4096u);

  png_image image{};
  // libpng's simplified interface needs the version set and the rest zeroed before the first call.
  image.version = PNG_IMAGE_VERSION;
  // Built from the source folder, so the test does not depend on the directory it is run from.
  std::string file = std::string(TARNWICK_SOURCE_DIR) + "/icons/tarnwick-32.png";
  ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << image.message;
  // Has to come between the two reads: the first fills in the size and the file's own format, and
  // PNG_IMAGE_SIZE as well as the second read go by the format set here.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> expected(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, expected.data(), 0, nullptr)) << image.message;
  // With both end iterators given, a difference in length counts as a mismatch instead of reading
  // past the shorter one.
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), expected.begin(), expected.end()));

  // Rounded corners: the corner is see-through, the middle is solid.
  EXPECT_EQ(icon.rgba[3], 0);
  // Row 16, column 16 is pixel 16 * 32 + 16 = 528, so its bytes start at 2112 and its alpha is
  // byte 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace tarnwick::context
