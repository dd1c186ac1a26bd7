// Reading the Host, HostName and User lines of one configuration file.
#include "base/text.hpp"
#include "engine/ssh_config/records.hpp"
#include "engine/ssh_config/ssh_config.hpp"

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
  // Characters that join the token arrive in contiguous runs; copy each run once rather than per character.
  std::size_t run = std::string_view::npos;
  auto end_run = [&](std::size_t at) {
    if (run != std::string_view::npos) current.text.append(line.substr(run, at - run));
    run = std::string_view::npos;
  };
  auto keep = [&](std::size_t at) {
    end_run(at);
    if (!current.text.empty()) tokens.push_back(std::move(current));
    current = Token{};
  };

  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = at;
    const char32_t c = text::next(line, at);
    if (quote != 0) {
      if (c == quote) {
        end_run(start);
        quote = 0;
      } else if (run == std::string_view::npos) {
        run = start;
      }
    } else if (text::is_whitespace(c)) {
      keep(start);
    } else if (c == U'"' || c == U'\'') {
      end_run(start);
      quote = c;
      current.quoted = true;
    } else if (c == U'#') {
      keep(start);
      return;
    } else if (run == std::string_view::npos) {
      run = start;
    }
  }
  keep(line.size());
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
        if (usable_alias(tokens[i].text)) pending.push_back(std::move(tokens[i].text));
      }
    } else if (text::lowercases_to(keyword, "hostname")) {
      if (tokens.size() > first_value) hostname = std::move(tokens[first_value].text);
    } else if (text::lowercases_to(keyword, "user")) {
      if (tokens.size() > first_value) user = std::move(tokens[first_value].text);
    }
  }
  flush();

  // An alias named again later in the file keeps its first block's values: records are made in the order
  // their aliases were first named, so keeping the first of each alias after a stable sort does exactly that.
  return records::first_per_alias_sorted(std::move(records));
}

}  // namespace tarnwick::ssh_config
