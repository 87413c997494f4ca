/*
 * Gives the page its file commands on top of a small POSIX file system. A command's path is first
 * admitted against the permissions and the picked paths, on the task runtime, and the work then
 * runs on the resolved path that came back. System errors travel as FsError values and become
 * answers with a code; text files are decoded leniently, so malformed UTF-8 does not fail a read.
 */
#include "host/services/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "context/permissions.h"
#include "host/services/services.h"
#include "host/shell/host.h"

namespace selvane::services {

std::string systemError(int errnum) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::variant<std::vector<std::uint8_t>, FsError> PosixFileSystem::read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FsError::of(errno);
  std::vector<std::uint8_t> out;
  struct stat st {};
  // The size is only a hint for the allocation. The loop reads until end of file, so a file that
  // reports size 0 or grows meanwhile is still read to its end.
  if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return FsError::of(e);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

std::variant<std::monostate, FsError> PosixFileSystem::write(const std::string& path,
                                                             const std::vector<std::uint8_t>& bytes) {
  // Never through a final link: the path was checked as resolved, and a link put there since could lead anywhere.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return FsError::of(errno);
  // write may take fewer bytes than offered, so the loop goes on from the count already written. A
  // failure midway leaves a truncated file, as the old content went when it was opened.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return FsError::of(e);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return FsError::of(errno);
  return std::monostate{};
}

// Creates each prefix that ends before a slash, then the whole path: "/a/b" makes "/a" and then
// "/a/b". Starting at 1 skips the root slash. Directories made before a failure stay.
std::variant<std::monostate, FsError> PosixFileSystem::mkdirAll(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0755) == 0) continue;
    int e = errno;
    struct stat st {};
    // An existing directory, or a link to one, is fine. Anything else in the way is reported as
    // ENOTDIR, which says more than "exists" would.
    if (e == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return FsError::of(e == EEXIST ? ENOTDIR : e);
  }
  return std::monostate{};
}

