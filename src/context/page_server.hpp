// What the shell's page server sends for one request of a window: the file from the page table, its MIME
// type, and for an HTML page the finished Content-Security-Policy header.
//
// The shell's scheme handler calls `answer` with the request path and the context's release policy, and
// sends `body` with `mime_type` and, when set, the `content_security_policy` header; no answer is a 404.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/page_table.hpp"

namespace tarnwick::pages {

// Placeholders a page may carry where a script or style element needs a nonce; each occurrence is replaced
// by a fresh random number on every answer and admitted by the policy. The current pages have none.
inline constexpr std::string_view kScriptNonceToken = "__TARNWICK_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceToken = "__TARNWICK_STYLE_NONCE__";

struct Answer {
  std::string path;                // the table path served, after the fallbacks
  std::vector<std::uint8_t> body;  // exactly the decompressed file, nonces aside
  std::string_view mime_type;
  std::optional<std::string> content_security_policy;  // HTML answers only
};

// Serves `request_path` (a "#fragment" is ignored): the file at that path, else at the path followed by
// "/index.html", else "/index.html" itself; nothing when even that is missing. HTML answers carry
// `policy` finished by `assemble_policy` with the table's global script hashes and the page's own hashes.
std::optional<Answer> answer(const PageTable& table, std::string_view request_path, std::string_view policy);

// Sources to add to a policy, in order.
struct PolicyAdditions {
  std::vector<std::string> script_src;
  std::vector<std::string> style_src;
};

// Splits `policy` at ";" into directives, appends the additions to "script-src" and "style-src" (a directive
// that gains sources gets "'self'" first when it lacks it, and is created when missing), and joins the
// directives again with "; ". Without additions the policy comes back unchanged.
std::string assemble_policy(std::string_view policy, const PolicyAdditions& additions);

// The MIME type the web views need for a table path, by its extension; "application/octet-stream" when
// unknown. Module scripts are refused by the web view under any type but a JavaScript one.
std::string_view mime_type(std::string_view path);

}  // namespace tarnwick::pages
