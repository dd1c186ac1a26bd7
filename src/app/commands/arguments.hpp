// Reading a command's arguments from the page's JSON object: each by its key, in the order the command
// lists them, with the first missing or ill-typed one rejecting the call in words that name the key and the
// command. Keys a command does not list are ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "platform/bridge.hpp"

namespace tarnwick::app::args {

// The deepest nesting of arrays and objects an argument of any JSON type may have. The JSON library's
// writer and copies recurse once per level, so a value from a page must not be allowed to nest without
// bound; the stored configuration document has the same limit.
inline constexpr int kMaxNesting = io::kMaxJsonNesting;

// The argument kinds of the command table.
struct Text {  // a string
  std::string_view key;
  using Value = std::string;
};
struct OptionalText {  // a string; a missing key and null both mean absent
  std::string_view key;
  using Value = std::optional<std::string>;
};
struct Flag {  // a boolean, strictly: "true" as a string is not one
  std::string_view key;
  using Value = bool;
};
struct Number {  // any JSON number, read as a 64-bit float
  std::string_view key;
  using Value = double;
};
struct Any {  // any JSON value, null included; points into the call's arguments, which must outlive it
  std::string_view key;
  using Value = const nlohmann::json*;
};

// One argument into `into`, or false with the rejection text in `error`.
bool read(const nlohmann::json& args, std::string_view command, const Text& spec, std::string& into,
          std::string& error);
bool read(const nlohmann::json& args, std::string_view command, const OptionalText& spec,
          std::optional<std::string>& into, std::string& error);
bool read(const nlohmann::json& args, std::string_view command, const Flag& spec, bool& into, std::string& error);
bool read(const nlohmann::json& args, std::string_view command, const Number& spec, double& into,
          std::string& error);
bool read(const nlohmann::json& args, std::string_view command, const Any& spec, const nlohmann::json*& into,
          std::string& error);

namespace detail {
template <class Values, class Specs, std::size_t... I>
bool read_in_order(const nlohmann::json& args, std::string_view command, Values& values, const Specs& specs,
                   std::string& error, std::index_sequence<I...>) {
  // && stops at the first failure, so later arguments are not even looked at.
  return (read(args, command, std::get<I>(specs), std::get<I>(values), error) && ...);
}
}  // namespace detail

// The arguments of `call` in the order given, or nothing after the call has been rejected.
template <class... Specs>
std::optional<std::tuple<typename Specs::Value...>> decode(platform::Invocation& call, const Specs&... specs) {
  std::tuple<typename Specs::Value...> values{};
  std::string error;
  if (!detail::read_in_order(call.args, call.name, values, std::forward_as_tuple(specs...), error,
                             std::index_sequence_for<Specs...>{})) {
    call.reply.reject(error);
    return std::nullopt;
  }
  return values;
}

}  // namespace tarnwick::app::args
