// The small result type of host operations: a code and a message.
#pragma once

#include <string>
#include <utility>

namespace selvane::shell {

// Forbidden: the permission set refused it. PermissionDenied: the system refused it (EPERM, EACCES).
enum class Code { Ok = 0, InvalidArgument, InvalidState, Duplicate, NotFound, Forbidden, PermissionDenied, Failed };

// The code's name as the page receives it with a failed command ("forbidden", "permission-denied", ...).
constexpr const char* codeName(Code c) {
  switch (c) {
    case Code::Ok: return "ok";
    case Code::InvalidArgument: return "invalid-argument";
    case Code::InvalidState: return "invalid-state";
    case Code::Duplicate: return "duplicate";
    case Code::NotFound: return "not-found";
    case Code::Forbidden: return "forbidden";
    case Code::PermissionDenied: return "permission-denied";
    case Code::Failed: return "failed";
  }
  return "failed";
}

struct Status {
  Code code = Code::Ok;
  std::string message;

  bool ok() const { return code == Code::Ok; }
  static Status success() { return {}; }
  static Status error(Code c, std::string m) { return {c, std::move(m)}; }
};

}  // namespace selvane::shell
