// The gun as the trackers' race stages show it, shared by the race build and the fleet-derived course engine.
//
// The first start sequence starts at the first racing row that follows a row of another stage. A general recall sends
// the trackers back to "starting": once at least half of the devices that raced in a sequence are back at "starting"
// before any of them finished, a new sequence opens, and it starts at the first racing row of a device that went
// back. A single tracker that flickers back to "starting" opens none. The gun is the start of the last sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace selvane::core {

enum class TrackerStage : std::uint8_t { Other, Starting, Racing, Done };  // Done: finishing or finished

// "racing" and "in_progress" race; "finishing" and "finished" are done.
TrackerStage trackerStage(std::string_view stage);

class StartSequence {
 public:
  // Devices are numbered 0 .. devices - 1.
  explicit StartSequence(std::size_t devices);
  // The next row in time order; device -1 for a row of no known device. A row outside the searched window starts
  // nothing but is still the row before the next one.
  void add(double ts, int device, TrackerStage stage, bool inWindow = true);
  std::optional<double> gunTs() const { return gun_; }
  bool recalled() const { return recalled_; }

 private:
  enum : std::uint8_t { kNotYet, kRaced, kBack };
  std::vector<std::uint8_t> seen_;
  std::size_t raced_ = 0, back_ = 0;
  bool finished_ = false, open_ = false, prevRacing_ = false, recalled_ = false;
  std::optional<double> gun_;
};

}  // namespace selvane::core
