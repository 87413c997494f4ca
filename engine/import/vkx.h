// Reader of device session files (.vkx): a plain sequence of records, each a key byte and a payload whose length
// depends only on the key (and, for key 16, on the format version). Little-endian, single-precision floats,
// times as unsigned 64-bit milliseconds since the epoch.
//
// The reader reports what it found (stray bytes, an old version, no positions) and never fails on content; the
// session import decides what it accepts.
//
// What it guarantees for any bytes: it returns, reading nothing outside them; samples are sorted by time (equal
// times in file order) and meta.sampleCount is their number; times are whole milliseconds in [0, 2^64], finite;
// latitudes and longitudes are finite but only within ±214.7483648° (a 32-bit count of 1e-7°), so positions off the
// earth pass through and the session import drops them; speeds, courses, attitude and altitude come from
// single-precision floats and may be NaN or infinite; stray bytes are counted, and a truncated last record is
// dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace selvane::import {

// Position samples as columns, sorted by time (equal times keep file order).
struct SampleColumns {
  std::vector<double> ts;   // ms since the epoch
  std::vector<double> lat;  // degrees
  std::vector<double> lon;
  std::vector<double> sog;  // metres per second
  std::vector<double> cog;  // degrees, [0, 360)
  std::vector<double> heading;
  std::vector<double> heel;
  std::vector<double> trim;
  std::vector<double> altitude;

  size_t size() const { return ts.size(); }
};

struct TimerEvent {
  double ts = 0;
  int code = 0;  // the name comes from timerEventName(code); an unnamed code stays a number
  int32_t value = 0;
};

struct LinePing {
  double ts = 0;
  bool pin = false;  // false: the committee-boat end
  double lat = 0;
  double lon = 0;
};

struct WindRecord {
  double ts = 0;
  double directionDeg = 0;
  double speedMs = 0;
};

struct SessionMeta {
  int formatVersion = 5;
  std::string formatName;
  std::optional<double> logRateHz;
  std::optional<double> actualRateHz;
  size_t sampleCount = 0;
  std::optional<double> startTs;
  std::optional<double> endTs;
  size_t strayBytes = 0;
  std::vector<int> unknownKeys;  // distinct stray byte values in order of first occurrence
  bool unsafeVersion = false;
};

struct SessionParse {
  SampleColumns samples;
  std::vector<TimerEvent> timerEvents;
  std::vector<LinePing> linePositions;
  std::vector<WindRecord> wind;
  SessionMeta meta;
};

struct Attitude {
  double heading = 0;  // yaw, [0, 360)
  double trim = 0;     // pitch, [-90, 90]
  double heel = 0;     // roll, [-180, 180]
};

// Payload length of a key for a format version; -1 for an unknown key.
int vkxPayloadLength(int key, int version);
// "RESET", "START", "SYNC", "RACE_START", "RACE_END", or nullptr for any other code.
const char* timerEventName(int code);
Attitude quaternionToAttitude(double w, double x, double y, double z);
SessionParse parseVkx(std::span<const uint8_t> bytes);

}  // namespace selvane::import
