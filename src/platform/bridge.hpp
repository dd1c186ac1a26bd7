// The command bridge: each call a page makes arrives as an Invocation, and its Reply settles the page's
// promise, resolving it with the value or rejecting it with the bare error value (a code, a text).
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace tarnwick::platform {

class Reply {
 public:
  // Receives the outcome once, from any thread: whether it succeeded, and the value as JSON text.
  using Sink = std::move_only_function<void(bool ok, std::string json)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  // A call that nobody answered would leave the page waiting forever; settle it instead.
  ~Reply() {
    if (sink_) sink_(false, "\"the command ended without a reply\"");
  }

  void resolve(const nlohmann::json& value) { send(true, dump(value)); }
  // Records whose key order is part of the reply (nlohmann::ordered_json).
  template <class Json>
  requires(nlohmann::detail::is_basic_json<Json>::value &&
           !std::is_same_v<Json, nlohmann::json>) void resolve(const Json& value) {
    send(true, dump(value));
  }
  void reject(const nlohmann::json& value) { send(false, dump(value)); }
  bool sent() const { return !sink_; }

 private:
  template <class Json>
  static std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  void send(bool ok, std::string json) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(ok, std::move(json));
  }

  Sink sink_;
};

struct Invocation {
  std::string name;
  nlohmann::json args;  // an object; {} when the page passed none
  std::string window;   // the label of the calling window
  Reply reply;
};

// Takes the call (and its reply) and returns true, or declines an unknown name by returning false without
// touching the reply; the shell then rejects the call itself.
using CommandHandler = std::move_only_function<bool(Invocation&)>;

}  // namespace tarnwick::platform
