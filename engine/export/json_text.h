// Writing JSON text as the page's JSON.stringify writes it, in byte chunks, so that a file of hundreds of megabytes
// is never held as one string. A sink either counts the bytes (to size the output first) or hands each full chunk
// to a consumer, which copies it out before the next one is written.
//
// Layout. `indent` is the number of spaces per level (0: no whitespace at all, as JSON.stringify(v); 2: as
// JSON.stringify(v, null, 2)). `depth` is the level of the line a value starts on. Empty arrays and objects are
// "[]" and "{}"; a key is followed by ": " when indented, ":" when not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace selvane::exports {

class ByteSink {
 public:
  using Consumer = std::function<void(const char* data, std::size_t size)>;

  // A sink that only counts.
  ByteSink() = default;
  // A sink that hands chunks of `chunkBytes` (the last one shorter) to `consumer`.
  explicit ByteSink(Consumer consumer, std::size_t chunkBytes = std::size_t{1} << 20);

  void put(char c) {
    ++size_;
    if (!consumer_) return;
    buf_.push_back(c);
    if (buf_.size() >= chunkBytes_) flush();
  }
  void put(std::string_view s);
  void put(const char* s, std::size_t n) { put(std::string_view(s, n)); }
  // Hands over what is buffered; call once at the end.
  void flush();
  // Bytes written so far (counted or handed over).
  std::uint64_t size() const { return size_; }

 private:
  Consumer consumer_;
  std::vector<char> buf_;
  std::size_t chunkBytes_ = 0;
  std::uint64_t size_ = 0;
};

// JSON.stringify of a number into `out` (room for 32 characters): the shortest digits that read back as x, laid out
// as Number#toString does ("1e-7", "1.5e+21", "0" for -0), and "null" for NaN and the infinities. Returns the length.
// The same text as core::jsonNumber, without allocating.
int writeJsonNumber(double x, char* out);

void putNumber(ByteSink& sink, double x);
// A JSON string literal of UTF-8 text, escaped as JSON.stringify escapes: \" \\ \b \f \n \r \t, other control
// characters as \u00XX; everything else as it is.
void putString(ByteSink& sink, std::string_view utf8);
// A line break and the indentation of `depth` (nothing when not indented).
void putBreak(ByteSink& sink, int indent, int depth);
// `"key":` with the separator of the layout.
void putKey(ByteSink& sink, std::string_view key, int indent);

// Writes the members of one object or array: the separators, line breaks and indentation between them.
class Members {
 public:
  Members(ByteSink& sink, int indent, int depth, char open, char close)
      : sink_(sink), indent_(indent), depth_(depth), close_(close) {
    sink_.put(open);
  }
  // Starts the next member (its key written for objects); the caller then writes its value.
  void next();
  void key(std::string_view k) {
    next();
    putKey(sink_, k, indent_);
  }
  void end();
  ByteSink& sink() { return sink_; }
  int depth() const { return depth_; }

 private:
  ByteSink& sink_;
  int indent_;
  int depth_;
  char close_;
  bool any_ = false;
};

}  // namespace selvane::exports
