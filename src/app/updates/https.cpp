/*
 * Fetches one address into memory, following redirects by hand so that each new address passes the
 * same https check as the first. https_get opens a session and loops: send, then follow a
 * redirect, fail on a status other than 200, or hand the stream to read_body. The deadline is
 * fixed once before the loop, so time spent on redirects counts against the body's share.
 */
#include "app/updates/https.hpp"

#include <libsoup/soup.h>

#include <memory>

#include "app/updates/failure.hpp"
#include "base/identity.hpp"

namespace tarnwick::updates {

namespace {

constexpr int kMaxRedirects = 5;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// A GError is a plain struct, not a GObject, so it needs a deleter of its own.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// The redirect target, resolved against the address that answered; empty when there is none.
std::string redirect_target(SoupMessage* message, const std::string& from) {
  // The header text belongs to the message; the resolved address is a new string that g_free
  // releases. A Location of `/b/c` takes its scheme and host from `from`.
  const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
  if (!location) return {};
  gchar* resolved = g_uri_resolve_relative(from.c_str(), location, G_URI_FLAGS_NONE, nullptr);
  if (!resolved) return {};
  std::string target(resolved);
  g_free(resolved);
  return target;
}

Result<std::string> read_body(GInputStream* body, const std::string& url, const HttpsLimits& limits,
                              std::chrono::steady_clock::time_point deadline) {
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    // Tested between reads, so a server that trickles data inside the io timeout is still cut off.
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected(fail(url + ": took longer than " + std::to_string(limits.total.count()) + " s"));
    GError* raw_error = nullptr;
    gssize got = g_input_stream_read(body, buffer, sizeof buffer, nullptr, &raw_error);
    if (got < 0) {
      std::unique_ptr<GError, ErrorFree> error(raw_error);
      return std::unexpected(fail(url + ": " + error->message));
    }
    if (got == 0) return data;
    // Checked before appending, so `data` stays within the limit; exactly max_bytes still passes.
    // At a limit of 1048576, holding 1000000 bytes and reading 65536 more makes 1065536 and fails.
    if (data.size() + static_cast<std::size_t>(got) > limits.max_bytes)
      return std::unexpected(fail(url + ": answer larger than " + std::to_string(limits.max_bytes) + " bytes"));
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::string> https_get(const std::string& address, const HttpsLimits& limits, GTlsDatabase* trust) {
  const auto deadline = std::chrono::steady_clock::now() + limits.total;
  const std::string agent = std::string(identity::kProductName) + "/" + std::string(identity::kVersion);
  // A session per transfer: a libsoup session belongs to the thread that made it, and checks run on
  // whichever worker or watcher thread asks.
  Owned<SoupSession> session(soup_session_new_with_options(
      "timeout", static_cast<guint>(limits.io_timeout.count()), "idle-timeout",
      static_cast<guint>(limits.io_timeout.count()), "user-agent", agent.c_str(), nullptr));
  if (trust) {
#ifdef TARNWICK_TEST_TRUST
    soup_session_set_tls_database(session.get(), trust);
#else
    // Only the tests hand in trust anchors of their own; a build without tests takes none.
    return std::unexpected(fail("another trust store is not available in this build"));
#endif
  }

  std::string url = address;
  for (int redirects = 0;; ++redirects) {
    // Also checked after a redirect: a plain-http hop would let anyone on the way answer for the server.
    if (!url.starts_with("https://")) return std::unexpected(fail("refusing the non-https address " + url));
    Owned<SoupMessage> message(soup_message_new("GET", url.c_str()));
    if (!message) return std::unexpected(fail("invalid address " + url));
    // libsoup would otherwise follow redirects itself, past the https check above.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);

    GError* raw_error = nullptr;
    Owned<GInputStream> body(soup_session_send(session.get(), message.get(), nullptr, &raw_error));
    if (!body) {
      std::unique_ptr<GError, ErrorFree> error(raw_error);
      return std::unexpected(fail(url + ": " + error->message));
    }
    guint status = soup_message_get_status(message.get());
    // 304 lies in the redirect range but names no new address; it drops to the status check below
    // and fails there.
    if (SOUP_STATUS_IS_REDIRECTION(status) && status != SOUP_STATUS_NOT_MODIFIED) {
      std::string target = redirect_target(message.get(), url);
      g_input_stream_close(body.get(), nullptr, nullptr);
      if (target.empty()) return std::unexpected(fail(url + ": redirect without a usable Location"));
      // The count is 0 at the first answer, so five redirects are followed and a redirect as the
      // sixth answer fails.
      if (redirects == kMaxRedirects) return std::unexpected(fail(url + ": too many redirects"));
      url = std::move(target);
      continue;
    }
    if (status != SOUP_STATUS_OK) {
      const char* reason = soup_message_get_reason_phrase(message.get());
      return std::unexpected(
          fail(url + ": HTTP " + std::to_string(status) + (reason && *reason ? std::string(" ") + reason : "")));
    }
    // An early refusal that saves the download. The length is 0 when the server announces none, so
    // read_body still counts the bytes that arrive.
    goffset announced = soup_message_headers_get_content_length(soup_message_get_response_headers(message.get()));
    if (announced > 0 && static_cast<std::size_t>(announced) > limits.max_bytes)
      return std::unexpected(fail(url + ": answer larger than " + std::to_string(limits.max_bytes) + " bytes"));
    auto data = read_body(body.get(), url, limits, deadline);
    g_input_stream_close(body.get(), nullptr, nullptr);
    return data;
  }
}

}  // namespace tarnwick::updates
