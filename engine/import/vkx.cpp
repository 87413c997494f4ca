/*
 * Decodes a session file in one forward walk over its bytes. The version is found first, because
 * it decides whether key 16 is known; each key then gives the payload length, which is either
 * decoded or stepped over. Samples go into parallel columns through a sink that notes any step
 * back in time, and the sink must be finished before the start, end and rate are taken from those
 * columns. Unknown keys move the walk on by one byte, so it can pick up records again after stray
 * data.
 */
#include "engine/import/vkx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace selvane::import {
namespace {

static_assert(std::endian::native == std::endian::little, "the reader loads little-endian values directly");

constexpr double kRadToDeg = 180.0 / std::numbers::pi;

constexpr std::array<int16_t, 256> makeLengths() {
  // A length of -1 marks an unknown key, which the walk counts as a stray byte. Lengths leave out
  // the key byte itself.
  std::array<int16_t, 256> t{};
  t.fill(-1);
  t[1] = 32, t[2] = 44, t[3] = 20, t[4] = 13, t[5] = 17, t[6] = 18, t[7] = 12, t[8] = 13;
  t[10] = 16, t[11] = 16, t[12] = 12, t[14] = 16, t[15] = 16, t[16] = 12;
  t[32] = 13, t[33] = 52, t[254] = 2, t[255] = 7;
  return t;
}
constexpr std::array<int16_t, 256> kLengths = makeLengths();

template <typename T>
T load(const uint8_t* p) {
  T v;
  // Payload fields start at any offset, so the value is copied out instead of read through a cast
  // pointer. The caller must have checked that the bytes are there.
  std::memcpy(&v, p, sizeof v);
  return v;
}

double f32(const uint8_t* p) { return static_cast<double>(load<float>(p)); }

// ((x % 360) + 360) % 360 as JavaScript computes it, without fmod for the common range: y + 360 lies in
// [0, 720), where the final reduction is one exact subtraction.
double wrap360(double x) {
  const double y = std::fabs(x) < 360.0 ? x : std::fmod(x, 360.0);
  // For example -90 becomes 270 and stays, while 90 becomes 450 and is brought back to 90. A NaN
  // passes through.
  const double z = y + 360.0;
  return z >= 360.0 ? z - 360.0 : z;
}
double ms(const uint8_t* p) { return static_cast<double>(load<uint64_t>(p)); }

// The first 255 byte among the file's first bytes, whatever the record boundaries, is followed by the version.
int detectVersion(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return 5;
  // Stops one short of the end, so that bytes[i + 1] is always inside the file.
  const size_t end = std::min<size_t>(bytes.size() - 1, 4096);
  for (size_t i = 0; i < end; ++i) {
    if (bytes[i] == 255) return bytes[i + 1];
  }
  return 5;
}

// Samples are decoded straight into their columns; logs are nearly always in time order, so the sort is a check
// and only an out-of-order file pays for a stable permutation.
class SampleSink {
 public:
  SampleSink(SampleColumns& cols, size_t expected) : cols_(cols) {
    for (auto* v : columns()) v->reserve(expected);
  }

  void decode(const uint8_t* p) {
    const double ts = ms(p);
    // Comparing with the previous sample alone is enough to detect disorder. Equal times do not
    // count as disorder, since file order is what they must keep.
    if (!cols_.ts.empty() && ts < cols_.ts.back()) sorted_ = false;
    const Attitude a = quaternionToAttitude(f32(p + 28), f32(p + 32), f32(p + 36), f32(p + 40));
    cols_.ts.push_back(ts);
    cols_.lat.push_back(load<int32_t>(p + 8) * 1e-7);
    cols_.lon.push_back(load<int32_t>(p + 12) * 1e-7);
    cols_.sog.push_back(f32(p + 16));
    cols_.cog.push_back(wrap360(f32(p + 20) * kRadToDeg));
    cols_.altitude.push_back(f32(p + 24));
    cols_.heading.push_back(a.heading);
    cols_.heel.push_back(a.heel);
    cols_.trim.push_back(a.trim);
  }

