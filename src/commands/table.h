// The command table and its dispatcher.
//
// Registering a command is one line in the subsystem's register function, with its kind,
// the function, and its context values and arguments in the order of the table's row:
//
//   void register_queue_commands(commands::Table& t) {
//     using namespace commands;
//     t.main("queue_play", queue_play, state<audio::engine::Engine>("engine"), arg<uint64_t>("id"));
//     t.task("queue_add", queue_add, app(), arg<std::vector<std::string>>("paths"),
//            arg<std::optional<uint64_t>>("at"));
//     t.pool("radio_stations", radio_stations, app(), arg<std::string>("by"), ...);
//   }
//
// and one call of that function in korv_lib::command_table() (src/lib/command_table.cpp).
//
// Kinds: `main` runs inside the dispatch on the main thread; `task` reads its context
// values and arguments and runs on a task worker; `pool` reads them on a task worker and
// runs the function on the pool for blocking work (for commands that wait on the network).
// Every answer reaches the caller on the main thread.
//
// Sources, in row order (the first that fails is the answer; later ones are not read):
//   state<T>("name")   the managed T, passed as T&; unregistered: the call fails naming
//                      "name" and the command
//   app()              the application, passed as App&
//   window()           the calling window, passed as Window&
//   arg<T>("key")      a named argument read strictly (commands/args.h); std::optional<T>
//                      may be absent or null; nlohmann::json must be present, null allowed
//   channel("key")     a binary channel of the calling window, passed as shared_ptr<Channel>
//   reply_later()      the call's reply, passed as `Reply`, for a function that returns
//                      `Later`: it answers afterwards (a menu or dialog waiting for the user)
//                      by calling the reply exactly once, on the main thread, and holds no
//                      worker meanwhile
//
// The function returns void (null), T (serialised with nlohmann's to_json, so records
// define to_json with their field names), std::optional<T> (nullopt is null), Bytes
// (a binary answer) or util::Result<T> / util::Result<void> (the error text is answered
// as the failure). An exception escaping the function is answered as its what() text.
//
// Names that begin "plugin:" are operations of the shell itself; they run only when the
// calling window's label is granted them (commands/acl.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/app.h"
#include "commands/args.h"
#include "util/result.h"

namespace commands {

enum class Kind { Main, Task, Pool };

// One answer to a call: a JSON value, raw bytes, or an error text.
struct Answer {
  enum class Type { Value, Binary, Error, Later };  // Later: the function replies itself
  Type type = Type::Value;
  nlohmann::json value;
  Bytes bytes;
  std::string error;
  // The value's JSON text with the keys of its records in their own order, for results
  // that have an ordered form (to_json over nlohmann::ordered_json); empty means `value`
  // is sent as it is.
  std::string wire;

  static Answer ok(nlohmann::json v) { return {Type::Value, std::move(v), {}, {}, {}}; }
  static Answer binary(Bytes b) { return {Type::Binary, nullptr, std::move(b), {}, {}}; }
  static Answer fail(std::string text) { return {Type::Error, nullptr, {}, std::move(text), {}}; }
  bool is_error() const { return type == Type::Error; }
};

// One call from a page.
struct Call {
  std::string name;
  std::variant<nlohmann::json, Bytes> body = nlohmann::json::object();
  std::shared_ptr<Window> window;         // the calling window (null in some tests)
  std::function<void(Answer)> reply;      // called exactly once, on the main thread
};

// The answer of a function that replies itself through `reply_later()`.
struct Later {};
using Reply = std::function<void(Answer)>;

// What a source reads from.
struct CallContext {
  App& app;
  const Call& call;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

template <class T>
struct StateSource {
  const char* name;
  using held = std::shared_ptr<T>;
  util::Result<held> read(const CallContext& cx) const {
    auto object = cx.app.template state<T>();
    if (!object) return util::Err{invalid_args(name, cx.call.name, "state not registered")};
    return object;
  }
  static T& pass(held& h) { return *h; }
};

struct AppSource {
  using held = App*;
  util::Result<held> read(const CallContext& cx) const { return &cx.app; }
  static App& pass(held& h) { return *h; }
};

struct WindowSource {
  using held = std::shared_ptr<Window>;
  util::Result<held> read(const CallContext& cx) const {
    if (!cx.call.window) return util::Err{"command " + cx.call.name + " needs a calling window"};
    return cx.call.window;
  }
  static Window& pass(held& h) { return *h; }
};

// Reads the key's JSON value, or fails with the bridge's text (bytes body, missing key).
util::Result<const nlohmann::json*> find_arg(const CallContext& cx, const char* key, bool optional);

template <class T>
struct ArgSource {
  const char* key;
  using held = T;
  util::Result<held> read(const CallContext& cx) const {
    auto found = find_arg(cx, key, detail::is_optional<T>::value);
    if (!found) return util::Err{found.error()};
    if (!found.value()) return T{};  // an optional argument left out
    try {
      return FromJson<T>::read(*found.value());
    } catch (const ArgError& e) {
      return util::Err{invalid_args(key, cx.call.name, e.what())};
    }
  }
  static T&& pass(held& h) { return std::move(h); }
};

struct ChannelSource {
  const char* key;
  using held = std::shared_ptr<Channel>;
  util::Result<held> read(const CallContext& cx) const;
  static std::shared_ptr<Channel> pass(held& h) { return h; }
};

struct ReplySource {
  using held = Reply;
  util::Result<held> read(const CallContext& cx) const { return cx.call.reply; }
  static Reply pass(held& h) { return h; }
};

template <class T>
StateSource<T> state(const char* name) {
  return {name};
}
inline AppSource app() { return {}; }
inline WindowSource window() { return {}; }
template <class T>
ArgSource<T> arg(const char* key) {
  return {key};
}
inline ChannelSource channel(const char* key) { return {key}; }
inline ReplySource reply_later() { return {}; }

// An answer already written as JSON text: large lists go from their source straight to the
// text the page receives. In-process callers find the text in `Answer::wire`.
struct JsonText {
  std::string text;
};

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<util::Result<T>> : std::true_type {};

template <class R>
Answer to_answer(R&& r) {
  using V = std::decay_t<R>;
  if constexpr (std::is_same_v<V, Later>) {
    return Answer{Answer::Type::Later, nullptr, {}, {}, {}};
  } else if constexpr (std::is_same_v<V, util::Result<void>>) {
    return r ? Answer::ok(nullptr) : Answer::fail(r.error());
  } else if constexpr (is_result<V>::value) {
    if (!r) return Answer::fail(r.error());
    return to_answer(std::move(r.value()));
  } else if constexpr (std::is_same_v<V, Bytes>) {
    return Answer::binary(std::move(r));
  } else if constexpr (std::is_same_v<V, JsonText>) {
    Answer a = Answer::ok(nullptr);
    a.wire = std::move(r.text);
    return a;
  } else if constexpr (is_optional<V>::value) {
    if (!r) return Answer::ok(nullptr);
    return to_answer(std::move(*r));
  } else if constexpr (std::is_same_v<V, nlohmann::json>) {
    return Answer::ok(std::move(r));
  } else if constexpr (std::is_constructible_v<nlohmann::ordered_json, const V&>) {
    // Records with an ordered form keep their key order on the wire; the plain value
    // serves the callers that read the answer in process.
    nlohmann::ordered_json ordered(r);
    Answer a = Answer::ok(nlohmann::json(ordered));
    a.wire = ordered.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return a;
  } else {
    return Answer::ok(nlohmann::json(std::forward<R>(r)));
  }
}
}  // namespace detail

// The command's function with its arguments read: runs it and gives the answer.
using Bound = std::function<Answer()>;

class Table {
 public:
  struct Entry {
    Kind kind;
    std::function<util::Result<Bound>(const CallContext&)> prepare;
  };

