#include "engine/export/race_file_reader.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace selvane::exports {
namespace {

class Reader {
 public:
  Reader(std::string_view s, std::string_view marker, RaceFileRead& out, const BulkConsumer& onBulk)
      : s_(s), marker_(marker), out_(out), onBulk_(onBulk) {
    for (auto& c : lastCode_) c = -1;
  }

  // False (with `error` set) where the text stops being JSON.
  bool run() {
    ws();
    value(false, std::string_view());
    ws();
    if (!bad_ && p_ != s_.size()) fail("text after the end");
    if (bad_) return false;
    out_.skeleton.append(s_.substr(copied_));
    return true;
  }

 private:
  std::string_view s_;
  std::string_view marker_;
  RaceFileRead& out_;
  const BulkConsumer& onBulk_;
  std::size_t bulksRead_ = 0;
  std::size_t textsSent_ = 0;
  std::size_t shapesSent_ = 0;
  std::size_t p_ = 0;
  std::size_t copied_ = 0;  // source bytes up to here are in the skeleton
  std::unordered_map<std::string, std::int32_t> textCode_;
  std::unordered_map<std::string, std::uint32_t> shapeCode_;
  static constexpr std::size_t kCachedPositions = 64;
  std::string_view lastText_[kCachedPositions];
  std::int32_t lastCode_[kCachedPositions] = {};
  std::string lastKeys_;
  std::string keys_;
  std::string key_;
  std::vector<std::string> keyList_;
  std::uint32_t lastShape_ = 0;
  // Exceptions are off in the WebAssembly build: a failure marks the reader, and every loop stops on it.
  bool bad_ = false;

  void fail(const char* what) {
    if (bad_) return;
    bad_ = true;
    out_.error = std::string(what) + " at byte " + std::to_string(p_);
    p_ = s_.size();
  }