  // Call once, after the last decode. Sorting an index instead of the samples lets one order be
  // applied to every column, so the values of a sample stay together.
  void finish() {
    if (sorted_) return;
    std::vector<uint32_t> order(cols_.ts.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return cols_.ts[a] < cols_.ts[b]; });
    std::vector<double> tmp(order.size());
    for (auto* v : columns()) {
      for (size_t i = 0; i < order.size(); ++i) tmp[i] = (*v)[order[i]];
      // The swap leaves the old column in tmp, which has the same size and is overwritten for the
      // next column.
      v->swap(tmp);
    }
  }

 private:
  // Reserving and sorting both go through this list, so a column left out of it would keep file
  // order while the others moved.
  std::array<std::vector<double>*, 9> columns() {
    return {&cols_.ts, &cols_.lat, &cols_.lon, &cols_.sog, &cols_.cog, &cols_.heading, &cols_.heel, &cols_.trim,
            &cols_.altitude};
  }

  SampleColumns& cols_;
  bool sorted_ = true;
};

}  // namespace

int vkxPayloadLength(int key, int version) {
  if (key < 0 || key > 255) return -1;
  if (key == 16 && version < 3) return -1;
  return kLengths[static_cast<size_t>(key)];
}

const char* timerEventName(int code) {
  static constexpr const char* kNames[] = {"RESET", "START", "SYNC", "RACE_START", "RACE_END"};
  return code >= 0 && code < 5 ? kNames[code] : nullptr;
}

Attitude quaternionToAttitude(double w, double x, double y, double z) {
  Attitude a;
  a.heading = wrap360(std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)) * kRadToDeg);
  // Rounding can take the argument slightly past 1 or -1, where asin gives NaN.
  a.trim = std::asin(std::clamp(2 * (w * y - z * x), -1.0, 1.0)) * kRadToDeg;
  a.heel = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)) * kRadToDeg;
  return a;
}

SessionParse parseVkx(std::span<const uint8_t> bytes) {
  SessionParse out;
  SessionMeta& meta = out.meta;
  meta.formatVersion = detectVersion(bytes);
  meta.unsafeVersion = meta.formatVersion < 2;
  meta.formatName = "VKX 1." + std::to_string(std::max(0, meta.formatVersion - 1));

  std::array<int16_t, 256> lengths = kLengths;
  if (meta.formatVersion < 3) lengths[16] = -1;
  std::array<bool, 256> seenUnknown{};

  // A sample record takes 45 bytes, its key and a 44-byte payload, so this is the most samples the
  // file can hold.
  SampleSink samples(out.samples, bytes.size() / 45);
  const uint8_t* const data = bytes.data();
  const size_t size = bytes.size();
  size_t pos = 0;
  while (pos < size) {
    const uint8_t key = data[pos];
    const int len = lengths[key];
    if (len < 0) {
      ++meta.strayBytes;
      if (!seenUnknown[key]) {
        seenUnknown[key] = true;
        meta.unknownKeys.push_back(key);
      }
      ++pos;
      continue;
    }
    // The subtraction cannot wrap, because pos is below size here. A payload ending exactly at the
    // end of the file is accepted.
    if (size - pos - 1 < static_cast<size_t>(len)) break;  // a truncated last record is dropped
    const uint8_t* p = data + pos + 1;
    switch (key) {
      case 2:
        samples.decode(p);
        break;
      case 4:
        out.timerEvents.push_back({ms(p), p[8], load<int32_t>(p + 9)});
        break;
      case 5:
        out.linePositions.push_back({ms(p), p[8] == 0, f32(p + 9), f32(p + 13)});
        break;
      case 8:
        meta.logRateHz = p[12];
        break;
      case 10:
        out.wind.push_back({ms(p), f32(p + 8), f32(p + 12)});
        break;
      default:
        break;
    }
    // Moves by the table's length, not by what was decoded, so known keys without a case are
    // skipped whole.
    pos += 1 + static_cast<size_t>(len);
  }

  samples.finish();
  const size_t n = out.samples.size();
  meta.sampleCount = n;
  if (n > 0) {
    meta.startTs = out.samples.ts.front();
    meta.endTs = out.samples.ts.back();
    const double spanSec = (*meta.endTs - *meta.startTs) / 1000.0;
    // Needs a non-zero span, as samples that share one time would divide by zero.
    if (n >= 2 && spanSec != 0) meta.actualRateHz = static_cast<double>(n) / spanSec;
  }
  return out;
}

}  // namespace selvane::import
