/*
 * Checks a call against the permission set, finds its handler by operation name and runs it;
 * refusals, unknown names and thrown std::exceptions are all answered through the same respond
 * callback.
 */
#include "host/shell/commands.h"

#include <exception>

namespace selvane::shell {

Status CommandTable::add(const std::string& operation, Handler handler) {
  if (!handlers_.emplace(operation, std::move(handler)).second)
    return Status::error(Code::Duplicate, "command " + operation + " registered twice");
  return Status::success();
}

void CommandTable::dispatch(Call call, const Respond& respond) const {
  if (auto refusal = permissions_->admitCommand(call.operation, call.windowLabel, call.origin)) {
    respond(Answer::fail(refusal->message, Code::Forbidden));
    return;
  }
  auto it = handlers_.find(call.operation);
  if (it == handlers_.end()) {
    respond(Answer::fail("unknown command " + call.operation, Code::NotFound));
    return;
  }
  try {
    // The call is given away here, so the catch below cannot read its fields; respond goes in as a
    // copy and stays usable there.
    it->second(std::move(call), respond);
  } catch (const std::exception& e) {
    respond(Answer::fail(e.what()));
  }
}

}  // namespace selvane::shell
