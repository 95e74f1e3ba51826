// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Values submitted from one queue and handled on another, where only the latest counts: each
// submit() replaces a value that is still waiting, and one run of the handler on the target takes
// whatever is latest when it begins (a data-replace source). For work whose older requests are
// worthless once a newer one is in, such as preparing the clipboard item of the newest file.
//
// Threads: submit() may be called from any thread; the handler runs on the target, one value at a
// time. The waiting value is handed over under a standard-library mutex. The target is held weakly
// (Post.h's Target): a value submitted once the target queue is gone is dropped, and this never
// keeps the target alive.
#include "Dispatch/Post.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Dispatch {

template <typename T>
class LatestSource {
 public:
  LatestSource(Target target, std::function<void(T)> handler)
      : target_(std::move(target)), state_(std::make_shared<State>(std::move(handler))) {}

  void submit(T value) {
    bool waiting = false;
    {
      const std::lock_guard hold(state_->mutex);
      waiting = state_->value.has_value();
      state_->value = std::move(value);
    }
    // A run already posted takes this value too.
    if (!waiting) {
      target_.post([state = state_] {
        std::optional<T> latest;
        {
          const std::lock_guard hold(state->mutex);
          latest = std::exchange(state->value, std::nullopt);
        }
        if (latest) state->handler(std::move(*latest));
      });
    }
  }

 private:
  struct State {
    explicit State(std::function<void(T)> handle) : handler(std::move(handle)) {}
    std::mutex mutex;
    std::optional<T> value;
    const std::function<void(T)> handler;
  };
  Target target_;
  std::shared_ptr<State> state_;
};

}  // namespace Dispatch
