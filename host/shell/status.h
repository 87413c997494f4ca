// The small result type of host operations: a code and a message.
#pragma once

#include <string>
#include <utility>

namespace selvane::shell {

enum class Code { Ok = 0, InvalidArgument, InvalidState, Duplicate, NotFound, Failed };

struct Status {
  Code code = Code::Ok;
  std::string message;

  bool ok() const { return code == Code::Ok; }
  static Status success() { return {}; }
  static Status error(Code c, std::string m) { return {c, std::move(m)}; }
};

}  // namespace selvane::shell
