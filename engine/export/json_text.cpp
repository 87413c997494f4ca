/*
 * Produces JSON text piece by piece, in the layout JavaScript uses. Numbers, strings, keys and
 * line breaks all pass through ByteSink::put, which counts them and, when there is a consumer,
 * buffers them until a chunk is full. Members adds the punctuation around values: next() or key()
 * comes before a value, and end() closes the container. The caller has to flush the sink at the
 * end, or the last partial chunk stays in the buffer.
 */
#include "engine/export/json_text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace selvane::exports {

ByteSink::ByteSink(Consumer consumer, std::size_t chunkBytes)
    : consumer_(std::move(consumer)), chunkBytes_(chunkBytes == 0 ? 1 : chunkBytes) {
  // The spare 64 bytes let a short piece, such as a number, run past the threshold without the
  // buffer growing.
  buf_.reserve(chunkBytes_ + 64);
}

void ByteSink::put(std::string_view s) {
  // Counted before the consumer is looked at, so a counting sink and a writing sink report the
  // same size for the same calls.
  size_ += s.size();
  if (!consumer_) return;
  buf_.insert(buf_.end(), s.begin(), s.end());
  // The chunk size is a threshold, not a limit: a piece is not split, so ten bytes put into an
  // empty sink with chunks of 4 go out as one chunk of 10.
  if (buf_.size() >= chunkBytes_) flush();
}

void ByteSink::flush() {
  if (!consumer_ || buf_.empty()) return;
  consumer_(buf_.data(), buf_.size());
  buf_.clear();
}

namespace {

// 2^53: below it every whole double is printed digit for digit, which is what JavaScript does under 1e21.
constexpr double kExactWhole = 9007199254740992.0;

// Digits come out lowest first, so they are collected in tmp and copied back reversed. Callers
// pass magnitudes below 2^53, so negating v cannot overflow.
int writeWhole(std::int64_t v, char* out) {
  char tmp[24];
  int n = 0;
  const bool neg = v < 0;
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  int len = 0;
  if (neg) out[len++] = '-';
  while (n > 0) out[len++] = tmp[--n];
  return len;
}

}  // namespace

int writeJsonNumber(double x, char* out) {
  if (!std::isfinite(x)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  if (x == 0) {
    out[0] = '0';
    return 1;
  }
  if (std::fabs(x) < kExactWhole && x == std::trunc(x)) return writeWhole(static_cast<std::int64_t>(x), out);
  int len = 0;
  if (x < 0) {
    out[len++] = '-';
    x = -x;
  }
  // {fmt} gives the shortest round-trip digits; only their layout differs from JavaScript's.
  char s[40];
  // format_to_n writes no terminating zero, so the returned end pointer is what bounds the text.
  const char* end = fmt::format_to_n(s, sizeof s, "{}", x).out;
  char digits[24];
  int k = 0;
  int intLen = -1;
  int exp10 = 0;
  for (const char* p = s; p < end; ++p) {
    if (*p == '.') {
      intLen = k;
    } else if (*p == 'e' || *p == 'E') {
      exp10 = std::atoi(std::string(p + 1, end).c_str());
      end = p;
      break;
    } else {
      digits[k++] = *p;
    }
  }
  // Without a point, all the digits belong to the whole part, as in "1e-07".
  if (intLen < 0) intLen = k;
  int first = 0;
  while (first < k && digits[first] == '0') ++first;
  int last = k;
  while (last > first && digits[last - 1] == '0') --last;
  const char* d = digits + first;
  const int nd = last - first;
  // For 0.00123 the digits are 000123 with intLen 1; dropping three leading zeros gives n = 1 - 3
  // = -2, that is 0.123 x 10^-2. For 1e-7, n = 1 - 0 - 7 = -6, which just misses the plain decimal
  // branch and gets an exponent.
  const int n = intLen - first + exp10;  // x = 0.d1d2... x 10^n
  // A whole number, padded with zeros up to 21 digits: 1e20 has n = 21 and is written out in full,
  // while 1e21 has n = 22 and takes the exponent form.
  if (nd <= n && n <= 21) {
    std::memcpy(out + len, d, static_cast<std::size_t>(nd));
    len += nd;
    for (int i = nd; i < n; ++i) out[len++] = '0';
  } else if (0 < n && n <= 21) {
    std::memcpy(out + len, d, static_cast<std::size_t>(n));
    len += n;
    out[len++] = '.';
    std::memcpy(out + len, d + n, static_cast<std::size_t>(nd - n));
    len += nd - n;
  } else if (-6 < n && n <= 0) {
    out[len++] = '0';
    out[len++] = '.';
    for (int i = 0; i < -n; ++i) out[len++] = '0';
    std::memcpy(out + len, d, static_cast<std::size_t>(nd));
    len += nd;
  } else {
    out[len++] = d[0];
    if (nd > 1) {
      out[len++] = '.';
      std::memcpy(out + len, d + 1, static_cast<std::size_t>(nd - 1));
      len += nd - 1;
    }
    const int e = n - 1;
    out[len++] = 'e';
    out[len++] = e < 0 ? '-' : '+';
    len += writeWhole(e < 0 ? -e : e, out + len);
  }
  return len;
}

void putNumber(ByteSink& sink, double x) {
  char buf[40];
  sink.put(buf, static_cast<std::size_t>(writeJsonNumber(x, buf)));
}

void putString(ByteSink& sink, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  sink.put('"');
  std::size_t run = 0;  // start of the stretch that needs no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The unsigned cast matters: bytes of multi-byte UTF-8 characters could otherwise be negative,
    // fall below 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Hands over the stretch before the special character in one piece; run then moves past that
    // character, which is written as an escape instead.
    sink.put(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': sink.put("\\\""); break;
      case '\\': sink.put("\\\\"); break;
      case '\b': sink.put("\\b"); break;
      case '\f': sink.put("\\f"); break;
      case '\n': sink.put("\\n"); break;
      case '\r': sink.put("\\r"); break;
      case '\t': sink.put("\\t"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        sink.put(esc, 6);
      }
    }
  }
  sink.put(s.substr(run));
  sink.put('"');
}

void putBreak(ByteSink& sink, int indent, int depth) {
  if (indent <= 0) return;
  static constexpr char kSpaces[] = "                                                                ";
  sink.put('\n');
  std::size_t left = static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth);
  while (left > 0) {
    // Deep indentation goes out in pieces of at most 64 spaces: indent 2 at depth 40 needs 80,
    // sent as 64 and 16.
    const std::size_t n = left < 64 ? left : 64;
    sink.put(kSpaces, n);
    left -= n;
  }
}

void putKey(ByteSink& sink, std::string_view key, int indent) {
  putString(sink, key);
  if (indent > 0) sink.put(": ");
  else sink.put(':');
}

void Members::next() {
  // The comma is written ahead of a member rather than after it, so none trails before the closing
  // bracket.
  if (any_) sink_.put(',');
  any_ = true;
  putBreak(sink_, indent_, depth_ + 1);
}

void Members::end() {
  // An empty container gets no line break, which keeps it as "[]" or "{}" even when indented.
  if (any_) putBreak(sink_, indent_, depth_);
  sink_.put(close_);
}

}  // namespace selvane::exports
