/*
 * Turns a request path into a built-in file and, for HTML, the policy header that matches it.
 * `answer` takes the first candidate path the table can deliver, swaps nonce placeholders in the
 * body, gathers nonces and hashes as additions and passes them to `assemble_policy`, which parses
 * the policy, extends two directives and joins it again. Nothing is remembered between requests,
 * so a body and its header belong together and must not be mixed with those of another answer.
 */
#include "context/page_server.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <utility>

namespace tarnwick::pages {

namespace {

// For "img-src 'self' data:" the name is "img-src" and the sources are "'self'" and "data:", kept
// in written order.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// A fixed set with no locale lookup; bytes above 0x7F, which may be negative as char, simply count
// as non-spaces.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing blanks leave `start` at the end of the text; the test keeps that empty word out.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Empty directives vanish: "a x; ; b y;" gives just "a" and "b".
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    std::size_t end = policy.find(';');
    std::vector<std::string> words = split_words(policy.substr(0, end));
    if (!words.empty()) {
      Directive d{std::move(words.front()), {}};
      // The first word has been moved from, so the sources start at the second.
      d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
      directives.push_back(std::move(d));
    }
    policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
  }
  return directives;
}

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Extends the first directive of that name, which is the one browsers honour when a name repeats.
// "script-src 'self'" given "'nonce-7'" becomes "script-src 'self' 'nonce-7'".
void add_sources(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& sources) {
  // Without this return a missing directive would be created with "'self'" alone and would then
  // override default-src for its kind of content.
  if (sources.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return equal_ascii_nocase(d.name, name); });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    // push_back may reallocate and invalidate `it`, so it is taken afresh.
    it = directives.end() - 1;
  }
  bool has_self = std::any_of(it->sources.begin(), it->sources.end(),
                              [](const std::string& s) { return equal_ascii_nocase(s, "'self'"); });
  if (!has_self) it->sources.insert(it->sources.begin(), "'self'");
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

std::string random_nonce() {
  // A nonce only works while the page cannot guess it, so it comes from the system's random source.
  std::random_device device;
  std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) | device();
  // The largest 64-bit value has 20 decimal digits, so 24 characters hold it and the terminator.
  // Digits need no escaping in an HTML attribute or a policy.
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return text;
}

// Replaces every nonce placeholder in the page and returns the policy sources that admit them.
PolicyAdditions replace_nonces(std::vector<std::uint8_t>& body) {
  PolicyAdditions nonces;
  // This view points into `body` and dies with the assign below, so the result is collected in
  // `out` first.
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (text.find(kScriptNonceToken) == std::string_view::npos && text.find(kStyleNonceToken) == std::string_view::npos) {
    return nonces;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with(kScriptNonceToken) || rest.starts_with(kStyleNonceToken)) {
      bool script = rest.starts_with(kScriptNonceToken);
      // Drawn per occurrence: two script placeholders yield two different nonces and two entries
      // in `script_src`.
      std::string nonce = random_nonce();
      out += nonce;
      (script ? nonces.script_src : nonces.style_src).push_back("'nonce-" + nonce + "'");
      i += script ? kScriptNonceToken.size() : kStyleNonceToken.size();
    } else {
      out += text[i++];
    }
  }
  body.assign(out.begin(), out.end());
  return nonces;
}

}  // namespace

std::string assemble_policy(std::string_view policy, const PolicyAdditions& additions) {
  // Returned verbatim, since parsing and joining would alter spacing and drop empty directives.
  if (additions.script_src.empty() && additions.style_src.empty()) return std::string(policy);
  std::vector<Directive> directives = parse_policy(policy);
  add_sources(directives, "script-src", additions.script_src);
  // Browsers ignore 'unsafe-inline' in a directive that holds a nonce or hash, so a page that
  // gains one style source needs its other inline styles admitted too.
  add_sources(directives, "style-src", additions.style_src);
  return join_policy(directives);
}

std::optional<Answer> answer(const PageTable& table, std::string_view request_path, std::string_view policy) {
  std::string path(request_path.substr(0, request_path.find('#')));
  // "/help#top" tries "/help", "/help/index.html", then "/index.html".
  std::array<std::string, 3> candidates{path, path + "/index.html", "/index.html"};
  for (std::string& candidate : candidates) {
    std::optional<std::vector<std::uint8_t>> body = get(table, candidate);
    if (!body) continue;

    // Moving from `candidate` and `body` is fine because this iteration always returns.
    Answer out{std::move(candidate), std::move(*body), {}, std::nullopt};
    // Taken from the path served, not the one requested: an unknown "/x.js" that falls back to the
    // index page must go out as HTML.
    out.mime_type = mime_type(out.path);
    if (out.path.ends_with(".html")) {
      PolicyAdditions additions = replace_nonces(out.body);
      for (std::string_view hash : table.global_script_hashes) additions.script_src.emplace_back(hash);
      for (const CspHash& hash : page_hashes(table, out.path)) {
        (hash.kind == CspHash::Kind::Script ? additions.script_src : additions.style_src).emplace_back(hash.source);
      }
      out.content_security_policy = assemble_policy(policy, additions);
    }
    return out;
  }
  return std::nullopt;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  // Suffixes match exactly, dot included, so ".js" does not catch ".json" or ".mjs" and the order
  // of rows does not matter.
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace tarnwick::pages