// Decodes by lead byte: it sets how many continuation bytes must follow and the range allowed for
// the first of them. The narrowed ranges shut out overlong forms (E0, F0), surrogates (ED) and
// values above U+10FFFF (F4). Valid sequences are copied unchanged.
std::string decodeUtf8Lossy(const std::vector<std::uint8_t>& s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  while (i < n) {
    std::uint8_t b = s[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    // A stray continuation byte or a byte that can never lead a sequence: one replacement, and
    // decoding resumes at the next byte.
    if (need == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    int got = 0;
    while (got < need) {
      size_t j = i + 1 + static_cast<size_t>(got);
      std::uint8_t l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      // Stops at the end of input too, so a sequence cut short there counts as invalid.
      if (j >= n || s[j] < l || s[j] > h) break;
      ++got;
    }
    // For E2 82 41, need is 2 but got is 1: the first two bytes become one replacement and the 41
    // is then read as "A". The byte that broke the sequence is not swallowed.
    if (got < need) {
      out += kReplacement;  // the maximal invalid subpart counts once
      i += 1 + static_cast<size_t>(got);
      continue;
    }
    out.append(reinterpret_cast<const char*>(&s[i]), static_cast<size_t>(need) + 1);
    i += static_cast<size_t>(need) + 1;
  }
  return out;
}

namespace {

using shell::Answer;
using shell::Call;
using shell::Respond;
using shell::Status;

// The system's refusals keep a code of their own: the page tells them apart from other failures.
Answer failure(const std::string& what, const FsError& e) {
  const bool denied = e.errnum == EPERM || e.errnum == EACCES;
  const shell::Code code = denied ? shell::Code::PermissionDenied
                           : e.errnum == ENOENT ? shell::Code::NotFound
                                                : shell::Code::Failed;
  return Answer::fail(what + " with error: " + e.message, code);
}

class FileService final : public shell::Service {
 public:
  // A null file system selects the POSIX one, so fs_ is never null afterwards.
  explicit FileService(std::shared_ptr<FileSystem> fs) : fs_(fs ? std::move(fs) : std::make_shared<PosixFileSystem>()) {}
  std::string_view name() const override { return "fs"; }

  Status init(shell::Host& host) override {
    // Must be set before the first add, which registers through host_.
    host_ = &host;
    // The handlers get the resolved path to work on and the page's own spelling for messages, so
    // an error does not reveal where the path resolved to.
    Status st = add(context::op::kReadTextFile, [this](const std::string& p, const std::string& given, Call&) {
      auto r = fs_->read(p);
      if (auto* e = std::get_if<FsError>(&r))
        return failure("failed to read file as text at path: " + given, *e);
      return Answer::ok(decodeUtf8Lossy(std::get<0>(r)));
    });
    if (!st.ok()) return st;
    st = add(context::op::kReadFile, [this](const std::string& p, const std::string& given, Call&) {
      auto r = fs_->read(p);
      if (auto* e = std::get_if<FsError>(&r))
        return failure("failed to read file at path: " + given, *e);
      return Answer::data(std::move(std::get<0>(r)));
    });
    if (!st.ok()) return st;
    st = add(context::op::kMkdir, [this](const std::string& p, const std::string& given, Call& c) {
      bool recursive = c.args.value("recursive", false);
      std::variant<std::monostate, FsError> r;
      // The plain form fails if the directory already exists, whereas the recursive one accepts
      // it.
      if (recursive) r = fs_->mkdirAll(p);
      else if (::mkdir(p.c_str(), 0755) != 0) r = FsError::of(errno);
      if (auto* e = std::get_if<FsError>(&r))
        return failure("failed to create directory at path: " + given, *e);
      return Answer::ok();
    });
    if (!st.ok()) return st;
    return add(context::op::kWriteFile, [this](const std::string& p, const std::string& given, Call& c) {
      if (!c.hasBytes) return Answer::fail("the file's content must be sent as bytes", shell::Code::InvalidArgument);
      auto r = fs_->write(p, c.bytes);
      if (auto* e = std::get_if<FsError>(&r))
        return failure("failed to write bytes to file at path: " + given, *e);
      return Answer::ok();
    });
  }

 private:
  using Work = std::function<Answer(const std::string& resolved, const std::string& given, Call&)>;

  // Every file command: admit the path (which looks at the disk) and do the work on the task runtime.
  Status add(std::string_view operation, Work work) {
    // Copied to a string because the handler outlives this call and a view's text might not.
    std::string op(operation);
    return host_->commands().add(op, [this, op, work](Call c, const Respond& r) {
      if (!c.args.contains("path") || !c.args["path"].is_string())
        return r(Answer::fail("path must be a text", shell::Code::InvalidArgument));
      // The call is moved into the task, so nothing here may touch c afterwards; mutable lets the
      // work move from it or change it.
      host_->tasks().post([this, op, work, c = std::move(c), r]() mutable {
        // An exception from the work or the admission still becomes an answer, so the page is not
        // left waiting.
        try {
          std::string given = c.args["path"].get<std::string>();
          auto admitted = host_->config().permissions.admitPath(op, given, host_->pathVariables(), host_->pickedPaths());
          // The refusal is tested before the path is dereferenced. Its code, Forbidden, differs
          // from the PermissionDenied used when the system itself refuses.
          if (admitted.refusal) return r(Answer::fail(admitted.refusal->message, shell::Code::Forbidden));
          r(work(*admitted.path, given, c));
        } catch (const std::exception& e) {
          r(Answer::fail(e.what()));
        }
      });
    });
  }

  std::shared_ptr<FileSystem> fs_;
  shell::Host* host_ = nullptr;
};

}  // namespace

std::unique_ptr<shell::Service> makeFileService(std::shared_ptr<FileSystem> fs) {
  return std::make_unique<FileService>(std::move(fs));
}

}  // namespace selvane::services
