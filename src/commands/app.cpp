/*
 * Carries work between threads: a one-slot frame mailbox built on atomics, and hook lists that are
 * taken under a mutex but run outside it, so a hook may register another without deadlock.
 */
#include "commands/app.h"

namespace commands {

FrameMailbox::~FrameMailbox() { delete slot_.exchange(nullptr); }

bool FrameMailbox::put(Bytes frame) {
  delete slot_.exchange(new Bytes(std::move(frame)));
  return !scheduled_.exchange(true);
}

std::optional<Bytes> FrameMailbox::take() {
  Bytes* frame = slot_.exchange(nullptr);
  if (!frame) return std::nullopt;
  std::optional<Bytes> out(std::move(*frame));
  delete frame;
  return out;
}

bool FrameMailbox::done() {
  // Cleared before the slot is checked: a frame put while the flag was still set scheduled
  // nothing, so this check has to find it. The second exchange lets only one side schedule.
  scheduled_.store(false);
  return slot_.load() != nullptr && !scheduled_.exchange(true);
}

void Window::on_destroyed(std::function<void()> hook) {
  std::lock_guard lock(destroy_mutex_);
  destroy_hooks_.push_back(std::move(hook));
}

void Window::run_destroy_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(destroy_mutex_);
    hooks.swap(destroy_hooks_);
  }
  for (auto& hook : hooks) hook();
}

void App::add_exit_hook(std::function<void(App&)> hook) {
  std::lock_guard lock(hooks_mutex_);
  exit_hooks_.push_back(std::move(hook));
}

void App::run_exit_hooks() {
  std::vector<std::function<void(App&)>> hooks;
  {
    std::lock_guard lock(hooks_mutex_);
    // Copied, not swapped out, so the hooks run again on a later exit request.
    hooks = exit_hooks_;
  }
  for (auto& hook : hooks) hook(*this);
}

}  // namespace commands
