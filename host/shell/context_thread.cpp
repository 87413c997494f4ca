/*
 * Runs a function on a new thread with a chosen stack size and blocks until it ends; name and body
 * travel in a heap-allocated Start that the new thread takes over.
 */
#include "host/shell/context_thread.h"

#include <pthread.h>

#include <memory>

namespace selvane::shell {

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* trampoline(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Linux keeps 15 characters of a thread's name.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

}  // namespace

int spawnAndJoin(std::size_t stackBytes, const std::string& name, std::function<void()> body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) return e;
  int e = pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  auto* start = new Start{name, std::move(body)};
  if (e == 0) e = pthread_create(&thread, &attr, trampoline, start);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    // No thread was created to take the Start over, so it is freed here; after a successful create
    // only trampoline may delete it.
    delete start;
    return e;
  }
  return pthread_join(thread, nullptr);
}

}  // namespace selvane::shell
