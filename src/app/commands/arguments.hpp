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
#include <vector>

#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "platform/bridge.hpp"

namespace tarnwick::app::args {

// The deepest nesting of arrays and objects an argument of any JSON type may have. The JSON library's
// writer and copies recurse once per level, so a value from a page must not be allowed to nest without
// bound; the stored configuration document has the same limit.
inline constexpr int kMaxNesting = io::kMaxJsonNesting;

enum class Kind { Text, OptionalText, Flag, Number, Any };

// The argument kinds of the command table.
struct Text {  // a string
  std::string_view key;
  using Value = std::string;
  static constexpr Kind kind = Kind::Text;
};
struct OptionalText {  // a string; a missing key and null both mean absent
  std::string_view key;
  using Value = std::optional<std::string>;
  static constexpr Kind kind = Kind::OptionalText;
};
struct Flag {  // a boolean, strictly: "true" as a string is not one
  std::string_view key;
  using Value = bool;
  static constexpr Kind kind = Kind::Flag;
};
struct Number {  // any JSON number, read as a 64-bit float
  std::string_view key;
  using Value = double;
  static constexpr Kind kind = Kind::Number;
};
struct Any {  // any JSON value, null included; points into the call's arguments, which must outlive it
  std::string_view key;
  using Value = const nlohmann::json*;
  static constexpr Kind kind = Kind::Any;
};

// A command's arguments in the order it reads them. Declared once, as a constant, so that the body reads
// exactly what the table tells its readers (the pages' contract test) it reads.
template <class... Specs>
using Signature = std::tuple<Specs...>;
inline constexpr Signature<> kNoArguments{};

// One declared argument as the table's readers see it.
struct Declared {
  std::string_view key;
  Kind kind;
};
std::string_view kind_name(Kind kind);  // "text", "optionalText", "flag", "number", "any"

template <class... Specs>
std::vector<Declared> declared(const Signature<Specs...>& signature) {
  return std::apply(
      [](const Specs&... spec) {
        return std::vector<Declared>{Declared{spec.key, Specs::kind}...};
      },
      signature);
}

// One argument into `into`, or false with the rejection text in `error`.
bool read(const nlohmann::json& args, std::string_view command, const Text& spec, std::string& into,
          std::string& error);
bool read(const nlohmann::json& args, std::string_view command, const OptionalText& spec,
          std::optional<std::string>& into, std::string& error);
bool read(const nlohmann::json& args, std::string_view command, const Flag& spec, bool& into, std::string& error);
bool read(const nlohmann::json& args, std::string_view command, const Number& spec, double& into, std::string& error);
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

template <class... Specs>
std::optional<std::tuple<typename Specs::Value...>> decode(platform::Invocation& call,
                                                           const Signature<Specs...>& signature) {
  return std::apply([&call](const Specs&... spec) { return decode(call, spec...); }, signature);
}

}  // namespace tarnwick::app::args
