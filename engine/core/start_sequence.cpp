/*
 * Finds the starting gun in a stream of tracker stage rows and moves it when a general recall is
 * seen. Each device goes from kNotYet to kRaced to kBack within a sequence; enough devices back
 * opens a new one, and the next racing row of such a device sets the gun and clears the counts.
 * Rows must come in time order.
 */
#include "engine/core/start_sequence.h"

#include <algorithm>

namespace selvane::core {

TrackerStage trackerStage(std::string_view stage) {
  if (stage == "racing" || stage == "in_progress") return TrackerStage::Racing;
  if (stage == "starting") return TrackerStage::Starting;
  if (stage == "finishing" || stage == "finished") return TrackerStage::Done;
  return TrackerStage::Other;
}

StartSequence::StartSequence(std::size_t devices) : seen_(devices, kNotYet) {}

void StartSequence::add(double ts, int device, TrackerStage stage, bool inWindow) {
  const bool prevRacing = prevRacing_;
  const bool racing = stage == TrackerStage::Racing;
  prevRacing_ = racing;
  if (!inWindow) return;
  // A row of no known device writes to this local slot and is forgotten after the call. It can set
  // the first gun, but is never kBack and so cannot set a later one.
  std::uint8_t none = kNotYet;
  std::uint8_t& dev =
      device >= 0 && static_cast<std::size_t>(device) < seen_.size() ? seen_[static_cast<std::size_t>(device)] : none;
  if (!gun_) {
    if (!racing || prevRacing) return;
    gun_ = ts;
  } else if (open_) {
    // Trackers go on coming back after the sequence opened: any of them may race first.
    if (!racing || dev != kBack) {
      if (stage == TrackerStage::Starting && dev == kRaced) dev = kBack;
      return;
    }
    gun_ = ts;
    recalled_ = true;
    open_ = false;
    std::fill(seen_.begin(), seen_.end(), kNotYet);
    raced_ = back_ = 0;
    finished_ = false;
  }
  // dev refers into seen_, so after the reset above the row that set the gun is counted here as
  // the new sequence's first racer.
  if (racing) {
    if (dev == kNotYet) {
      dev = kRaced;
      ++raced_;
    }
  } else if (stage == TrackerStage::Done) {
    finished_ = true;
  } else if (stage == TrackerStage::Starting && dev == kRaced && !finished_) {
    dev = kBack;
    // With three raced, one back gives 2 < 3 and opens nothing; the second gives 4 >= 3 and opens
    // the sequence.
    if (2 * ++back_ >= raced_) open_ = true;
  }
}

}  // namespace selvane::core