  template <class F, class... S>
  void add(Kind kind, std::string name, F fn, S... sources) {
    entries_[std::move(name)] = Entry{kind, [fn, sources...](const CallContext& cx) -> util::Result<Bound> {
      return prepare_call(fn, cx, sources...);
    }};
  }
  template <class F, class... S>
  void main(std::string name, F fn, S... sources) {
    add(Kind::Main, std::move(name), fn, sources...);
  }
  template <class F, class... S>
  void task(std::string name, F fn, S... sources) {
    add(Kind::Task, std::move(name), fn, sources...);
  }
  template <class F, class... S>
  void pool(std::string name, F fn, S... sources) {
    add(Kind::Pool, std::move(name), fn, sources...);
  }

  const Entry* find(std::string_view name) const;
  size_t size() const { return entries_.size(); }
  bool contains(std::string_view name) const { return find(name) != nullptr; }

 private:
  template <class F, class... S>
  static util::Result<Bound> prepare_call(const F& fn, const CallContext& cx, const S&... sources) {
    auto values = std::make_shared<std::tuple<std::optional<typename S::held>...>>();
    std::string error;
    bool ok = read_all(cx, *values, error, std::index_sequence_for<S...>{}, sources...);
    if (!ok) return util::Err{error};
    return Bound([fn, values]() -> Answer {
      return invoke_with<S...>(fn, *values, std::index_sequence_for<S...>{});
    });
  }

  template <class Tuple, size_t... I, class... S>
  static bool read_all(const CallContext& cx, Tuple& values, std::string& error, std::index_sequence<I...>,
                       const S&... sources) {
    [[maybe_unused]] auto one = [&](auto& slot, const auto& source) {
      auto r = source.read(cx);
      if (!r) {
        error = r.error();
        return false;
      }
      slot.emplace(std::move(r.value()));
      return true;
    };
    return (one(std::get<I>(values), sources) && ...);
  }

  template <class... S, class F, class Tuple, size_t... I>
  static Answer invoke_with(const F& fn, Tuple& values, std::index_sequence<I...>) {
    using R = std::invoke_result_t<const F&, decltype(S::pass(*std::get<I>(values)))...>;
    if constexpr (std::is_void_v<R>) {
      fn(S::pass(*std::get<I>(values))...);
      return Answer::ok(nullptr);
    } else {
      return detail::to_answer(fn(S::pass(*std::get<I>(values))...));
    }
  }

  std::unordered_map<std::string, Entry> entries_;
};

// Handles one call on the main thread: finds the command ("Command {} not found"),
// checks the window's grant for "plugin:" operations ("Command {} not allowed by ACL"),
// and runs it where its kind says. The reply is always called on the main thread.
void dispatch(App& app, const Table& table, Call call);

}  // namespace commands
