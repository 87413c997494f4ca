// Services of the shell: named, registered in order, initialised in the same order once the runtime exists.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/shell/status.h"

namespace selvane::shell {

class Host;

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Registers the service's commands and page scripts; an error stops start-up.
  virtual Status init(Host& host) = 0;
};

}  // namespace selvane::shell
