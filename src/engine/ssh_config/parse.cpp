// Reading the Host, HostName and User lines of one configuration file.
#include <algorithm>
#include <unordered_set>

#include "engine/ssh_config/ssh_config.hpp"
#include "engine/ssh_config/text.hpp"

namespace tarnwick::ssh_config {

namespace {

struct Token {
  std::string text;
  bool quoted = false;  // some of it stood inside quotes
};

// Splits one line into tokens. Quotes group characters (whitespace and "#" included) and are dropped; an
// unquoted "#" ends the line; a quote still open at the end of the line simply ends with it.
void tokenize(std::string_view line, std::vector<Token>& tokens) {
  tokens.clear();
  Token current;
  char32_t quote = 0;
  auto keep = [&] {
    if (!current.text.empty()) tokens.push_back(std::move(current));
    current = Token{};
  };

  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = at;
    const char32_t c = text::next(line, at);
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        current.text.append(line.substr(start, at - start));
      }
    } else if (text::is_whitespace(c)) {
      keep();
    } else if (c == U'"' || c == U'\'') {
      quote = c;
      current.quoted = true;
    } else if (c == U'#') {
      break;
    } else {
      current.text.append(line.substr(start, at - start));
    }
  }
  keep();
}

// Patterns with wildcards, negations or a port are rules for many hosts, not hosts one can pick.
bool usable_alias(std::string_view token) {
  return !token.empty() && token.front() != '!' && token.find_first_of(":*?") == std::string_view::npos &&
         !text::contains_whitespace(token);
}

}  // namespace

std::vector<SshHost> parse_config(std::string_view config) {
  std::vector<SshHost> records;
  std::vector<std::string> pending;
  std::unordered_set<std::string> taken;
  std::optional<std::string> hostname;
  std::optional<std::string> user;

  auto flush = [&] {
    for (auto& alias : pending) records.push_back(SshHost{std::move(alias), hostname, user});
    pending.clear();
  };

  std::vector<Token> tokens;
  std::size_t line_start = 0;
  while (line_start <= config.size()) {
    std::size_t line_end = config.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = config.size();
    tokenize(config.substr(line_start, line_end - line_start), tokens);
    line_start = line_end + 1;
    if (tokens.empty()) continue;

    // OpenSSH allows "Keyword = value"; a lone "=" there separates, it is not the value. ("Keyword=value",
    // written without blanks, stays one unknown keyword.)
    std::size_t first_value = 1;
    if (tokens.size() > 1 && tokens[1].text == "=" && !tokens[1].quoted) first_value = 2;

    const std::string& keyword = tokens.front().text;
    if (text::lowercases_to(keyword, "host")) {
      flush();
      hostname.reset();
      user.reset();
      for (std::size_t i = first_value; i < tokens.size(); ++i) {
        std::string& alias = tokens[i].text;
        if (!usable_alias(alias) || !taken.insert(alias).second) continue;
        pending.push_back(std::move(alias));
      }
    } else if (text::lowercases_to(keyword, "hostname")) {
      if (tokens.size() > first_value) hostname = std::move(tokens[first_value].text);
    } else if (text::lowercases_to(keyword, "user")) {
      if (tokens.size() > first_value) user = std::move(tokens[first_value].text);
    }
  }
  flush();

  std::stable_sort(records.begin(), records.end(),
                   [](const SshHost& a, const SshHost& b) { return a.alias < b.alias; });
  return records;
}

}  // namespace tarnwick::ssh_config
