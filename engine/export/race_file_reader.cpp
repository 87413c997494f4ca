#include "engine/export/race_file_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace selvane::exports {
namespace {

// Replaces each ill-formed UTF-8 sequence by U+FFFD, one per maximal subpart, as the platform's text decoder does,
// so a text reads back as JSON.parse of the decoded file would give it (bytes that are not UTF-8 stay in the raw
// strings until they leave the reader).
void makeUtf8(std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) return;
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out(s, 0, i);
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b < 0x80) {
      out += s[i++];
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need && j < s.size(); ++k, ++j) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < lower || c > upper) break;
      lower = 0x80;
      upper = 0xBF;
    }
    if (need > 0 && j - i == need + 1) out.append(s, i, need + 1);
    else out += kReplacement;
    i = need > 0 ? j : i + 1;
  }
  s = std::move(out);
}

class Reader {
 public:
  Reader(const ByteSource& source, std::size_t windowBytes, std::string_view marker, RaceFileRead& out,
         const BulkConsumer& onBulk, const BulkKeys& keys)
      : source_(source), chunk_(std::max<std::size_t>(windowBytes, 16)), marker_(marker), out_(out), onBulk_(onBulk),
        keys_(keys) {
    for (auto& c : lastCode_) c = -1;
  }

  // False (with `error` set) where the text stops being JSON.
  bool run() {
    ws();
    value(false, std::string_view());
    ws();
    if (!bad_ && have(p_)) fail("text after the end");
    if (bad_) return false;
    out_.skeleton.append(window(copied_, end()));
    makeUtf8(out_.skeleton);
    return true;
  }

