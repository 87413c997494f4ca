// The command table of the bridge: one name per host operation, its handler, and the permission set in front.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "context/permissions.h"
#include "host/shell/status.h"

namespace selvane::shell {

// One command from a page.
struct Call {
  std::string operation;
  std::string windowLabel;
  context::Origin origin = context::Origin::Local;
  nlohmann::json args = nlohmann::json::object();
  std::vector<std::uint8_t> bytes;  // the binary argument, when the page sent one
  bool hasBytes = false;
};

// What a command answers: a value, bytes (which travel to the page as binary), or a refusal/failure text with its
// code, which reaches the page beside the text so that it never has to guess the cause from the wording.
struct Answer {
  enum class Kind { Value, Bytes, Error } kind = Kind::Value;
  nlohmann::json value;
  std::vector<std::uint8_t> bytes;
  std::string error;
  Code code = Code::Ok;

  static Answer ok(nlohmann::json v = nullptr) { return {Kind::Value, std::move(v), {}, {}, Code::Ok}; }
  static Answer data(std::vector<std::uint8_t> b) { return {Kind::Bytes, nullptr, std::move(b), {}, Code::Ok}; }
  static Answer fail(std::string m, Code c = Code::Failed) { return {Kind::Error, nullptr, {}, std::move(m), c}; }
  static Answer fail(const Status& s) { return fail(s.message, s.code); }
};

// Called exactly once per call, from any thread.
using Respond = std::function<void(Answer)>;
using Handler = std::function<void(Call, Respond)>;

class CommandTable {
 public:
  explicit CommandTable(const context::PermissionSet* permissions) : permissions_(permissions) {}

  // A name registered twice is an error of start-up.
  Status add(const std::string& operation, Handler handler);

  // Refuses what the permission set does not admit before any handler runs; an unknown command is answered with
  // an error, never left pending.
  void dispatch(Call call, const Respond& respond) const;

  bool has(const std::string& operation) const { return handlers_.count(operation) != 0; }

 private:
  const context::PermissionSet* permissions_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace selvane::shell