  void ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
  }
  // The next character, or 0 at the end (a failure unless the caller expects the end).
  char peek() {
    if (p_ >= s_.size()) {
      fail("unexpected end");
      return 0;
    }
    return s_[p_];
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
    if (p_ + 4 > s_.size()) {
      fail("short \\u escape");
      return 0;
    }
    std::uint32_t v = 0;
    if (bad_) return 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[p_++];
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
      while (p_ < s_.size() && s_[p_] != '"' && s_[p_] != '\\') {
        if (static_cast<unsigned char>(s_[p_]) < 0x20) return fail("control character in a string");
        ++p_;
      }
      if (o) o->append(s_.substr(run, p_ - run));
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
          if (cp >= 0xD800 && cp < 0xDC00 && p_ + 6 <= s_.size() && s_[p_] == '\\' && s_[p_ + 1] == 'u') {
            const std::size_t back = p_;
            p_ += 2;
            const std::uint32_t lo = hex4();
            if (lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            else p_ = back;
          }
          if (o) utf8(*o, cp >= 0xD800 && cp < 0xE000 ? 0xFFFD : cp);
          continue;
        }
        default: return fail("bad escape");
      }
      if (o) *o += plain;
    }
  }

  double number() {
    const std::size_t start = p_;
    // Clinger's fast path: at most 15 digits and no exponent give an exact integer and one exact power of ten, so
    // one division is correctly rounded, as strtod would be.
    {
      std::size_t q = p_;
      const bool neg = q < s_.size() && s_[q] == '-';
      if (neg) ++q;
      std::uint64_t m = 0;
      int digits = 0;
      int frac = -1;
      for (; q < s_.size(); ++q) {
        const char c = s_[q];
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
      const bool plain = q == s_.size() || (s_[q] != 'e' && s_[q] != 'E' && s_[q] != '.');
      if (plain && digits > 0 && digits <= 15 && frac != 0 && !(digits > 1 && s_[neg ? p_ + 1 : p_] == '0' && frac < 0)) {
        static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        double v = static_cast<double>(m);
        if (frac > 0) v /= kPow10[frac];
        p_ = q;
        return neg ? -v : v;
      }
    }
    if (peek() == '-') ++p_;
    while (p_ < s_.size() && std::strchr("0123456789.eE+-", s_[p_]) != nullptr && s_[p_] != '\0') ++p_;
    if (p_ == start || p_ - start > 40) {
      fail("bad number");
      return 0;
    }
    char buf[48];
    std::memcpy(buf, s_.data() + start, p_ - start);
    buf[p_ - start] = '\0';
    char* end = nullptr;
    const double v = std::strtod(buf, &end);
    if (end != buf + (p_ - start)) fail("bad number");
    return v;
  }

  void literal(const char* word) {
    const std::size_t n = std::strlen(word);
    if (s_.substr(p_, n) != word) return fail("unexpected word");
    p_ += n;
  }

  std::int32_t code(std::string&& t) {
    const auto it = textCode_.find(t);
    if (it != textCode_.end()) return it->second;
    const auto c = static_cast<std::int32_t>(out_.texts.size());
    textCode_.emplace(t, c);
    out_.texts.push_back(std::move(t));
    return c;
  }

  // One cell of a bulk array, the `position`-th of its element.
  void cell(BulkArray& b, std::size_t position) {
    const char c = peek();
    double num = 0;
    std::int32_t txt = -1;
    CellKind k = CellKind::Null;
    if (c == '"') {
      // A text without escapes equal to the one at this position in the previous element reuses its code.
      const std::size_t q = s_.find_first_of("\"\\", p_ + 1);
      if (q != std::string_view::npos && s_[q] == '"' && position < kCachedPositions &&
          lastCode_[position] >= 0 && lastText_[position] == s_.substr(p_ + 1, q - p_ - 1)) {
        txt = lastCode_[position];
        p_ = q + 1;
      } else {
        const std::size_t open = p_;
        std::string t;
        string(&t);
        txt = code(std::move(t));
        if (!bad_ && position < kCachedPositions && q != std::string_view::npos && s_[q] == '"' && q + 1 == p_) {
          lastText_[position] = s_.substr(open + 1, q - open - 1);
          lastCode_[position] = txt;
        }
      }
      k = CellKind::Text;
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
      txt = code(std::string(s_.substr(start, p_ - start)));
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

  // A bulk array starting at p_ (an '['), in the form `objects` asks; false when an element is of another form.
  bool bulk(bool objects) {
    const std::size_t start = p_;
    BulkArray b;
    b.objects = objects;
    expect('[');
    ws();
    if (peek() != ']') {
      while (!bad_) {
        ws();
        const char c = peek();
        if (bad_) return true;
        if (objects ? c != '{' : c != '[') {
          p_ = start;
          return false;
        }
        ++p_;
        ws();
        std::uint32_t cells = 0;
        keys_.clear();
        keyList_.clear();
        if (peek() != (objects ? '}' : ']')) {
          while (!bad_) {
            ws();
            if (objects) {
              key_.clear();
              string(&key_);
              keys_ += key_;
              keys_ += '\0';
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
        if (objects) {
          if (out_.shapes.empty() || keys_ != lastKeys_) {
            auto it = shapeCode_.find(keys_);
            if (it == shapeCode_.end()) {
              it = shapeCode_.emplace(keys_, static_cast<std::uint32_t>(out_.shapes.size())).first;
              out_.shapes.push_back(keyList_);
            }
            lastKeys_ = keys_;
            lastShape_ = it->second;
          }
          b.shape.push_back(lastShape_);
        } else {
          b.count.push_back(cells);
        }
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
    out_.skeleton.append(s_.substr(copied_, start - copied_));
    out_.skeleton += '"';
    out_.skeleton.append(marker_);
    out_.skeleton += std::to_string(bulksRead_++);
    out_.skeleton += "@@\"";
    copied_ = p_;
    if (onBulk_) {
      onBulk_(b, out_, textsSent_, shapesSent_);
      textsSent_ = out_.texts.size();
      shapesSent_ = out_.shapes.size();
    } else {
      out_.bulks.push_back(std::move(b));
    }
    return true;
  }

  // A value; `key` is the member name it sits under.
  void value(bool inMember, std::string_view key) {
    const char c = peek();
    if (c == '[' && inMember && (key == "waypoints" || key == "rows")) {
      if (bulk(key == "waypoints")) return;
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

RaceFileRead readRaceFile(std::string_view json, std::string_view marker, const BulkConsumer& onBulk) {
  RaceFileRead out;
  if (Reader(json, marker, out, onBulk).run()) {
    out.ok = true;
    return out;
  }
  RaceFileRead failed;
  failed.error = std::move(out.error);
  return failed;
}

}  // namespace selvane::exports
