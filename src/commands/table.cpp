/*
 * Carries a call from a window to its command and the answer back. dispatch checks plugin names
 * against the access rules, finds the entry, and either runs it at once or passes it to a task
 * worker, where run_async binds the arguments and may move on to the blocking pool. A failure to
 * bind becomes a failed answer without running the command.
 */
#include "commands/table.h"

#include "commands/acl.h"

namespace commands {

using nlohmann::json;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Success can hold a null pointer, which means an optional key is absent; a key present with JSON
// null gives a pointer to that null. A body that is not an object counts as having no keys. The
// pointer refers into the call and must not outlive it.
util::Result<const json*> find_arg(const CallContext& cx, const char* key, bool optional) {
  const auto& name = cx.call.name;
  if (std::holds_alternative<Bytes>(cx.call.body))
    return util::Err{invalid_args(key, name, "command " + name + " expected a value for key " + key +
                                                 " but the IPC call used a bytes payload")};
  const json& body = std::get<json>(cx.call.body);
  const json* value = nullptr;
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end()) value = &*it;
  }
  if (!value && !optional)
    return util::Err{invalid_args(key, name, "command " + name + " missing required key " + key)};
  return value;
}

util::Result<ChannelSource::held> ChannelSource::read(const CallContext& cx) const {
  auto id = ArgSource<std::string>{key}.read(cx);
  if (!id) return util::Err{id.error()};
  // Channel ids are looked up in the calling window, so without one the id cannot be resolved.
  if (!cx.call.window) return util::Err{invalid_args(key, cx.call.name, "no calling window")};
  auto ch = cx.call.window->channel(id.value());
  if (!ch) return util::Err{invalid_args(key, cx.call.name, "not a channel identifier: " + id.value())};
  return ch;
}

const Table::Entry* Table::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {

Answer run_bound(const Bound& bound) {
  try {
    return bound();
  } catch (const std::exception& e) {
    // Commands fail by throwing, and the exception's text becomes the answer.
    return Answer::fail(e.what());
  }
}

// Prepares and runs the command on the current thread (a task worker), or hands the run
// to the blocking pool; the answer goes back through the main thread.
void run_async(App& app, const Table::Entry& entry, std::shared_ptr<Call> call) {
  std::shared_ptr<App> keep = app.shared_from_this();
  auto answer_on_main = [keep, call](Answer answer) {
    if (answer.type == Answer::Type::Later) return;
    keep->run_on_main([call, answer = std::move(answer)]() mutable { call->reply(std::move(answer)); });
  };
  auto prepared = entry.prepare(CallContext{app, *call});
  if (!prepared) return answer_on_main(Answer::fail(prepared.error()));
  if (entry.kind == Kind::Pool) {
    // This job's copy of answer_on_main keeps the application and the call alive until the command
    // has run.
    app.runtime().spawn_blocking([bound = std::move(prepared.value()), answer_on_main]() {
      answer_on_main(run_bound(bound));
    });
    return;
  }
  answer_on_main(run_bound(prepared.value()));
}

}  // namespace

void dispatch(App& app, const Table& table, Call call) {
  // Checked before the lookup, so a refused plugin command gets the refusal even if no such
  // command exists. A call without a window is checked under an empty label.
  if (call.name.rfind("plugin:", 0) == 0) {
    std::string label = call.window ? call.window->label() : std::string();
    if (!acl::allowed(label, call.name)) return call.reply(Answer::fail(acl::refusal(call.name)));
  }
  const Table::Entry* entry = table.find(call.name);
  if (!entry) return call.reply(Answer::fail("Command " + call.name + " not found"));
  if (entry->kind == Kind::Main) {
    // Runs on the calling thread and replies directly, without run_on_main, so dispatch must be
    // called on the main thread.
    auto prepared = entry->prepare(CallContext{app, call});
    Answer answer = prepared ? run_bound(prepared.value()) : Answer::fail(prepared.error());
    if (answer.type != Answer::Type::Later) call.reply(std::move(answer));
    return;
  }
  // The worker may run after dispatch returns, so the call moves to shared ownership. entry stays
  // a plain pointer into the table, which must outlive the job.
  auto shared = std::make_shared<Call>(std::move(call));
  std::shared_ptr<App> keep = app.shared_from_this();
  app.runtime().spawn([keep, entry, shared]() { run_async(*keep, *entry, shared); });
}

}  // namespace commands
