// File operations in project terms, with the system's own error wording ("Operation not permitted (os error 1)").
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace selvane::services {

std::string systemError(int errnum);

// A failure: the system's message with its error number.
struct FsError {
  std::string message;
  int errnum = 0;

  static FsError of(int errnum) { return {systemError(errnum), errnum}; }
};

// The disk, behind a seam so tests can make it fail.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::variant<std::vector<std::uint8_t>, FsError> read(const std::string& path) = 0;
  virtual std::variant<std::monostate, FsError> write(const std::string& path, const std::vector<std::uint8_t>& b) = 0;
  virtual std::variant<std::monostate, FsError> mkdirAll(const std::string& path) = 0;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::variant<std::vector<std::uint8_t>, FsError> read(const std::string& path) override;
  std::variant<std::monostate, FsError> write(const std::string& path, const std::vector<std::uint8_t>& b) override;
  std::variant<std::monostate, FsError> mkdirAll(const std::string& path) override;
};

// UTF-8 with every ill-formed sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string decodeUtf8Lossy(const std::vector<std::uint8_t>& bytes);

}  // namespace selvane::services
