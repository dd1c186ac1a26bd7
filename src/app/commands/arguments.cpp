/*
 * Checks one value at a time from a page's JSON arguments and turns it into a C++ value, with a
 * `read` overload chosen by the type of the argument's spec. Each overload looks its key up
 * through `member` and writes `into` only once the value has passed its check. On failure it
 * returns false, with the rejection text in `error` and `into` left as it was.
 */
#include "app/commands/arguments.hpp"

namespace tarnwick::app::args {

namespace {

using nlohmann::json;

std::string rejection(std::string_view key, std::string_view command, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(problem);
}

// The member, or nullptr when the key is not there (arguments that are not an object have no keys).
const json* member(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // The pointer leads into `args` itself. A key that holds JSON null gives a real pointer, not
  // nullptr, so callers can tell null from missing.
  return it == args.end() ? nullptr : &*it;
}

// The result is always false, so that a `read` can set the error and fail in one return statement.
bool missing(std::string_view key, std::string_view command, std::string& error) {
  error = rejection(key, command, "missing required key " + std::string(key));
  return false;
}

// A string sent as the height gives "invalid args `height` for command `resize_popover`: invalid
// type: string, expected a number".
bool wrong_type(const json& value, std::string_view expected, std::string_view key, std::string_view command,
                std::string& error) {
  error = rejection(key, command,
                    "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected));
  return false;
}

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "text";
    case Kind::OptionalText:
      return "optionalText";
    case Kind::Flag:
      return "flag";
    case Kind::Number:
      return "number";
    case Kind::Any:
      return "any";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "any";
}

bool read(const json& args, std::string_view command, const Text& spec, std::string& into, std::string& error) {
  const json* value = member(args, spec.key);
  if (!value) return missing(spec.key, command, error);
  if (!value->is_string()) return wrong_type(*value, "a string", spec.key, command, error);
  into = value->get<std::string>();
  return true;
}

bool read(const json& args, std::string_view command, const OptionalText& spec, std::optional<std::string>& into,
          std::string& error) {
  const json* value = member(args, spec.key);
  if (!value || value->is_null()) {
    into.reset();
    return true;
  }
  if (!value->is_string()) return wrong_type(*value, "a string or null", spec.key, command, error);
  into = value->get<std::string>();
  return true;
}

bool read(const json& args, std::string_view command, const Flag& spec, bool& into, std::string& error) {
  const json* value = member(args, spec.key);
  if (!value) return missing(spec.key, command, error);
  if (!value->is_boolean()) return wrong_type(*value, "a boolean", spec.key, command, error);
  into = value->get<bool>();
  return true;
}

bool read(const json& args, std::string_view command, const Number& spec, double& into, std::string& error) {
  const json* value = member(args, spec.key);
  if (!value) return missing(spec.key, command, error);
  // Integers and fractions both pass, so 640 and 640.5 are accepted alike; integers beyond 2^53
  // may be rounded by the conversion to double.
  if (!value->is_number()) return wrong_type(*value, "a number", spec.key, command, error);
  into = value->get<double>();
  return true;
}

bool read(const json& args, std::string_view command, const Any& spec, const json*& into, std::string& error) {
  const json* value = member(args, spec.key);
  if (!value) return missing(spec.key, command, error);
  // Depth is the only check on the value, so JSON null passes: `into` then points to a null value
  // and is not itself nullptr.
  if (!io::nests_within(*value, kMaxNesting)) {
    error = rejection(spec.key, command,
                      "recursion limit exceeded: nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return false;
  }
  into = value;
  return true;
}

}  // namespace tarnwick::app::args