 private:
  // Positions are offsets in the file; the window holds bytes [base_, base_ + len_). Bytes before `keep_`
  // may be let go when the window moves on (those before `copied_` are in the skeleton or belong to a bulk).
  // A bulk array is handed over in parts of about this many cells.
  static constexpr std::size_t kPartCells = std::size_t{1} << 18;
  const ByteSource& source_;
  std::size_t chunk_;
  std::vector<char> buf_;
  std::size_t len_ = 0;
  std::size_t base_ = 0;
  bool atEnd_ = false;
  std::size_t keep_ = 0;
  bool inBulk_ = false;
  std::string_view marker_;
  RaceFileRead& out_;
  const BulkConsumer& onBulk_;
  const BulkKeys& keys_;
  std::size_t bulksRead_ = 0;
  std::size_t textsSent_ = 0;
  std::size_t shapesSent_ = 0;
  std::size_t p_ = 0;
  std::size_t copied_ = 0;  // source bytes up to here are in the skeleton
  // Looked up by the text's bytes as they stand in the window, so that a text seen before costs no copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
  };
  std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>> textCode_;
  std::unordered_map<std::string, std::uint32_t> shapeCode_;
  static constexpr std::size_t kCachedPositions = 64;
  std::string lastText_[kCachedPositions];
  std::int32_t lastCode_[kCachedPositions] = {};
  std::string lastKeys_;
  std::string elementKeys_;
  std::string key_;
  std::vector<std::string> keyList_;
  std::uint32_t lastShape_ = 0;
  // Set by a string holding an unpaired surrogate escape, which UTF-8 cannot carry.
  bool loneSurrogate_ = false;
  // Exceptions are off in the WebAssembly build: a failure marks the reader, and every loop stops on it.
  bool bad_ = false;

  std::size_t end() const { return base_ + len_; }
  // Whether the file has a byte at `i`, reading on as far as needed. These two run for every byte: left to the
  // optimiser, the WebAssembly build calls `have` out of line and reads three times slower than the native one.
  [[gnu::always_inline]] bool have(std::size_t i) { return !bad_ && (i < end() || more(i)); }
  [[gnu::always_inline]] char at(std::size_t i) const { return buf_[i - base_]; }
  // Bytes [from, to), all in the window; valid until the window next moves.
  std::string_view window(std::size_t from, std::size_t to) const {
    return std::string_view(buf_.data() + (from - base_), to - from);
  }

  [[gnu::noinline]] bool more(std::size_t i) {
    if (atEnd_) return false;
    while (i >= end()) {
      if (len_ == buf_.size()) {
        letGo();
        if (len_ == buf_.size()) buf_.resize(std::max(chunk_, 2 * buf_.size()));
      }
      const std::size_t got = source_(buf_.data() + len_, buf_.size() - len_);
      if (got == 0) {
        atEnd_ = true;
        return false;
      }
      len_ += got;
    }
    return true;
  }

  // Lets go of the bytes no longer needed, the skeleton's part of them copied first.
  void letGo() {
    const std::size_t upTo = std::min(keep_, p_);
    if (upTo <= base_) return;
    if (!inBulk_ && copied_ < upTo) {
      out_.skeleton.append(window(copied_, upTo));
      copied_ = upTo;
    }
    const std::size_t n = upTo - base_;
    std::memmove(buf_.data(), buf_.data() + n, len_ - n);
    len_ -= n;
    base_ = upTo;
  }

  void fail(const char* what) {
    if (bad_) return;
    bad_ = true;
    out_.error = std::string(what) + " at byte " + std::to_string(p_);
  }

  void ws() {
    while (have(p_) && (at(p_) == ' ' || at(p_) == '\n' || at(p_) == '\r' || at(p_) == '\t')) ++p_;
  }
  // The next character, or 0 at the end (a failure unless the caller expects the end).
  char peek() {
    if (!have(p_)) {
      fail("unexpected end");
      return 0;
    }
    return at(p_);
  }
  void expect(char c) {
    if (peek() != c) fail("unexpected character");
    ++p_;
  }

  static void utf8(std::string& o, std::uint32_t cp) {
    if (cp < 0x80) {
      o += static_cast<char>(cp);
    } else if (cp < 0x800) {
      o += static_cast<char>(0xC0 | (cp >> 6));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      o += static_cast<char>(0xE0 | (cp >> 12));
      o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      o += static_cast<char>(0xF0 | (cp >> 18));
      o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::uint32_t hex4() {
    if (!have(p_ + 3)) {
      fail("short \\u escape");
      return 0;
    }
    std::uint32_t v = 0;
    if (bad_) return 0;
    for (int i = 0; i < 4; ++i) {
      const char c = at(p_++);
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else {
        fail("bad \\u escape");
        return 0;
      }
    }
    return v;
  }

  // A string; decoded into `o` when given.
  void string(std::string* o) {
    expect('"');
    while (!bad_) {
      const std::size_t run = p_;
      while (have(p_) && at(p_) != '"' && at(p_) != '\\') {
        if (static_cast<unsigned char>(at(p_)) < 0x20) return fail("control character in a string");
        ++p_;
      }
      if (o) o->append(window(run, p_));
      const char c = peek();
      if (bad_) return;
      ++p_;
      if (c == '"') return;
      const char e = peek();
      if (bad_) return;
      ++p_;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          std::uint32_t cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && have(p_ + 5) && at(p_) == '\\' && at(p_ + 1) == 'u') {
            const std::size_t back = p_;
            p_ += 2;
            const std::uint32_t lo = hex4();
            if (lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            else p_ = back;
          }
          if (cp >= 0xD800 && cp < 0xE000) loneSurrogate_ = true;
          if (o) utf8(*o, cp >= 0xD800 && cp < 0xE000 ? 0xFFFD : cp);
          continue;
        }
        default: return fail("bad escape");
      }
      if (o) *o += plain;
    }
  }

  // Clinger's fast path: at most 15 digits and no exponent give an exact integer and one exact power of ten, so
  // one division is correctly rounded, as strtod would be. Over the bytes from `from` (`has(q)` whether byte q is
  // there, `byte(q)` it): the value and where it ends, or false where the path does not take the number.
  template <class Has, class Byte>
  [[gnu::always_inline]] static bool fastNumber(std::size_t from, Has has, Byte byte, double& v, std::size_t& to) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t q = from;
    const bool neg = has(q) && byte(q) == '-';
    if (neg) ++q;
    std::uint64_t m = 0;
    int digits = 0;
    int frac = -1;
    for (; has(q); ++q) {
      const char c = byte(q);
      if (c >= '0' && c <= '9') {
        m = m * 10 + static_cast<std::uint64_t>(c - '0');
        ++digits;
        if (frac >= 0) ++frac;
      } else if (c == '.' && frac < 0) {
        frac = 0;
      } else {
        break;
      }
    }
    const bool plain = !has(q) || (byte(q) != 'e' && byte(q) != 'E' && byte(q) != '.');
    if (!plain || digits == 0 || digits > 15 || frac == 0 || (digits > 1 && byte(neg ? from + 1 : from) == '0' && frac < 0))
      return false;
    v = static_cast<double>(m);
    if (frac > 0) v /= kPow10[frac];
    if (neg) v = -v;
    to = q;
    return true;
  }

  // Longer than any number the fast path takes (15 digits, a sign and a point).
  static constexpr std::size_t kShortNumber = 24;

  double number() {
    const std::size_t start = p_;
    double v = 0;
    std::size_t to = 0;
    // A number that ends well inside the window (nearly every one of a page) is read straight from it, with no
    // check of the window per byte; one that reaches `kShortNumber` bytes is left to the read below.
    if (!bad_ && p_ < end() && end() - p_ > kShortNumber) {
      const char* s = buf_.data() + (p_ - base_);
      if (fastNumber(0, [](std::size_t q) { return q < kShortNumber; }, [s](std::size_t q) { return s[q]; }, v, to) &&
          to < kShortNumber) {
        p_ += to;
        return v;
      }
    }
    if (fastNumber(p_, [this](std::size_t q) { return have(q); }, [this](std::size_t q) { return at(q); }, v, to)) {
      p_ = to;
      return v;
    }
    if (peek() == '-') ++p_;
    while (have(p_) && std::strchr("0123456789.eE+-", at(p_)) != nullptr && at(p_) != '\0') ++p_;
    if (p_ == start || p_ - start > 40) {
      fail("bad number");
      return 0;
    }
    char buf[48];
    std::memcpy(buf, window(start, p_).data(), p_ - start);
    buf[p_ - start] = '\0';
    char* end = nullptr;
    v = std::strtod(buf, &end);
    if (end != buf + (p_ - start)) fail("bad number");
    return v;
  }

  void literal(const char* word) {
    const std::size_t n = std::strlen(word);
    if (!have(p_ + n - 1) || window(p_, p_ + n) != word) return fail("unexpected word");
    p_ += n;
  }

  std::int32_t code(std::string&& t) {
    const auto it = textCode_.find(t);
    if (it != textCode_.end()) return it->second;
    const auto c = static_cast<std::int32_t>(out_.texts.size());
    textCode_.emplace(t, c);
    makeUtf8(t);
    out_.texts.push_back(std::move(t));
    return c;
  }

  // One cell of a bulk array, the `position`-th of its element.
  void cell(BulkArray& b, std::size_t position) {
    keep_ = p_;
    const char c = peek();
    double num = 0;
    std::int32_t txt = -1;
    CellKind k = CellKind::Null;
    if (c == '"') {
      // A text without escapes equal to the one at this position in the previous element reuses its code.
      std::size_t q = p_ + 1;
      while (have(q) && at(q) != '"' && at(q) != '\\') ++q;
      const bool plain = have(q) && at(q) == '"' && position < kCachedPositions;
      // Else one without escapes read before anywhere: its bytes are the text, looked up as they stand.
      const auto seen = [&] { return plain ? textCode_.find(window(p_ + 1, q)) : textCode_.end(); };
      decltype(textCode_)::const_iterator known;
      if (plain && lastCode_[position] >= 0 && lastText_[position] == window(p_ + 1, q)) {
        txt = lastCode_[position];
        k = CellKind::Text;
        p_ = q + 1;
      } else if ((known = seen()) != textCode_.end()) {
        txt = known->second;
        lastText_[position] = known->first;
        lastCode_[position] = txt;
        k = CellKind::Text;
        p_ = q + 1;
      } else {
        const std::size_t start = p_;
        std::string t;
        loneSurrogate_ = false;
        string(&t);
        if (loneSurrogate_) {
          // Its source text, which JSON.parse reads back to the very string.
          txt = code(std::string(window(start, p_)));
          k = CellKind::Json;
        } else {
          if (!bad_ && plain) lastText_[position] = t;
          txt = code(std::move(t));
          if (!bad_ && plain) lastCode_[position] = txt;
          k = CellKind::Text;
        }
      }
    } else if (c == 't') {
      literal("true");
      k = CellKind::True;
    } else if (c == 'f') {
      literal("false");
      k = CellKind::False;
    } else if (c == 'n') {
      literal("null");
    } else if (c == '{' || c == '[') {
      const std::size_t start = p_;
      skip();
      txt = code(std::string(window(start, p_)));
      k = CellKind::Json;
    } else {
      num = number();
      k = CellKind::Number;
    }
    b.kind.push_back(static_cast<std::uint8_t>(k));
    b.number.push_back(num);
    b.text.push_back(txt);
  }

  void skip() {
    const char c = peek();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++p_;
      ws();
      if (peek() == close) {
        ++p_;
        return;
      }
      while (!bad_) {
        ws();
        if (c == '{') {
          string(nullptr);
          ws();
          expect(':');
          ws();
        }
        skip();
        ws();
        if (peek() == ',') {
          ++p_;
          continue;
        }
        expect(close);
        return;
      }
    }
    if (c == '"') return string(nullptr);
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    number();
  }

  // Hands a part of a bulk array to the consumer, then empties it for the next part.
  void hand(BulkArray& b, bool last) {
    onBulk_(b, out_, textsSent_, shapesSent_, last);
    textsSent_ = out_.texts.size();
    shapesSent_ = out_.shapes.size();
    b.count.clear();
    b.shape.clear();
    b.kind.clear();
    b.number.clear();
    b.text.clear();
  }

  // A bulk array starting at p_ (an '['), in the form `objects` asks; false when its first element is of another
  // form. A later element of another form is held whole, as one cell.
  bool bulk(bool objects) {
    const std::size_t start = p_;
    const char open = objects ? '{' : '[';
    expect('[');
    ws();
    const char first = peek();
    if (bad_) return true;
    if (first != ']' && first != open) {
      p_ = start;
      return false;
    }
    out_.skeleton.append(window(copied_, start));
    out_.skeleton += '"';
    out_.skeleton.append(marker_);
    out_.skeleton += std::to_string(bulksRead_++);
    out_.skeleton += "@@\"";
    copied_ = start;
    inBulk_ = true;
    BulkArray b;
    b.objects = objects;
    if (first != ']') {
      while (!bad_) {
        ws();
        const char c = peek();
        if (bad_) return true;
        if (c != open) {
          cell(b, kCachedPositions);
          (objects ? b.shape : b.count).push_back(kWholeElement);
        } else {
          element(b, objects);
        }
        if (onBulk_ && b.kind.size() >= kPartCells) hand(b, false);
        ws();
        if (peek() == ',') {
          ++p_;
          continue;
        }
        break;
      }
    }
    expect(']');
    if (bad_) return true;
    inBulk_ = false;
    copied_ = p_;
    if (onBulk_) hand(b, true);
    else out_.bulks.push_back(std::move(b));
    return true;
  }

  // One element of a bulk array, of its form (at its '{' or '[').
  void element(BulkArray& b, bool objects) {
    ++p_;
    ws();
    std::uint32_t cells = 0;
    elementKeys_.clear();
    keyList_.clear();
    if (peek() != (objects ? '}' : ']')) {
      while (!bad_) {
        ws();
        if (objects) {
          key_.clear();
          string(&key_);
          elementKeys_ += key_;
          elementKeys_ += '\0';
          keyList_.push_back(key_);
          ws();
          expect(':');
          ws();
        }
        cell(b, cells);
        ++cells;
        ws();
        if (peek() == ',') {
          ++p_;
          continue;
        }
        break;
      }
    }
    expect(objects ? '}' : ']');
    if (!objects) {
      b.count.push_back(cells);
      return;
    }
    if (out_.shapes.empty() || elementKeys_ != lastKeys_) {
      auto it = shapeCode_.find(elementKeys_);
      if (it == shapeCode_.end()) {
        it = shapeCode_.emplace(elementKeys_, static_cast<std::uint32_t>(out_.shapes.size())).first;
        out_.shapes.push_back(keyList_);
        for (auto& k : out_.shapes.back()) makeUtf8(k);
      }
      lastKeys_ = elementKeys_;
      lastShape_ = it->second;
    }
    b.shape.push_back(lastShape_);
  }

  // A value; `key` is the member name it sits under.
  void value(bool inMember, std::string_view key) {
    keep_ = p_;
    const char c = peek();
    if (c == '[' && inMember) {
      const bool objects = !keys_.objects.empty() && key == keys_.objects;
      if ((objects || key == keys_.rows) && bulk(objects)) return;
    }
    if (c == '{') {
      ++p_;
      ws();
      if (peek() == '}') {
        ++p_;
        return;
      }
      while (!bad_) {
        ws();
        std::string k;
        string(&k);
        ws();
        expect(':');
        ws();
        value(true, k);
        ws();
        if (peek() == ',') {
          ++p_;
          continue;
        }
        expect('}');
        return;
      }
    }
    if (c == '[') {
      ++p_;
      ws();
      if (peek() == ']') {
        ++p_;
        return;
      }
      while (!bad_) {
        ws();
        value(false, std::string_view());
        ws();
        if (peek() == ',') {
          ++p_;
          continue;
        }
        expect(']');
        return;
      }
    }
    skip();
  }
};

}  // namespace

RaceFileRead readRaceFile(const ByteSource& source, std::string_view marker, const BulkConsumer& onBulk,
                          std::size_t windowBytes, const BulkKeys& keys) {
  RaceFileRead out;
  if (Reader(source, windowBytes, marker, out, onBulk, keys).run()) {
    out.ok = true;
    return out;
  }
  RaceFileRead failed;
  failed.error = std::move(out.error);
  return failed;
}

RaceFileRead readRaceFile(std::string_view json, std::string_view marker, const BulkConsumer& onBulk,
                          const BulkKeys& keys) {
  std::size_t at = 0;
  const ByteSource source = [&](char* into, std::size_t n) {
    const std::size_t k = std::min(n, json.size() - at);
    std::memcpy(into, json.data() + at, k);
    at += k;
    return k;
  };
  return readRaceFile(source, marker, onBulk, kReadWindowBytes, keys);
}

}  // namespace selvane::exports
