// A race's rows taken in page by page while the rest of the race downloads, so that the build after the last page
// starts from rows already in columns and from every device's fixes already gathered.
//
// The pages come in time order. Each page's columns are appended to the feed's columns (text columns as codes into
// dictionaries that the feeder keeps for the whole race, each new text given before the first code of it), and its
// rows are gathered by device at once: a device's valid fixes (telemetry_rows.h) in row order with the speed of each
// segment between them (spike_filter.h), and what the device scan reads of its rows (device_scan.h). The build then
// takes the columns as its rows and the gathered devices as its tracks' fixes, exactly as if it had met all the rows
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/playback/race_records.h"

namespace selvane::playback {

// A print of a column of latitudes or longitudes, taken in order: where a track's fixes still have the latitudes the
// feed gathered, the cosines it took of them stand, and with the longitudes too, the segments it measured.
inline constexpr std::uint64_t kPrintSeed = 1469598103934665603ull;
inline std::uint64_t columnPrint(std::uint64_t print, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (print ^ bits) * 1099511628211ull;
}
inline std::uint64_t columnPrint(const std::vector<double>& column) {
  std::uint64_t print = kPrintSeed;
  for (double v : column) print = columnPrint(print, v);
  return print;
}

// One device's rows as gathered, by its `sn` code.
struct FedDevice {
  std::size_t firstRow = 0;     // the device's first row
  Fixes fixes;                  // its valid fixes in row order; stage holds the row's code (-1 where none)
  std::vector<double> segmentKn;  // per fix, the speed from the fix before it (segmentKn; NaN for the first)
  std::vector<double> cos;        // per fix, the cosine of its latitude (latitudeCos)
  std::vector<double> segmentM;   // per fix, the distance from the fix before (geo::distanceMetersCos; NaN for the first)
  std::uint64_t latPrint = kPrintSeed;  // columnPrint of those fixes' latitudes, as gathered
  std::uint64_t lonPrint = kPrintSeed;  // and of their longitudes
  bool inOrder = true;          // those fixes come in time order
  double lastTs = -kInf;
  double lastCos = kNaN;        // the cosine of the last fix's latitude
  std::size_t outOfRange = 0;   // rows whose position is finite but off the map
  double maxSog = -kInf;        // the largest finite sog of its rows
  int32_t role = -1;            // code of its last role that is not empty
  int32_t sail = -1;            // code of its first sail number that is not blank
};

struct FedDevices {
  std::vector<FedDevice> devices;  // by sn code; devices not met yet are absent past the end
  std::vector<char> met;           // whether code c has a row
};

class RowFeed {
 public:
  // The columns as fed so far; the feeder writes each page's cells past `rows()` and then calls `append`.
  RowColumns& columns() { return columns_; }
  std::size_t rows() const { return columns_.rows; }

  // The next text of a text column's dictionary (`name` as in the telemetry fields).
  void text(const std::string& name, const std::string& value);

  // Makes room for `n` more rows in every present column (their cells to be written by the feeder) and returns the
  // first new row.
  std::size_t grow(std::size_t n);

  // Takes rows up to `grow`'s end as fed: gathers them by device.
  void append();

  // Hands the columns (as the build's rows) and the gathered devices over; the feed is empty after.
  RowColumns takeColumns();
  std::shared_ptr<FedDevices> takeDevices();

 private:
  RowColumns columns_;
  std::size_t grown_ = 0;
  std::vector<char> blankRole_, blankSail_;  // by code: an empty role, a blank sail number
  std::unique_ptr<FedDevices> devices_ = std::make_unique<FedDevices>();
};

}  // namespace selvane::playback
