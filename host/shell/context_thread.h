// Runs a body on a thread of its own with a given stack size and waits for it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace selvane::shell {

// Starts `body` on a new thread with `stackBytes` of stack, named `name`, and joins it. Answers 0, or the
// system's error number when the thread cannot be started.
using ThreadFactory = std::function<int(std::size_t stackBytes, const std::string& name, std::function<void()> body)>;

int spawnAndJoin(std::size_t stackBytes, const std::string& name, std::function<void()> body);

}  // namespace selvane::shell
