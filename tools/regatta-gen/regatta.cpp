// What one race holds (per division, per race):
// - course: a start line of a committee boat swinging at anchor (starboard end) and a pin buoy, about 14 m of line per
//   boat and at least 150 m, a windward mark 1-2 km upwind with an offset mark 60-100 m to port, a leeward gate of two
//   marks 40-60 m apart 100 m above the line, a finish through the start line or on its own line beside the gate
//   (square to the reach from the gate);
//   the trapezoid adds a reach mark at two thirds of the beat, 110 degrees off it, and an outer gate below that;
//   buoys jitter a few metres; in the first race of a division the windward mark is relaid by 35-60 m after the
//   whole fleet has rounded it once; a repeater sits near the committee boat;
// - wind: a mean direction with a persistent shift, an oscillation and a gradient across the course; the speed rises
//   across several polar rows during the race;
// - boats: three minutes of milling below the line, an approach to a spot on the line, the gun, beats on the polar's
//   close-hauled angle with tacks every 1-4 minutes at the laylines or on a timer, runs with gybes, port roundings at
//   12-38 m (two boats at about 120 m), gate choice, laps, the finish and a drift after it; one boat over early that
//   returns, one that never returns, one that retires after the first mark;
// - matrix options (see applyCell): dinghy, keelboat or foiler speeds, a number of beats, with or without the
//   offset mark, a single leeward mark, a windward finish, the outer trapezoid loop, roundings 4-12 m off (a few
//   at 30-60 m), two boats timed to cross the line within half a second after the gun; and, as start options, two
//   boats timed over the line within a second before the gun (flagged, they return), a tracker silent for 12 s
//   across the gun, a general recall (the fleet starts nine minutes before the gun, sails up the beat, its trackers
//   go back to "starting" and it starts again);
// - with faults: per-device millisecond phases are always there unless aligned; gaps of 20, 25 (across an offset
//   rounding) and 60 s, a 300 m spike, a bad first fix, 0,0 fixes, "NaN" and empty cells, duplicate timestamps,
//   missing headings; a label shared by two boats, an empty label, one holding <&"'; a coach boat, a media boat and
//   a device that never moves and has no label.
#include "tools/regatta-gen/regatta.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "tools/regatta-gen/sim.h"

namespace selvane::regatta {
namespace {

constexpr std::int64_t kStepMs = 100;          // simulation step
constexpr double kArcTurnDegS = 30;            // turn rate round a mark
// A boat crossing a mark's square line further out than this is sailing across its extension, not past the mark (m).
constexpr double kPassReachM = 200;
// A boat that crossed the square line and then, the mark on the side it rounds it, came more than kOverstoodM closer
// to the mark, and to within kOverstoodShare of the distance, had overstood: it passed the mark where it came
// closest. One that crossed 70 to 95 m out, tacked and came down to the mark comes in to about a third; one going
// round, however wide, closes in by less. Fixed: how wide the boat meant to go round plays no part.
constexpr double kOverstoodM = 45, kOverstoodShare = 0.45;
// This much further off than its closest approach, the boat has left the mark (m).
constexpr double kPassLeftM = 30;
// A pass this close outside a finish line's end (m) is within what a receiver and the marks' own fixes can tell
// apart: the boat's fixes may show it crossing the line there.
constexpr double kFinishEndErrorM = 3;
constexpr std::int64_t kPreGunMs = 240000;     // recording begins four minutes before the gun
constexpr std::int64_t kRaceGapMs = 900000;    // between one race's end and the next race's begin
constexpr std::int64_t kDivisionStaggerMs = 300000;
constexpr double kTimedRunS = 12;              // a start timed to the gun: the run to the line
constexpr std::int64_t kRecallLeadMs = 540000;  // a recalled start comes this long before the race's gun
constexpr double kDivisionSpacingM = 4000;     // course areas of the divisions, west to east
const char* const kDivisionNames[] = {"J/70 Open", "ILCA 7", "Melges 24", "Nacra 17"};
const char* const kNations[] = {"GER", "POL", "DEN", "SWE", "GBR", "NED", "FRA", "ITA", "ESP", "NOR", "FIN", "USA"};
const char* const kStages[] = {"", "starting", "racing", "in_progress", "finishing", "finished"};
enum Stage : std::uint8_t { kNoStage, kStarting, kRacing, kInProgress, kFinishing, kFinished };
const char* const kRoles[] = {"competitor", "mark", "committee", "coach", "spectator", ""};
enum Role : std::uint8_t { kCompetitor, kMarkRole, kCommitteeRole, kCoachRole, kSpectatorRole, kNoRole };

// ---------------------------------------------------------------------------------------------------------------

struct Wind {
  double dir0 = 0, shift = 0, shiftEndS = 1, oscAmp = 0, oscPeriodS = 1, oscPhase = 0, gradDegPerKm = 0;
  double speed0 = 8, speed1 = 12, speedOscAmp = 0, speedOscPeriodS = 1, speedOscPhase = 0, speedGradKnPerKm = 0;
  double raceS = 3600;
  Vec centre, across;

  double directionAt(double t, Vec p) const {
    const double a = dot(p - centre, across) / 1000.0;
    return norm360(dir0 + shift * smoothstep(t / shiftEndS) +
                   oscAmp * std::sin(2 * std::numbers::pi * t / oscPeriodS + oscPhase) + gradDegPerKm * a);
  }
  double speedAt(double t, Vec p) const {
    const double u = std::clamp(t / raceS, 0.0, 1.0);
    const double a = dot(p - centre, across) / 1000.0;
    return std::max(3.0, lerp(speed0, speed1, u) +
                             speedOscAmp * std::sin(2 * std::numbers::pi * t / speedOscPeriodS + speedOscPhase) +
                             speedGradKnPerKm * a);
  }
};

enum class MarkKind { Buoy, AnchoredBoat };

struct MarkSim {
  TruthMark truth;
  Role role = kMarkRole;
  MarkKind kind = MarkKind::Buoy;
  Vec anchor;
  double jitterM = 2.5;
  double per[3] = {97, 173, 240}, ph[3] = {0, 0, 0};
  bool relaid = false;
  double relayT0 = 0, relayT1 = 0;  // s after the gun
  Vec relayTo;
  const Wind* wind = nullptr;

  Vec base(double t) const {
    if (!relaid || t <= relayT0) return anchor;
    if (t >= relayT1) return relayTo;
    return anchor + (relayTo - anchor) * ((t - relayT0) / (relayT1 - relayT0));
  }
  Vec posAt(double t) const {
    const double w = 2 * std::numbers::pi;
    Vec p = base(t);
    if (kind == MarkKind::AnchoredBoat) {
      // The boat lies downwind of its anchor and swings across the wind.
      const double swing = 18 * std::sin(w * t / per[2] + ph[2]);
      p = p + heading(wind->directionAt(t, anchor) + 180 + swing) * 22.0;
    }
    return p + Vec{std::sin(w * t / per[0] + ph[0]), std::sin(w * t / per[1] + ph[1])} * jitterM;
  }
};

struct Leg {
  enum Kind { Round, Gate, Finish } kind = Round;
  int mark = -1, markB = -1;  // gate: left, right
  int side = 1;               // +1 port rounding, -1 starboard
};

// The class's speed against the polar's at a true wind angle: the keelboat sails the polar itself.
double classSpeedFactor(BoatClass c, double twa) {
  switch (c) {
    case BoatClass::Dinghy: return 0.8;
    case BoatClass::Foiler: return lerp(4.3, 5.2, std::clamp((std::fabs(twa) - 45) / 100, 0.0, 1.0));
    case BoatClass::Keelboat: break;
  }
  return 1;
}

struct Course {
  BoatClass cls = BoatClass::Keelboat;
  bool windwardFinish = false;
  double speedAt(const PolarRow& r, double twa) const {
    const double v = polarSpeed(r, twa);
    return cls == BoatClass::Keelboat ? v : v * classSpeedFactor(cls, twa);
  }
  std::vector<MarkSim> marks;
  int pin = -1, rc = -1, finA = -1, finB = -1;
  std::vector<Leg> legs;
  Vec startMid, axis;
  int laps = 1;
  double legLength = 0;
};

struct Fix {
  std::int64_t ts = 0;
  Vec p;
  double hdg = 0, sog = 0, roll = 0, pitch = 0;
  std::uint8_t stage = kStarting;
  bool courseSide = false;  // on the upwind side of the start line
};

struct Competitor {
  std::uint64_t sn = 0;
  std::uint16_t label = 0;
  std::string sail;
  double perf = 1, upOff = 0, downOff = 0, tackS = 8, laylineMargin = 2;
};

// ---------------------------------------------------------------------------------------------------------------
// One competitor through one race.

class BoatSim {
 public:
  enum class Phase { Mill, Approach, Hold, Recalled, Racing, Returning, Finished, Retired, Off };

  struct Plan {
    bool ocsReturn = false, ocsStay = false, retire = false;
    unsigned wideLegs = 0;        // bit k: it rounds the mark ending leg k at about 120 m
    bool tight = false;           // roundings 4 to 12 m off (wide ones 30 to 60 m)
    bool nearGun = false;         // on the line, not over it, at the gun: it crosses at arriveS
    double spot = 0.5;            // where on the line it starts, 0 pin to 1 committee boat
    double belowLineM = 8;        // behind the line at the gun; negative: over
    double arriveS = -2;          // when it means to be there, s after the gun
    double approachS = 60;        // approach begins this long before the gun
    double stageLagS = 1, finishedLagS = 20, retireAfterS = 180, returnAfterS = 6;
    std::uint8_t racingStage = kRacing;
    // A general recall: a first start this long before the gun (s, negative; 0: none); the boat sails the first beat
    // for recallSailS, its tracker back at "starting" recallStageS after that start.
    double recallGunS = 0, recallSailS = 0, recallStageS = 0;
    double noiseM = 0;            // extra receiver error (Options::noiseM)
    double penaltyAtS = -1;       // two turns on the first beat this long after the gun; negative: none
    bool nonStarter = false;      // mills below the line the whole race
  };

  BoatSim(const Competitor& c, const Plan& plan, const Course& course, const Wind& wind, std::uint64_t seed,
          std::int64_t gunMs)
      : seqOffsetS_(plan.recallGunS), c_(c), plan_(plan), course_(course), wind_(wind), rng_(seed), gunMs_(gunMs) {
    truth_.sn = c.sn;
    truth_.sail = c.sail;
    truth_.performance = c.perf;
    truth_.upwindTwaDeg = polarAt(10).upTwa + c.upOff;
  }

  TruthBoat& truth() { return truth_; }
  std::vector<Fix>& fixes() { return fixes_; }

  void run(std::int64_t beginMs, std::int64_t endMs, std::int64_t periodMs, std::int64_t phaseMs) {
    const Vec pin = course_.marks[course_.pin].posAt(0), rc = course_.marks[course_.rc].posAt(0);
    const Vec across = rightOf(course_.axis);
    p_ = course_.startMid + course_.axis * rng_.range(-260, -60) + across * rng_.range(-0.6, 0.6) * length(rc - pin);
    hdg_ = rng_.range(0, 360);
    spd_ = rng_.range(2, 4);
    const double beginS = static_cast<double>(beginMs - gunMs_) / 1000.0;
    pickMillTarget(beginS);
    nextManT_ = beginS + rng_.range(10, 40);
    const std::int64_t tStopMs = endMs;
    std::int64_t nextOut = beginMs + phaseMs;
    t_ = static_cast<double>(beginMs - gunMs_) / 1000.0;
    lastCourseSide_ = courseSide(p_, t_);
    Fix prev = sample(beginMs);
    for (std::int64_t ms = beginMs; ms < tStopMs && phase_ != Phase::Off; ms += kStepMs) {
      step(static_cast<double>(ms - gunMs_) / 1000.0, kStepMs / 1000.0);
      Fix cur = sample(ms + kStepMs);
      while (nextOut <= ms + kStepMs && nextOut < tStopMs) {
        if (nextOut >= ms) fixes_.push_back(interpolate(prev, cur, nextOut));
        nextOut += periodMs;
      }
      prev = cur;
      if (phase_ == Phase::Retired && truth_.retiredTs && ms > *truth_.retiredTs + 240000) phase_ = Phase::Off;
    }
    endWatch();
  }

 private:
  struct Nav {
    double hdg = 0;
    int mode = 2;  // 0 beat, 1 run, 2 reach
    bool flipped = false;
  };

  double t_ = 0;  // s after the gun
  double seqOffsetS_ = 0;  // the start the boat is starting for, s after the gun (the recalled one, else 0)
  double windDir_ = 0, tws_ = 10;
  PolarRow row_{};
  double up_ = 42, half_ = 30;
  Vec p_;
  double hdg_ = 0, spd_ = 0;  // degrees, knots
  Phase phase_ = Phase::Mill;
  int tack_ = -1, gybe_ = 1, mode_ = 2;
  double nextManT_ = 0;
  bool inMan_ = false;
  double manT0_ = 0, manDur_ = 0, manFrom_ = 0, manTo_ = 0, manEntrySpd_ = 0;
  bool manTack_ = true;
  Vec millTarget_;
  double millUntil_ = 0;
  int leg_ = 0;
  bool inArc_ = false;
  double arcTime_ = 0, arcTurned_ = 0;
  double radius_ = 20;
  int gateMark_ = -1, nextGate_ = -1;
  double minD_ = 1e18;
  double minT_ = 0;
  Vec minP_;
  // Passing a mark: crossing the line from the mark square to the leg's course, on the side it is rounded. A boat
  // that crosses back over it (looping or tacking round) passes it again; its last crossing before it turns for the
  // next mark is when it passed, unless it overstood (see kOverstoodM). Without one, the closest approach since it
  // last crossed back.
  double prevAlong_ = 0;
  Vec prevP_;
  double passT_ = -1;
  Vec passP_;
  double passMinD_ = 1e18, passMinT_ = 0;
  Vec passMinP_;
  // From the last crossing on: the boat's closest approach until it has left the mark, after the leg if need be (a
  // boat that overstood may turn for the next mark before it comes down to this one).
  struct PassWatch {
    bool on = false;
    int mark = -1;
    int pending = -1;     // its rounding in pendingRoundings_, once recorded
    int side = 1;         // the side it rounds the mark on, as the leg gives it
    double crossD = 0;    // how far off the mark it crossed
    double bestD = 0, bestT = 0;
    Vec bestP;
  } watch_;
  // Through a gate: the boat's side of the gate line at the last step, and when it first crossed between the ends.
  double gateSide_ = 0, gateCrossT_ = -1;
  double finFrac_ = 0.5;
  double driftHdg_ = 0, coastUntil_ = 0;
  bool started_ = false, cleared_ = false, lastCourseSide_ = false;
  bool startedEarly_ = false;  // on the course side at the gun: started where it last came onto it before
  bool runStarted_ = false;
  double runHdg_ = 0, runKn_ = 0;
  int lastFinishSide_ = 0;
  int approachSide_ = 0;    // the side of the finish line it came to it from
  bool missedFinish_ = false;  // it crossed the line's extension past an end, away from the course side
  bool clearOfLine_ = false;   // since it came back round that end, it has been well off the line on the course side
  double gpsX_ = 0, gpsY_ = 0, hdgNoise_ = 0;
  double noiseX_ = 0, noiseY_ = 0;
  double penaltyLeft_ = 0;  // degrees of the penalty turns still to turn
  bool penaltyDone_ = false;
  Vec harbour_;

  Competitor c_;
  Plan plan_;
  const Course& course_;
  const Wind& wind_;
  Rng rng_;
  std::int64_t gunMs_;
  TruthBoat truth_;
  std::vector<Fix> fixes_;

  std::int64_t msAt(double t) const { return gunMs_ + static_cast<std::int64_t>(std::llround(t * 1000)); }
  Vec markPos(int i, double t) const { return course_.marks[i].posAt(t); }

  bool courseSide(Vec p, double t) const {
    const Vec a = markPos(course_.pin, t), b = markPos(course_.rc, t);
    return cross(b - a, p - a) > 0;  // left of pin -> committee boat is upwind
  }

  Fix sample(std::int64_t ms) const {
    Fix f;
    f.ts = ms;
    f.p = p_;
    f.hdg = hdg_;
    f.sog = spd_;
    const double awa = angleDiff(windDir_, hdg_);  // > 0: wind over the starboard side, heel to port
    const double heel = mode_ == 0 ? 12 + 0.8 * (tws_ - 8) : (mode_ == 2 ? 9 : 3);
    f.roll = (awa > 0 ? -1 : 1) * heel * std::min(1.0, spd_ / 3.0);
    f.pitch = mode_ == 0 ? 1.5 : -0.5;
    f.stage = stageNow();
    f.courseSide = courseSide(p_, static_cast<double>(ms - gunMs_) / 1000.0);
    return f;
  }

  Fix interpolate(const Fix& a, const Fix& b, std::int64_t ts) {
    const double u = static_cast<double>(ts - a.ts) / static_cast<double>(b.ts - a.ts);
    Fix f = u < 0.5 ? a : b;
    f.ts = ts;
    f.p = a.p + (b.p - a.p) * u;
    f.hdg = norm360(a.hdg + angleDiff(b.hdg, a.hdg) * u);
    f.sog = lerp(a.sog, b.sog, u);
    // Receiver noise: a slowly wandering position error and a steering wiggle on the course over ground.
    gpsX_ = 0.97 * gpsX_ + 0.1 * rng_.normal();
    gpsY_ = 0.97 * gpsY_ + 0.1 * rng_.normal();
    hdgNoise_ = 0.8 * hdgNoise_ + 0.6 * rng_.normal();
    f.p = f.p + Vec{gpsX_, gpsY_};
    if (plan_.noiseM > 0) {
      // An error of noiseM metres each way that changes over some 20 fixes, as a poor receiver's does.
      constexpr double kKeep = 0.95;
      const double kick = plan_.noiseM * std::sqrt(1 - kKeep * kKeep);
      noiseX_ = kKeep * noiseX_ + kick * rng_.normal();
      noiseY_ = kKeep * noiseY_ + kick * rng_.normal();
      f.p = f.p + Vec{noiseX_, noiseY_};
    }
    f.hdg = norm360(f.hdg + (f.sog > 1 ? hdgNoise_ : 4 * hdgNoise_));
    f.sog = std::max(0.0, f.sog + 0.04 * rng_.normal());
    f.courseSide = courseSide(f.p, static_cast<double>(ts - gunMs_) / 1000.0);
    f.roll += 0.8 * rng_.normal();
    f.pitch += 0.5 * rng_.normal();
    return f;
  }

  std::uint8_t stageNow() const {
    if (truth_.finishedTs && msAt(t_) >= *truth_.finishedTs) return kFinished;
    if (truth_.finishingTs && msAt(t_) >= *truth_.finishingTs) return kFinishing;
    if (t_ >= plan_.stageLagS) return plan_.racingStage;
    if (plan_.recallGunS < 0 && t_ >= plan_.recallGunS + plan_.stageLagS && t_ < plan_.recallGunS + plan_.recallStageS)
      return plan_.racingStage;
    return kStarting;
  }

  void pickMillTarget(double t) {
    const Vec pin = markPos(course_.pin, 0), rc = markPos(course_.rc, 0);
    const double half = 0.5 * length(rc - pin) + 60;
    millTarget_ = course_.startMid + course_.axis * rng_.range(-220, -40) + rightOf(course_.axis) * rng_.range(-half, half);
    millUntil_ = t + rng_.range(25, 55);
  }

  // The heading that sails to a point: close-hauled when it lies upwind, on a broad reach when it lies downwind
  // (tacking or gybing at the laylines, or on a timer), else straight at it.
  Nav navigate(Vec target, bool timedAllowed, double leadM = 0) {
    Nav n;
    const Vec d = target - p_;
    const double dist = length(d);
    const double b = bearingOf(d);
    // The laylines are judged from leadM ahead: where the boat will be once a tack or gybe begun now is through.
    const double bAhead = bearingOf(target - (p_ + heading(hdg_) * std::min(leadM, 0.5 * dist)));
    const double rel = angleDiff(bAhead, windDir_);
    const double relD = angleDiff(bAhead, windDir_ + 180);
    const double relNow = angleDiff(b, windDir_), relDNow = angleDiff(b, windDir_ + 180);
    const bool timed = timedAllowed && t_ >= nextManT_ && dist > 150;
    const double m = c_.laylineMargin;
    if (std::fabs(relNow) < up_) {
      n.mode = 0;
      if (mode_ != 0) tack_ = angleDiff(hdg_, windDir_) >= 0 ? 1 : -1;
      int want = tack_;
      if (tack_ == -1 && rel > up_ - m) want = 1;
      else if (tack_ == 1 && rel < -(up_ - m)) want = -1;
      else if (timed && tack_ == -1 && rel > -(up_ - 12)) want = 1;
      else if (timed && tack_ == 1 && rel < up_ - 12) want = -1;
      n.flipped = want != tack_ && mode_ == 0;
      tack_ = want;
      n.hdg = norm360(windDir_ + tack_ * up_);
    } else if (std::fabs(relDNow) < half_) {
      n.mode = 1;
      if (mode_ != 1) gybe_ = angleDiff(hdg_, windDir_ + 180) >= 0 ? 1 : -1;
      int want = gybe_;
      if (gybe_ == 1 && relD < -(half_ - m)) want = -1;
      else if (gybe_ == -1 && relD > half_ - m) want = 1;
      else if (timed && gybe_ == 1 && relD < half_ - 12) want = -1;
      else if (timed && gybe_ == -1 && relD > -(half_ - 12)) want = 1;
      n.flipped = want != gybe_ && mode_ == 1;
      gybe_ = want;
      n.hdg = norm360(windDir_ + 180 + gybe_ * half_);
    } else {
      n.mode = 2;
      n.hdg = b;
    }
    mode_ = n.mode;
    return n;
  }

  // Where a boat aims for the next leg (for the exit of a rounding).
  Vec legAim(int leg, double t) const {
    const Leg& l = course_.legs[leg];
    if (l.kind == Leg::Finish) {
      const Vec a = markPos(course_.finA, t), b = markPos(course_.finB, t);
      return a + (b - a) * finFrac_;
    }
    if (l.kind == Leg::Gate) return (markPos(l.mark, t) + markPos(l.markB, t)) * 0.5;
    return markPos(l.mark, t);
  }
  Vec legFrom(int leg) const {
    if (leg == 0) return course_.startMid;
    const Leg& l = course_.legs[leg - 1];
    if (l.kind == Leg::Gate) return (course_.marks[l.mark].anchor + course_.marks[l.markB].anchor) * 0.5;
    return course_.marks[l.mark].anchor;
  }

  // The same where the marks are now (a relaid mark has moved off its anchor).
  Vec legFromAt(int leg, double t) const {
    if (leg == 0) return course_.startMid;
    const Leg& l = course_.legs[leg - 1];
    if (l.kind == Leg::Gate) return (markPos(l.mark, t) + markPos(l.markB, t)) * 0.5;
    return markPos(l.mark, t);
  }

  void beginLeg() {
    inArc_ = false;
    arcTime_ = arcTurned_ = 0;
    minD_ = 1e18;
    passT_ = -1;
    passMinD_ = 1e18;
    prevAlong_ = -1e18;
    gateSide_ = 0;
    gateCrossT_ = -1;
    if (watch_.pending < 0) watch_.on = false;
    if (leg_ >= static_cast<int>(course_.legs.size())) return;
    const Leg& l = course_.legs[leg_];
    const bool wide = (plan_.wideLegs >> leg_) & 1u;
    if (plan_.tight) radius_ = wide ? rng_.range(30, 60) : rng_.range(4, 12);
    else radius_ = wide ? rng_.range(110, 130) : rng_.range(12, 38);
    if (l.kind == Leg::Gate) {
      gateMark_ = nextGate_ >= 0 ? nextGate_ : (rng_.chance(0.5) ? l.mark : l.markB);
      // Through the gate: the boat passes inside the mark it rounds, short of the other one.
      const double width = length(course_.marks[l.mark].anchor - course_.marks[l.markB].anchor);
      radius_ = std::min(radius_, 0.45 * width);
    }
    nextGate_ = -1;
    if (l.kind == Leg::Finish) {
      finFrac_ = rng_.range(0.3, 0.7);
      truth_.finishingTs = msAt(t_);
    }
    if (leg_ == 1 && plan_.retire) truth_.retiredTs = msAt(t_ + plan_.retireAfterS);
  }

  void startManoeuvre(double to, bool tack) {
    inMan_ = true;
    manTack_ = tack;
    manT0_ = t_;
    manDur_ = tack ? c_.tackS + rng_.range(-1, 1) : std::clamp(c_.tackS - 1.5 + rng_.range(-1, 1), 6.0, 10.0);
    manDur_ = std::clamp(manDur_, 6.0, 12.0);
    manFrom_ = hdg_;
    manTo_ = to;
    manEntrySpd_ = spd_;
    truth_.manoeuvres.push_back({msAt(t_ + manDur_ / 2), tack ? "tack" : "gybe", manDur_});
    nextManT_ = t_ + (phase_ == Phase::Racing ? rng_.range(60, 240) : rng_.range(15, 45));
  }

  void steerTo(Vec target, bool timed, double& desired, double leadM = 0) {
    const Nav n = navigate(target, timed, leadM);
    desired = n.hdg;
    if (n.flipped && !inMan_ && std::fabs(angleDiff(n.hdg, hdg_)) > 25) startManoeuvre(n.hdg, n.mode == 0);
  }

  void racingLeg(double& desired, double& turnRate) {
    if (leg_ >= static_cast<int>(course_.legs.size())) return;
    const Leg& l = course_.legs[leg_];
    if (l.kind == Leg::Finish) {
      if (missedFinish_ && lastFinishSide_ != approachSide_) {
        // Beyond the line without finishing (across its extension past an end): out past that end on this side, then
        // back round it to the course side, clear of the end, so as not to cross the line the wrong way.
        const Vec a = markPos(course_.finA, t_), b = markPos(course_.finB, t_);
        const Vec u = unit(b - a), toCourse = rightOf(u) * (-approachSide_);
        const bool nearB = dot(p_ - a, u) > 0.5 * length(b - a);
        const Vec end = nearB ? b : a, out = nearB ? u : u * -1.0;
        const bool pastEnd = dot(p_ - end, out) > 10;
        steerTo(end + out * 15.0 + toCourse * (pastEnd ? 30.0 : -15.0), false, desired);
        clearOfLine_ = false;
        return;
      }
      const Vec aim = legAim(leg_, t_);
      if (missedFinish_ && !clearOfLine_) {
        // Back on the course side: off the line first, so as to come at it squarely, not along it past the end.
        const Vec a = markPos(course_.finA, t_), b = markPos(course_.finB, t_);
        const Vec toCourse = rightOf(unit(b - a)) * (-approachSide_);
        clearOfLine_ = dot(p_ - a, toCourse) >= 30;
        if (!clearOfLine_) {
          steerTo(aim + toCourse * 40.0, false, desired);
          return;
        }
      }
      // Beating to a windward finish, or coming back to a line it missed, a point far beyond the line would put its
      // laylines across the line's ends.
      steerTo(aim + unit(aim - legFrom(leg_)) * (course_.windwardFinish || missedFinish_ ? 8.0 : 40.0), true, desired);
      return;
    }
    const int mark = l.kind == Leg::Gate ? gateMark_ : l.mark;
    const int side = l.kind == Leg::Gate ? (mark == l.mark ? 1 : -1) : l.side;
    const Vec m = markPos(mark, t_);
    const Vec dIn = unit(m - legFrom(leg_));
    const Vec toBoat = p_ - m;
    const double d = length(toBoat);
    if (d < minD_) {
      minD_ = d;
      minT_ = t_;
      minP_ = p_;
    }
    // A foiler turns on a circle of its own: it cannot hold an arc tighter than that about the mark.
    const bool fast = course_.cls == BoatClass::Foiler;
    const double arcR = fast ? std::max(radius_, 1.1 * spd_ * kMetresPerSecondPerKnot / geo::toRad(kArcTurnDegS)) : radius_;
    if (l.kind != Leg::Gate) {
      const Vec course = unit(m - legFromAt(leg_, t_));
      const double along = dot(toBoat, course);
      const bool roundingSide = dot(toBoat, rightOf(course) * side) > 0 && d < kPassReachM;
      if (roundingSide && prevAlong_ < 0 && along >= 0) {
        const double u = along / (along - prevAlong_);
        passT_ = t_ - kStepMs / 1000.0 * u;
        passP_ = p_ + (prevP_ - p_) * u;
        watchPass(mark, side);
      } else if (roundingSide && prevAlong_ >= 0 && along < 0) {
        passT_ = -1;
        passMinD_ = 1e18;
        watch_.on = false;
      }
      if (d < passMinD_) {
        passMinD_ = d;
        passMinT_ = t_;
        passMinP_ = p_;
      }
      prevAlong_ = along;
      prevP_ = p_;
    }
    if (l.kind == Leg::Gate) {
      const Vec a = markPos(l.mark, t_), b = markPos(l.markB, t_);
      const double now = cross(b - a, p_ - a), along = dot(p_ - a, unit(b - a));
      if (gateCrossT_ < 0 && gateSide_ != 0 && (now > 0) != (gateSide_ > 0) && along >= 0 && along <= length(b - a))
        gateCrossT_ = t_ - kStepMs / 1000.0 * now / (now - gateSide_);
      if (now != 0) gateSide_ = now;
    }
    if (!inArc_) {
      const Vec entry = m + rightOf(dIn) * (side * radius_);
      // A foiler covers a hundred metres in a tack: it tacks for its layline that far early.
      steerTo(entry, true, desired, fast ? 0.5 * c_.tackS * spd_ * kMetresPerSecondPerKnot : 0);
      // In its last lengths off the mark it sails straight for its side of it, rather than gybing on to it.
      const double toEntry = bearingOf(entry - p_);
      if (fast && d < 3 * arcR && std::fabs(angleDiff(toEntry, windDir_)) > up_) desired = toEntry;
      // Beating on the tack that would leave the mark on the wrong side, it tacks while there is room for a tack.
      const Vec ahead = heading(hdg_);
      // How far to the rounding side of the mark it would pass, held on this heading.
      const double berth = !inMan_ && dot(ahead, m - p_) > 0 ? cross(ahead, m - p_) * side : 1e9;
      if (fast && mode_ == 0 && berth < -5 && d < 150 && d > 2 * arcR) {
        tack_ = -tack_;
        desired = norm360(windDir_ + tack_ * up_);
        startManoeuvre(desired, true);
      } else if (!fast && (mode_ == 0 || mode_ == 1) && berth < 0 && d < 60 && d > 2 * radius_ + 10) {
        // Any other boat does the same on a beat or a run in its last lengths, when the other board leaves the mark
        // on its side: from the wrong side it could only go round the mark the wrong way.
        const double other = mode_ == 0 ? windDir_ - tack_ * up_ : windDir_ + 180 - gybe_ * half_;
        if (cross(heading(other), m - p_) * side > 0) {
          if (mode_ == 0) tack_ = -tack_;
          else gybe_ = -gybe_;
          desired = norm360(other);
          startManoeuvre(desired, mode_ == 0);
        }
      }
      // A foiler that misses its entry (a layline short by a few metres at 30 knots) rounds from where it overshot.
      const bool rightSide = dot(toBoat, rightOf(dIn) * side) > -5;
      // One that overstands comes in above the mark: it rounds from there.
      const bool overshot = fast && rightSide && ((d < arcR + 15 && d > minD_ + 1) || (d < 3 * arcR && dot(toBoat, dIn) > 0));
      if (fast && d < 3 * arcR) turnRate = kArcTurnDegS;
      if ((d < radius_ + 15 && rightSide) || length(p_ - entry) < 8 || overshot) {
        inArc_ = true;
        arcTime_ = arcTurned_ = 0;
        const bool lastLeg = leg_ + 1 >= static_cast<int>(course_.legs.size());
        nextGate_ = -1;
        if (!lastLeg && course_.legs[leg_ + 1].kind == Leg::Gate) {
          const Leg& g = course_.legs[leg_ + 1];
          nextGate_ = rng_.chance(0.5) ? g.mark : g.markB;
        }
      }
      return;
    }
    // Round on an arc about the mark, the mark on the rounding side, until the next leg's heading comes up.
    const Vec u = unit(toBoat);
    const Vec tangent = side > 0 ? leftOf(u) : rightOf(u);
    // A foiler closes to the mark's berth until it is level with it, then holds the arc it is on between that berth
    // and its own circle, widening to that as it must.
    const double onArc = fast && dot(toBoat, dIn) >= 0 ? std::clamp(d, radius_, arcR) : radius_;
    desired = bearingOf(tangent + u * (-(d - onArc) / std::max(onArc, 8.0) * 1.2));
    // Over the top of a windward mark the arc would point into the wind: sail close-hauled until it bears away.
    if (std::fabs(angleDiff(desired, windDir_)) < up_)
      desired = norm360(windDir_ + (angleDiff(hdg_, windDir_) >= 0 ? up_ : -up_));
    turnRate = kArcTurnDegS;
    arcTime_ += kStepMs / 1000.0;
    const bool last = leg_ + 1 >= static_cast<int>(course_.legs.size());
    const int nextGate = nextGate_;
    Vec aim;
    if (nextGate >= 0) {
      aim = markPos(nextGate, t_);
    } else if (!last) {
      aim = legAim(leg_ + 1, t_);
    }
    const double b = bearingOf(aim - p_);
    const double rel = angleDiff(b, windDir_), relD = angleDiff(b, windDir_ + 180);
    double options[2];
    int count = 0;
    int mode = 2;
    if (std::fabs(rel) < up_) {
      options[count++] = windDir_ + up_;
      options[count++] = windDir_ - up_;
      mode = 0;
    } else if (std::fabs(relD) < half_) {
      options[count++] = windDir_ + 180 + half_;
      options[count++] = windDir_ + 180 - half_;
      mode = 1;
    } else {
      options[count++] = b;
    }
    // Only once it is level with the mark in the direction of the next leg: a rounding goes round.
    // A foiler's wide arc may bring its course up while it is still behind the mark: it has gone round once it has
    // turned, and sails on rather than turning a circle to come level.
    const bool past = last || dot(toBoat, unit(aim - m)) > -0.5 * arcR || (fast && std::fabs(arcTurned_) > 45);
    for (int i = 0; i < count; ++i) {
      // One that overshoots its exit makes at most one more turn before it sails on.
      const bool overshot = fast && std::fabs(arcTurned_) > 540;
      if ((past && arcTime_ > 2 && std::fabs(angleDiff(hdg_, options[i])) < 15) || arcTime_ > 90 || overshot) {
        recordRounding(mark);
        mode_ = mode;
        if (mode == 0) tack_ = i == 0 ? 1 : -1;
        if (mode == 1) gybe_ = i == 0 ? 1 : -1;
        nextManT_ = t_ + rng_.range(40, 200);
        ++leg_;
        beginLeg();
        return;
      }
    }
  }

  void recordRounding(int mark) {
    const MarkSim& ms = course_.marks[mark];
    TruthRounding r;
    r.markSn = ms.truth.sn;
    r.role = ms.truth.role;
    r.legIndex = leg_ + 1;
    // A gate is passed where the boat crosses its line; any other mark where the boat last came square to it.
    if (course_.legs[leg_].kind == Leg::Gate) {
      r.ts = msAt(gateCrossT_ >= 0 ? gateCrossT_ : minT_);
      pendingRoundings_.push_back({r, minP_, minT_, mark, p_, t_});
    } else if (passT_ >= 0) {
      r.ts = msAt(passT_);
      watch_.pending = static_cast<int>(pendingRoundings_.size());
      pendingRoundings_.push_back({r, minP_, minT_, mark, passP_, passT_});
    } else {
      r.ts = msAt(passMinT_);
      pendingRoundings_.push_back({r, minP_, minT_, mark, passMinP_, passMinT_});
    }
  }

  // Its crossing of the mark's square line: watched from here (a watch of the mark before, still on, ends first).
  void watchPass(int mark, int side) {
    if (watch_.pending >= 0) endWatch();
    watch_ = {true, mark, -1, side, length(passP_ - markPos(mark, passT_)), 0, passT_, passP_};
    watch_.bestD = watch_.crossD;
  }

  // A boat sailing past the mark with it on the other side (running down the side it came up) is not passing it.
  void followPass() {
    if (!watch_.on) return;
    const Vec toMark = markPos(watch_.mark, t_) - p_;
    const double d = length(toMark);
    if (d < watch_.bestD && cross(heading(hdg_), toMark) * watch_.side > 0) {
      watch_.bestD = d;
      watch_.bestT = t_;
      watch_.bestP = p_;
    } else if (watch_.pending >= 0 && (d > watch_.bestD + kPassLeftM || inArc_)) {
      endWatch();
    }
  }

  // A boat that came much closer after its crossing had overstood: it passed the mark where it came closest.
  void endWatch() {
    if (watch_.on && watch_.pending >= 0) {
      Pending& pr = pendingRoundings_[static_cast<std::size_t>(watch_.pending)];
      if (watch_.bestD < watch_.crossD - kOverstoodM && watch_.bestD < kOverstoodShare * watch_.crossD) {
        pr.r.ts = msAt(watch_.bestT);
        pr.passP = watch_.bestP;
        pr.passT = watch_.bestT;
        if (watch_.bestD < length(pr.boatP - markPos(pr.mark, pr.t))) {
          pr.boatP = watch_.bestP;
          pr.t = watch_.bestT;
        }
      }
    }
    watch_.on = false;
    watch_.pending = -1;
  }

 public:
  struct Pending {
    TruthRounding r;
    Vec boatP;
    double t;
    int mark;
    Vec passP;   // where it passed the mark (for a gate, unused)
    double passT;
  };
  std::vector<Pending> pendingRoundings_;
  double finishT = 0;
  Vec finishP;

 private:
  void step(double t, double dt) {
    t_ = t;
    followPass();
    windDir_ = wind_.directionAt(t, p_);
    tws_ = wind_.speedAt(t, p_);
    row_ = polarAt(tws_);
    up_ = row_.upTwa + c_.upOff;
    half_ = 180 - (row_.downTwa + c_.downOff);
    double desired = hdg_;
    double turnRate = 12;   // deg/s outside manoeuvres
    double speedFactor = 1;
    double fixedSpeed = -1;  // knots, overrides the polar

    const Vec pin0 = markPos(course_.pin, 0), rc0 = markPos(course_.rc, 0);
    const Vec spotP = pin0 + (rc0 - pin0) * plan_.spot;
    const Vec setUp = spotP - course_.axis * plan_.belowLineM;
    const double tt = t - seqOffsetS_;  // s after the start being started for
    if (phase_ == Phase::Mill) {
      // Leave the milling in time to be at the spot: a beat at about 60 % of the polar speed made good, plus tacks.
      const double up = course_.cls == BoatClass::Keelboat ? row_.upSpeed
                                                           : row_.upSpeed * classSpeedFactor(course_.cls, up_);
      const double eta = length(setUp - p_) / (0.6 * up * c_.perf * kMetresPerSecondPerKnot) + 8;
      if ((tt >= -plan_.approachS || eta >= setUpS() - tt - 5) && !plan_.nonStarter) phase_ = Phase::Approach;
    }
    if (phase_ == Phase::Mill) {
      if (length(millTarget_ - p_) < 25 || t > millUntil_) pickMillTarget(t);
      steerTo(millTarget_, true, desired);
      speedFactor = 0.55;
    }
    if (plan_.nearGun && seqOffsetS_ == 0 && phase_ != Phase::Mill && t < plan_.arriveS + 1 &&
        (runStarted_ || runDue(t))) {
      timedRun(t, setUp);
      desired = runHdg_;
      fixedSpeed = runKn_;
    } else if (phase_ == Phase::Approach || phase_ == Phase::Hold) {
      if (tt >= 0 && seqOffsetS_ < 0) {
        phase_ = Phase::Recalled;
      } else if (tt >= 0) {
        phase_ = Phase::Racing;
        beginLeg();
      } else if (phase_ == Phase::Approach) {
        const Vec q = setUp;
        steerTo(q, false, desired);
        const double left = std::max(1.0, setUpS() - tt);
        const double need = length(q - p_) / left / kMetresPerSecondPerKnot;
        const double polar = std::max(0.5, course_.speedAt(row_, angleDiff(desired, windDir_)) * c_.perf);
        speedFactor = std::clamp(need * 1.1 / polar, 0.2, 1.0);
        if (length(q - p_) < 6) phase_ = Phase::Hold;
      } else {
        desired = norm360(windDir_ - up_);
        fixedSpeed = 0.3;  // luffing on the line
      }
    }
    if (phase_ == Phase::Recalled) {
      // Off up the first beat until the recall, then back below the line to start again.
      if (t >= seqOffsetS_ + plan_.recallSailS) {
        phase_ = Phase::Mill;
        seqOffsetS_ = 0;
        pickMillTarget(t);
      } else {
        steerTo(markPos(course_.legs[0].mark, t), true, desired);
      }
    }
    if (phase_ == Phase::Racing) {
      if (plan_.ocsReturn && !cleared_ && t >= plan_.returnAfterS) {
        if (courseSide(p_, t)) phase_ = Phase::Returning;
        else cleared_ = true;  // it was not over after all
      } else if (truth_.retiredTs && msAt(t) >= *truth_.retiredTs) {
        phase_ = Phase::Retired;
        harbour_ = course_.startMid + heading(rng_.range(0, 360)) * 4000.0;
      } else {
        racingLeg(desired, turnRate);
      }
    }
    if (phase_ == Phase::Returning) {
      if (courseSide(p_, t)) {
        steerTo(spotP - course_.axis * 35.0, false, desired);
      } else {
        cleared_ = true;
        phase_ = Phase::Racing;
        started_ = false;
        leg_ = 0;
        beginLeg();
      }
    }
    if (phase_ == Phase::Retired) {
      desired = bearingOf(harbour_ - p_);
      fixedSpeed = 4.5;
    }
    if (phase_ == Phase::Finished) {
      if (t > coastUntil_) {
        driftHdg_ = norm360(driftHdg_ + rng_.normal() * 3);
        desired = driftHdg_;
        fixedSpeed = 1.5;
      }
    }

    if (fixedSpeed >= 0 && plan_.nearGun && phase_ == Phase::Approach) spd_ = fixedSpeed;  // no lag on a timed run
    // Heading: a manoeuvre sweeps from the old to the new heading; otherwise turn towards the desired one.
    if (inMan_) {
      const double u = (t - manT0_) / manDur_;
      if (u >= 1) {
        inMan_ = false;
      } else {
        hdg_ = norm360(manFrom_ + angleDiff(manTo_, manFrom_) * smoothstep(u));
      }
    }
    const double hdgBefore = hdg_;
    if (phase_ == Phase::Racing && leg_ == 0 && plan_.penaltyAtS >= 0 && !penaltyDone_ && t >= plan_.penaltyAtS) {
      penaltyDone_ = true;
      penaltyLeft_ = 720;
      inMan_ = false;
    }
    if (penaltyLeft_ > 0) {
      // Two full turns to port at a steady rate, slowed through them.
      const double turn = std::min(penaltyLeft_, 25 * dt);
      hdg_ = norm360(hdg_ - turn);
      penaltyLeft_ -= turn;
      speedFactor = 0.5;
    } else if (!inMan_) {
      const double diff = angleDiff(desired, hdg_);
      const double maxTurn = turnRate * dt;
      hdg_ = norm360(hdg_ + std::clamp(diff, -maxTurn, maxTurn));
    }

    // Speed: the polar at the sailed angle, a dip through a manoeuvre, a lag when it changes.
    double target;
    double tau = 5;
    if (fixedSpeed >= 0) {
      target = fixedSpeed;
    } else if (inMan_) {
      const double u = (t - manT0_) / manDur_;
      target = manEntrySpd_ * (1 - (manTack_ ? 0.5 : 0.25) * std::sin(std::numbers::pi * u));
      tau = 1.2;
    } else {
      target = course_.speedAt(row_, angleDiff(hdg_, windDir_)) * c_.perf * speedFactor;
    }
    if (inArc_) arcTurned_ += angleDiff(hdg_, hdgBefore);
    spd_ += (target - spd_) * std::min(1.0, dt / tau);
    if (spd_ < 0) spd_ = 0;

    const Vec p0 = p_;
    p_ = p_ + heading(hdg_) * (spd_ * kMetresPerSecondPerKnot * dt);
    afterMove(p0, t, dt);
  }

  // When it means to be at its set-up spot: a timed run starts from there a dozen seconds before it reaches the line.
  double setUpS() const { return plan_.nearGun ? plan_.arriveS - kTimedRunS - 2 : plan_.arriveS; }

  // Time to go: at 90 % of its speed close-hauled it would just reach the line at arriveS.
  bool runDue(double t) const {
    if (t >= plan_.arriveS - kTimedRunS) return true;
    const Vec pin = markPos(course_.pin, t), rc = markPos(course_.rc, t);
    const double behind = -dot(p_ - pin, unit(leftOf(rc - pin)));
    const double v = 0.9 * course_.speedAt(row_, up_) * c_.perf * kMetresPerSecondPerKnot * std::cos(geo::toRad(up_));
    return behind / std::max(0.1, v) >= plan_.arriveS - t;
  }

  // The last seconds of a start timed to the gun: close-hauled on the tack that heads for its spot, at the speed that
  // brings it to the line at arriveS (the line as it lies at each step).
  void timedRun(double t, Vec setUp) {
    phase_ = Phase::Approach;
    if (!runStarted_) {
      runStarted_ = true;
      const Vec toward = unit(setUp + course_.axis * 30.0 - p_);
      const double a = norm360(windDir_ + up_), b = norm360(windDir_ - up_);
      runHdg_ = dot(heading(a), toward) >= dot(heading(b), toward) ? a : b;
    }
    const Vec pin = markPos(course_.pin, t), rc = markPos(course_.rc, t);
    const Vec normal = unit(leftOf(rc - pin));  // towards the course side
    const double behind = -dot(p_ - pin, normal);
    const double closing = std::max(0.2, dot(heading(hdg_), normal));
    // In its last fifth of a second it holds the speed it has: the line is a step away.
    if (behind > 0 && plan_.arriveS - t > 0.2) {
      const double left = plan_.arriveS - t;
      const double cap = 1.6 * std::max(0.5, course_.speedAt(row_, angleDiff(hdg_, windDir_)) * c_.perf);
      runKn_ = std::min(cap, behind / left / closing / kMetresPerSecondPerKnot);
    }
  }

  void afterMove(Vec p0, double t, double dt) {
    // Sides are compared with the previous step's: the lines move (a committee boat swings), so a side change can
    // fall between two steps rather than inside one.
    const Vec pin = markPos(course_.pin, t), rc = markPos(course_.rc, t);
    const double s1 = cross(rc - pin, p_ - pin);
    const bool now = s1 > 0;
    // The start: the first time it comes onto the course side after the gun; for one on the course side at the gun,
    // where it last came onto it before the gun, until it goes back behind the line on its first leg (clears) and
    // starts again. Nothing after that is a start, such as drifting back over a finish through the start line.
    if (!lastCourseSide_ && now && !started_) {
      const double s0 = cross(rc - pin, p0 - pin);
      truth_.startTs = msAt(t + dt * (s0 == s1 ? 1.0 : std::clamp(s0 / (s0 - s1), 0.0, 1.0)));
      if (t >= 0) started_ = true;
    } else if (lastCourseSide_ && !now && !started_) {
      truth_.startTs.reset();  // back behind the line before the gun
    } else if (lastCourseSide_ && !now && startedEarly_ && leg_ == 0) {
      started_ = startedEarly_ = false;
      truth_.startTs.reset();
    }
    if (!started_ && t >= 0 && now && truth_.startTs) started_ = startedEarly_ = true;
    lastCourseSide_ = now;
    if (phase_ == Phase::Racing && leg_ < static_cast<int>(course_.legs.size()) &&
        course_.legs[leg_].kind == Leg::Finish) {
      const Vec a = markPos(course_.finA, t), b = markPos(course_.finB, t);
      const double f1 = cross(b - a, p_ - a);
      const int side = f1 > 0 ? 1 : (f1 < 0 ? -1 : 0);
      const double along = dot(p_ - a, b - a) / dot(b - a, b - a);
      const bool sideChanged = lastFinishSide_ != 0 && side != 0 && side != lastFinishSide_;
      const bool crossed = sideChanged && along >= 0 && along <= 1;
      const double f0 = cross(b - a, p0 - a);
      const double f = f0 == f1 ? 1.0 : std::clamp(f0 / (f0 - f1), 0.0, 1.0);
      if (sideChanged && !crossed) {
        // Across the line's extension: how far outside the nearer end, where the step meets it.
        const double at = dot(p0 + (p_ - p0) * f - a, b - a) / dot(b - a, b - a);
        if ((at < 0 ? -at : at - 1) * length(b - a) <= kFinishEndErrorM)
          truth_.finishEndPassTs.push_back(msAt(t + f * dt));
      }
      // Beating to a windward finish it aims just beyond the line and circles back across it by itself.
      if (sideChanged && !crossed && side != approachSide_ && !course_.windwardFinish) missedFinish_ = true;
      if (approachSide_ == 0) approachSide_ = side;
      if (side != 0) lastFinishSide_ = side;
      if (crossed) {
        phase_ = Phase::Finished;
        finishT = t + f * dt;
        finishP = p0 + (p_ - p0) * f;
        truth_.finishTs = msAt(finishT);
        truth_.finishedTs = msAt(finishT + plan_.finishedLagS);
        coastUntil_ = t + rng_.range(15, 30);
        driftHdg_ = hdg_;
        ++leg_;
      }
    }
  }
};

// ---------------------------------------------------------------------------------------------------------------

struct Tables {
  std::vector<std::string> labels;
  std::map<std::string, std::uint16_t> index;
  std::uint16_t label(const std::string& s) {
    auto it = index.find(s);
    if (it != index.end()) return it->second;
    const auto i = static_cast<std::uint16_t>(labels.size());
    labels.push_back(s);
    index.emplace(s, i);
    return i;
  }
};

struct DivisionSetup {
  std::string name;
  Vec centre;
  std::vector<Competitor> fleet;
  std::uint64_t markSnBase = 0;
};

MarkSim makeMark(Rng& rng, std::uint64_t sn, const std::string& label, const std::string& role,
                 const std::string& achievementType, int markIndex, Vec at, const Wind& wind) {
  MarkSim m;
  m.truth.sn = sn;
  m.truth.label = label;
  m.truth.role = role;
  m.truth.achievementType = achievementType;
  m.truth.markIndex = markIndex;
  m.anchor = at;
  m.wind = &wind;
  m.jitterM = rng.range(1.5, 3.0);
  for (int i = 0; i < 3; ++i) {
    m.per[i] = rng.range(80, 300);
    m.ph[i] = rng.range(0, 2 * std::numbers::pi);
  }
  return m;
}

Wind makeWind(Rng& rng, double baseDir, Vec centre, double raceS) {
  Wind w;
  w.dir0 = norm360(baseDir + rng.range(-10, 10));
  w.shift = (rng.chance(0.5) ? 1 : -1) * rng.range(5, 12);
  w.shiftEndS = raceS * 0.6;
  w.oscAmp = rng.range(4, 8);
  w.oscPeriodS = rng.range(360, 720);
  w.oscPhase = rng.range(0, 2 * std::numbers::pi);
  w.gradDegPerKm = (rng.chance(0.5) ? 1 : -1) * rng.range(2, 4);
  w.speed0 = rng.range(7, 10);
  w.speed1 = w.speed0 + rng.range(3, 6);
  w.speedOscAmp = rng.range(0.5, 1.2);
  w.speedOscPeriodS = rng.range(300, 540);
  w.speedOscPhase = rng.range(0, 2 * std::numbers::pi);
  w.speedGradKnPerKm = rng.range(-0.6, 0.6);
  w.raceS = raceS;
  w.centre = centre;
  return w;
}

// Expected time of the leader round the course, from the polar at the race's mean wind; tacks and gybes cost a
// tenth. Used only to size the course so the fleet finishes inside the recording.
double secondsPerMetreOfLap(double tws, BoatClass cls = BoatClass::Keelboat) {
  const PolarRow r = polarAt(tws);
  double up = r.upSpeed * std::cos(geo::toRad(r.upTwa)) * kMetresPerSecondPerKnot;
  double down = r.downSpeed * std::cos(geo::toRad(180 - r.downTwa)) * kMetresPerSecondPerKnot;
  if (cls != BoatClass::Keelboat) {
    up *= classSpeedFactor(cls, r.upTwa);
    down *= classSpeedFactor(cls, r.downTwa);
  }
  return 1.12 / up + 1.06 / down;
}

Course makeCourse(Rng& rng, const Options& o, const DivisionSetup& div, const Wind& wind, bool relay, int boats) {
  Course c;
  const double axisDir = wind.directionAt(0, div.centre);
  c.axis = heading(axisDir);
  const Vec across = rightOf(c.axis);
  c.startMid = div.centre;
  const double line = std::max(150.0, 14.0 * boats);
  const double bias = rng.range(-6, 6);
  const Vec lineDir = heading(axisDir + 90 + bias);
  const double raceS = wind.raceS;
  const double target = (raceS - 360) / 1.16;
  c.cls = o.boatClass;
  c.windwardFinish = o.windwardFinish;
  const double perMetre = secondsPerMetreOfLap(0.5 * (wind.speed0 + wind.speed1), o.boatClass);
  if (o.laps > 0) {
    // As many beats as asked, the legs as long as fits the recording.
    c.laps = o.laps;
    c.legLength = o.shape == CourseShape::WindwardLeeward ? (target / c.laps - 60) / perMetre
                                                          : target / ((o.outerLoop ? 1.1 : 0.875) * c.laps * perMetre);
    c.legLength = std::clamp(c.legLength, 500.0, 2000.0);
  } else if (o.shape == CourseShape::WindwardLeeward) {
    c.laps = 1;
    for (int k = 1; k <= 8; ++k) {
      c.laps = k;
      c.legLength = (target / k - 60) / perMetre;
      if (c.legLength <= 2000) break;
    }
  } else {
    c.laps = 1;
    c.legLength = target / (1.75 * perMetre);
  }
  if (o.laps <= 0) c.legLength = std::clamp(c.legLength, 1000.0, 2000.0);
  const double L = c.legLength;
  std::uint64_t sn = div.markSnBase;
  auto add = [&](MarkSim m) {
    c.marks.push_back(std::move(m));
    return static_cast<int>(c.marks.size()) - 1;
  };
  const Vec pinP = c.startMid - lineDir * (line / 2);
  const Vec rcP = c.startMid + lineDir * (line / 2);
  c.pin = add(makeMark(rng, sn + 1, "Pin", "pin", "start_line", 0, pinP, wind));
  MarkSim rc = makeMark(rng, sn + 2, "RC Signal", "rc", "start_line", 1, rcP - heading(axisDir + 180) * 22.0, wind);
  rc.kind = MarkKind::AnchoredBoat;
  rc.role = kCommitteeRole;
  rc.jitterM = 0.5;
  c.rc = add(rc);
  const Vec topP = c.startMid + c.axis * L + across * rng.range(-40, 40);
  const int top = add(makeMark(rng, sn + 3, "Mark 1", "top", "port_rounding_zone", 0, topP, wind));
  const Vec gateMid = c.startMid + c.axis * 100.0;
  const double gateW = rng.range(40, 60);
  // Looking downwind the left gate mark lies to the right of the upwind axis.
  int gl = -1, gr = -1;
  if (o.singleLeewardMark) {
    gl = add(makeMark(rng, sn + 5, "Mark 4", "leeward", "gate_zone", 0, gateMid, wind));
  } else {
    gl = add(makeMark(rng, sn + 5, "4p", "left_gate", "gate_zone", 0, gateMid + across * (gateW / 2), wind));
    gr = add(makeMark(rng, sn + 6, "4s", "right_gate", "gate_zone", 1, gateMid - across * (gateW / 2), wind));
  }
  const Leg leeward = o.singleLeewardMark ? Leg{Leg::Round, gl, -1, 1} : Leg{Leg::Gate, gl, gr, 1};
  if (relay) {
    MarkSim& m = c.marks[top];
    m.relaid = true;
    const double firstBeatS = L * 1.12 / (polarAt(wind.speed0).upSpeed * 0.72 * kMetresPerSecondPerKnot);
    m.relayT0 = firstBeatS * 1.3 + 120;
    const double dist = rng.range(35, 60);
    m.relayTo = topP + heading(axisDir + rng.range(-60, 60)) * dist;
    m.relayT1 = m.relayT0 + dist / 1.5;
  }
  auto finishLegs = [&](Vec from) {
    if (o.ownFinishLine || o.shape == CourseShape::Trapezoid || o.windwardFinish) {
      const Vec mid = from;
      const double w = rng.range(70, 100);
      // Square to the last leg: a beat to a windward finish, a reach from the gate to a line beside it.
      const Vec along = o.windwardFinish ? across : c.axis;
      c.finA = add(makeMark(rng, sn + 9, "Finish Pin", "finish_a", "finish_line", 0, mid - along * (w / 2), wind));
      MarkSim fb = makeMark(rng, sn + 10, "Finish RC", "finish_b", "finish_line", 1, mid + along * (w / 2), wind);
      fb.role = kCommitteeRole;
      fb.jitterM = 0.6;
      c.finB = add(fb);
    } else {
      c.finA = c.pin;
      c.finB = c.rc;
    }
  };
  auto offsetMark = [&](std::uint64_t markSn) {
    const Vec offP = topP - across * rng.range(60, 100) - c.axis * rng.range(3, 10);
    return add(makeMark(rng, markSn, "Mark 1a", "offset", "port_rounding_zone", 1, offP, wind));
  };
  if (o.shape == CourseShape::WindwardLeeward) {
    const int off = o.offsetMark.value_or(true) ? offsetMark(sn + 4) : -1;
    // Every beat ends at the windward mark, but the last one of a windward finish, which ends at the finish line.
    for (int lap = 0; lap < c.laps; ++lap) {
      const bool last = lap + 1 == c.laps;
      if (last && o.windwardFinish) break;
      c.legs.push_back({Leg::Round, top, -1, 1});
      if (off >= 0) c.legs.push_back({Leg::Round, off, -1, 1});
      if (!last || o.windwardFinish) c.legs.push_back(leeward);
    }
    finishLegs(o.windwardFinish ? topP - c.axis * 50.0 + across * 150.0 : gateMid + across * 260.0);
  } else if (o.laps > 0 || o.offsetMark.value_or(false) || o.outerLoop || o.singleLeewardMark) {
    const Vec wingP = topP + heading(axisDir - 110) * (0.667 * L);
    const int wing = add(makeMark(rng, sn + 4, "Mark 2", "wing", "port_rounding_zone", 2, wingP, wind));
    const Vec outerMid = wingP - c.axis * (0.6 * L);
    const int o3p = add(makeMark(rng, sn + 7, "3p", "mark3p", "gate_zone", 0, outerMid + across * (gateW / 2), wind));
    const int o3s = add(makeMark(rng, sn + 8, "3s", "mark3s", "gate_zone", 1, outerMid - across * (gateW / 2), wind));
    const int off = o.offsetMark.value_or(false) ? offsetMark(sn + 12) : -1;
    c.laps = o.laps > 0 ? o.laps : 2;
    auto beat = [&]() {
      c.legs.push_back({Leg::Round, top, -1, 1});
      if (off >= 0) c.legs.push_back({Leg::Round, off, -1, 1});
    };
    // Inner loop: beats and runs to the leeward gate, then the reach and the outer gate; outer loop: the reach and
    // the outer gate every lap.
    for (int lap = 0; lap < c.laps; ++lap) {
      beat();
      if (o.outerLoop || lap + 1 == c.laps) {
        c.legs.push_back({Leg::Round, wing, -1, 1});
        c.legs.push_back({Leg::Gate, o3p, o3s, 1});
      } else {
        c.legs.push_back(leeward);
      }
    }
    finishLegs(outerMid - across * 250.0);
  } else {
    const Vec wingP = topP + heading(axisDir - 110) * (0.667 * L);
    const int wing = add(makeMark(rng, sn + 4, "Mark 2", "wing", "port_rounding_zone", 2, wingP, wind));
    const Vec outerMid = wingP - c.axis * (0.6 * L);
    const int o3p = add(makeMark(rng, sn + 7, "3p", "mark3p", "gate_zone", 0, outerMid + across * (gateW / 2), wind));
    add(makeMark(rng, sn + 8, "3s", "mark3s", "gate_zone", 1, outerMid - across * (gateW / 2), wind));
    c.legs = {{Leg::Round, top, -1, 1}, {Leg::Gate, gl, gr, 1}, {Leg::Round, top, -1, 1},
              {Leg::Round, wing, -1, 1}, {Leg::Round, o3p, -1, 1}};
    c.laps = 2;
    finishLegs(outerMid - across * 250.0);
  }
  c.legs.push_back({Leg::Finish, c.finA, c.finB, 1});
  return c;
}

// ---------------------------------------------------------------------------------------------------------------

struct EventBuilder {
  const Options& o;
  Event ev;
  Tables tables;
  Frame frame;

  explicit EventBuilder(const Options& options) : o(options) {
    frame = {o.lat, o.lon};
    ev.options = o;
    for (const char* s : kStages) ev.stages.emplace_back(s);
    for (const char* s : kRoles) ev.roles.emplace_back(s);
  }

  Row baseRow(std::uint64_t sn, std::uint16_t label, int div, const TruthRace& race, Role role) const {
    Row r;
    r.sn = sn;
    r.label = label;
    r.division = static_cast<std::uint8_t>(div);
    r.raceNumber = static_cast<std::uint8_t>(race.raceNumber);
    r.startNumber = static_cast<std::uint8_t>(race.startNumber);
    r.role = role;
    return r;
  }

  void setPosition(Row& r, Vec p) const {
    const geo::LatLon ll = frame.toLatLon(p);
    r.lat = ll.lat;
    r.lon = ll.lon;
  }

  static std::int64_t phaseFor(Rng& rng, std::int64_t periodMs, bool aligned) {
    return aligned ? 0 : static_cast<std::int64_t>(rng.below(static_cast<int>(periodMs)));
  }

  // Marks and the other boats report once a second.
  void markRows(const MarkSim& m, int div, const TruthRace& race, Rng& rng, std::vector<Row>& out) {
    const std::uint16_t label = tables.label(m.truth.label);
    const std::int64_t phase = phaseFor(rng, 1000, o.alignedTimestamps);
    for (std::int64_t ms = race.begin + phase; ms < race.end; ms += 1000) {
      const double t = static_cast<double>(ms - race.gunTs) / 1000.0;
      const Vec p = m.posAt(t), q = m.posAt(t - 1);
      Row r = baseRow(m.truth.sn, label, div, race, m.role);
      r.ts = ms;
      setPosition(r, p);
      r.sog = length(p - q) / kMetresPerSecondPerKnot;
      r.heading = bearingOf(p - q);
      r.pitch = 0.3 * rng.normal();
      r.roll = 0.6 * rng.normal();
      r.stage = kNoStage;
      r.status = -1;
      out.push_back(r);
    }
  }

  void roamingBoatRows(std::uint64_t sn, const std::string& label, Role role, double speedKn, Vec home, int div,
                       const TruthRace& race, Rng& rng, std::vector<Row>& out) {
    const std::uint16_t l = tables.label(label);
    Vec p = home + heading(rng.range(0, 360)) * 300.0;
    Vec target = p;
    double waitUntil = 0, hdg = 0;
    const std::int64_t phase = phaseFor(rng, 1000, o.alignedTimestamps);
    for (std::int64_t ms = race.begin + phase; ms < race.end; ms += 1000) {
      const double t = static_cast<double>(ms - race.begin) / 1000.0;
      double v = 0;
      if (t >= waitUntil) {
        if (length(target - p) < 20) {
          target = home + heading(rng.range(0, 360)) * rng.range(100, 1500);
          waitUntil = t + rng.range(20, 120);
        } else {
          v = speedKn * rng.range(0.9, 1.1);
          hdg = bearingOf(target - p);
          p = p + heading(hdg) * std::min(length(target - p), v * kMetresPerSecondPerKnot);
        }
      }
      Row r = baseRow(sn, l, div, race, role);
      r.ts = ms;
      setPosition(r, p);
      r.sog = v;
      r.heading = norm360(hdg + rng.normal());
      r.stage = kNoStage;
      out.push_back(r);
    }
  }

  void idleDeviceRows(std::uint64_t sn, Vec at, int div, const TruthRace& race, Rng& rng, std::vector<Row>& out) {
    const std::uint16_t l = tables.label("");
    const std::int64_t phase = phaseFor(rng, 1000, o.alignedTimestamps);
    for (std::int64_t ms = race.begin + phase; ms < race.end; ms += 5000) {
      Row r = baseRow(sn, l, div, race, kNoRole);
      r.ts = ms;
      setPosition(r, at);
      r.sog = 0;
      r.heading = 0;
      r.stage = kNoStage;
      out.push_back(r);
    }
  }

  // Over early means on the course side at the first fix at or after the gun; the flag stays on until the first fix
  // back behind the line, or to the last fix of a boat that never returns.
  std::vector<Row> competitorRows(const Competitor& c, const std::vector<Fix>& fixes, int div, const TruthRace& race,
                                  TruthBoat& tb, const BoatSim::Plan& plan) {
    std::vector<Row> rows;
    rows.reserve(fixes.size());
    auto firstAfterGun = std::find_if(fixes.begin(), fixes.end(), [&](const Fix& f) { return f.ts >= race.gunTs; });
    tb.overEarly = (plan.ocsReturn || plan.ocsStay) && firstAfterGun != fixes.end() && firstAfterGun->courseSide;
    std::optional<std::int64_t> clear;
    if (tb.overEarly && plan.ocsReturn) {
      auto back = std::find_if(firstAfterGun, fixes.end(), [](const Fix& f) { return !f.courseSide; });
      if (back != fixes.end()) clear = back->ts;
    }
    tb.ocsClearTs = clear;
    tb.returned = clear.has_value();
    for (const Fix& f : fixes) {
      Row r = baseRow(c.sn, c.label, div, race, kCompetitor);
      r.ts = f.ts;
      setPosition(r, f.p);
      r.heading = f.hdg;
      r.sog = f.sog;
      r.roll = f.roll;
      r.pitch = f.pitch;
      r.stage = f.stage;
      r.status = 0;
      if (tb.overEarly && f.ts >= race.gunTs && (!clear || f.ts < *clear)) r.status = 1;
      rows.push_back(r);
    }
    return rows;
  }

  // Faults on the fixes of one boat; each is written into the truth.
  void gap(std::vector<Row>& rows, std::int64_t near, std::int64_t lengthMs, TruthRace& race) {
    auto it = std::lower_bound(rows.begin(), rows.end(), near, [](const Row& r, std::int64_t t) { return r.ts < t; });
    if (it == rows.end()) return;
    const std::int64_t from = it->ts, to = from + lengthMs;
    auto last = std::find_if(it + 1, rows.end(), [&](const Row& r) { return r.ts >= to; });
    if (last == rows.end()) return;
    race.faults.push_back({it->sn, "gap", from, last->ts});
    rows.erase(it + 1, last);
  }

  Row* rowNear(std::vector<Row>& rows, std::int64_t ts) {
    auto it = std::lower_bound(rows.begin(), rows.end(), ts, [](const Row& r, std::int64_t t) { return r.ts < t; });
    return it == rows.end() ? nullptr : &*it;
  }

  void applyFaults(std::vector<std::vector<Row>>& boatRows, const std::vector<int>& picks, TruthRace& race,
                   const std::vector<TruthBoat>& truths, Rng& rng) {
    const std::int64_t span = race.end - race.gunTs;
    auto at = [&](double f) { return race.gunTs + static_cast<std::int64_t>(f * static_cast<double>(span)); };
    auto pick = [&](int k) -> std::vector<Row>& { return boatRows[picks[k % picks.size()]]; };
    const std::int64_t period = static_cast<std::int64_t>(std::llround(1000 / o.hz));
    gap(pick(0), at(0.2), 20000, race);
    {
      // Across the offset mark of the first lap.
      const TruthBoat& tb = truths[picks[1 % picks.size()]];
      std::int64_t ts = at(0.35);
      for (const auto& r : tb.roundings)
        if (r.role == "offset") {
          ts = r.ts - 10000;
          break;
        }
      gap(pick(1), ts, 25000, race);
    }
    gap(pick(2), at(0.5), 60000, race);
    if (Row* r = rowNear(pick(3), at(0.3))) {
      const geo::LatLon p = geo::destinationPoint(r->lat, r->lon, 300, r->heading + 90);
      r->lat = p.lat;
      r->lon = p.lon;
      race.faults.push_back({r->sn, "spike", r->ts, r->ts});
    }
    {
      std::vector<Row>& rows = pick(4);
      if (!rows.empty()) {
        const geo::LatLon p = geo::destinationPoint(rows[0].lat, rows[0].lon, rng.range(8000, 12000),
                                                    rng.range(0, 360));
        rows[0].lat = p.lat;
        rows[0].lon = p.lon;
        race.faults.push_back({rows[0].sn, "bad_first_fix", rows[0].ts, rows[0].ts});
      }
    }
    for (int k = 0; k < 3; ++k) {
      if (Row* r = rowNear(pick(5), at(0.4) + k * 7 * period)) {
        r->lat = 0;
        r->lon = 0;
        race.faults.push_back({r->sn, "zero_fix", r->ts, r->ts});
      }
    }
    for (int k = 0; k < 3; ++k) {
      if (Row* r = rowNear(pick(6), at(0.45) + k * 11 * period)) {
        (k == 2 ? r->lonCell : r->latCell) = Cell::NaNText;
        race.faults.push_back({r->sn, "nan_cell", r->ts, r->ts});
      }
      if (Row* r = rowNear(pick(6), at(0.55) + k * 5 * period)) {
        r->sogCell = Cell::EmptyText;
        race.faults.push_back({r->sn, "empty_cell", r->ts, r->ts});
      }
    }
    {
      std::vector<Row>& rows = pick(7);
      std::vector<Row> copy;
      copy.reserve(rows.size() + 8);
      const std::int64_t from = at(0.6);
      int dups = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        copy.push_back(rows[i]);
        if (rows[i].ts >= from && dups < 6 && i % 13 == 0) {
          Row d = rows[i];
          if (dups >= 4) {  // the same time, another position
            const geo::LatLon p = geo::destinationPoint(d.lat, d.lon, 3, d.heading);
            d.lat = p.lat;
            d.lon = p.lon;
          }
          copy.push_back(d);
          race.faults.push_back({d.sn, "duplicate_ts", d.ts, d.ts});
          ++dups;
        }
      }
      rows.swap(copy);
    }
    {
      std::vector<Row>& rows = pick(8);
      const std::int64_t from = at(0.65), to = from + 120000;
      bool any = false;
      for (Row& r : rows)
        if (r.ts >= from && r.ts < to) {
          r.headingCell = Cell::Null;
          any = true;
        }
      if (any && !rows.empty()) race.faults.push_back({rows[0].sn, "missing_heading", from, to});
    }
  }

  // Side and distance of the line at the gun as the boat's receiver placed it: its position between the fixes
  // around the gun (each within 5 s), against the line through the pin and the committee boat at that moment. The
  // gun is the true one, not the first racing row, which trails it by up to a fix interval, unless the summary does
  // not give it (see TruthBoat).
  void gunTruth(const std::vector<Row>& rows, TruthBoat& tb, const Course& course, std::int64_t gun) const {
    tb.gunSide = "unknown";
    const Row* before = nullptr;
    const Row* after = nullptr;
    for (const Row& r : rows) {
      if (r.latCell != Cell::Number || r.lonCell != Cell::Number || (r.lat == 0 && r.lon == 0)) continue;
      if (r.ts <= gun) before = &r;
      if (r.ts >= gun) {
        after = &r;
        break;
      }
    }
    const Vec pin = course.marks[course.pin].posAt(0), rc = course.marks[course.rc].posAt(0);
    const auto metres = [&](const Row& r) { return cross(rc - pin, frame.toLocal({r.lat, r.lon}) - pin) / length(rc - pin); };
    tb.nearestFixS = std::min(before ? static_cast<double>(gun - before->ts) : 1e9,
                              after ? static_cast<double>(after->ts - gun) : 1e9) / 1000;
    lineCrossing(rows, tb, gun, before, after, metres);
    if (!before || !after || gun - before->ts > 5000 || after->ts - gun > 5000) return;
    const double u = after->ts == before->ts ? 0 : static_cast<double>(gun - before->ts) / static_cast<double>(after->ts - before->ts);
    const Vec p = frame.toLocal({before->lat + (after->lat - before->lat) * u, before->lon + (after->lon - before->lon) * u});
    tb.gunDistanceM = cross(rc - pin, p - pin) / length(rc - pin);
    tb.gunSide = tb.gunDistanceM > 0 ? "course" : "pre-start";
  }

  // The crossing of the start line nearest the gun, as TruthBoat::lineCrossTs says; the side at the gun from the fixes
  // around it within 30 s (across a gap in them), else from the one within 30 s.
  template <class Metres>
  static void lineCrossing(const std::vector<Row>& rows, TruthBoat& tb, std::int64_t gun, const Row* before,
                           const Row* after, const Metres& metres) {
    const bool b = before && gun - before->ts <= 30000, a = after && after->ts - gun <= 30000;
    if (!a && !b) return;
    const bool b5 = b && gun - before->ts <= 5000, a5 = a && after->ts - gun <= 5000;
    double side = 0;
    if (a && b && after->ts != before->ts && a5 == b5) {
      const double u = static_cast<double>(gun - before->ts) / static_cast<double>(after->ts - before->ts);
      side = metres(*before) + (metres(*after) - metres(*before)) * u;
    } else {
      side = metres((b5 || !a) && b ? *before : *after);
    }
    const bool over = side > 0;
    const Row* prev = nullptr;
    std::optional<std::int64_t> found;
    for (const Row& r : rows) {
      if (r.latCell != Cell::Number || r.lonCell != Cell::Number || (r.lat == 0 && r.lon == 0)) continue;
      if (r.ts > gun + 300000) break;
      if (prev && r.ts >= gun - 300000) {
        const double m0 = metres(*prev), m1 = metres(r);
        if (m0 <= 0 && m1 > 0) {
          const std::int64_t ts = prev->ts + std::llround(static_cast<double>(r.ts - prev->ts) * m0 / (m0 - m1));
          if (over && prev->ts <= gun) found = std::min(ts, gun);
          if (!over && r.ts >= gun) {
            found = ts;
            break;
          }
        }
      }
      prev = &r;
    }
    tb.lineCrossTs = found;
  }

  // Roundings that fall inside a gap of more than 5 s in the boat's fixes, like such finishes.
  static void roundingGaps(const std::vector<Row>& rows, TruthBoat& tb) {
    for (TruthRounding& r : tb.roundings) {
      std::int64_t before = INT64_MIN / 2, after = INT64_MAX / 2;
      for (const Row& row : rows) {
        if (row.latCell != Cell::Number || row.lonCell != Cell::Number || (row.lat == 0 && row.lon == 0)) continue;
        if (row.ts <= r.ts) before = row.ts;
        if (row.ts > r.ts) {
          after = row.ts;
          break;
        }
      }
      r.inGap = after - before > 5000;
    }
  }

  // The finish as the boat's receiver shows it: the first crossing of the finish line between two of its fixes, within
  // 5 s of the crossing sailed, its time interpolated between them; the crossing sailed when the fixes show none or
  // when it falls in a gap of more than 5 s (finishInGap: no fix can show it closely).
  // A boat that sailed across the line's extension within a receiver's error of an end before it finished (it went
  // round and came back) finishes there when its fixes show that pass as a crossing between the ends, as a tracker
  // shows it.
  void finishTruth(const std::vector<Row>& rows, TruthBoat& tb, const Course& course, const TruthRace& race) const {
    if (!tb.finishTs) return;
    auto usable = [](const Row& r) {
      return r.latCell == Cell::Number && r.lonCell == Cell::Number && !(r.lat == 0 && r.lon == 0);
    };
    // The crossing between two fixes within 5 s of `when`, its time interpolated; `strict`: only where the straight
    // line between them meets the line between its ends (else a fix just past an end counts too).
    struct Shown {
      std::int64_t ts;
      double lat, lon;
    };
    auto crossingNear = [&](std::int64_t when, bool strict) -> std::optional<Shown> {
      const Row* prev = nullptr;
      double prevSide = 0, prevAlong = 0;
      for (const Row& r : rows) {
        if (!usable(r)) continue;
        if (r.ts < when - 5000) continue;
        if (r.ts > when + 5000) break;
        const double t = static_cast<double>(r.ts - race.gunTs) / 1000.0;
        const Vec a = course.marks[course.finA].posAt(t), b = course.marks[course.finB].posAt(t);
        const Vec p = frame.toLocal({r.lat, r.lon});
        const double side = cross(b - a, p - a);
        const double along = dot(p - a, b - a) / dot(b - a, b - a);
        if (prev && prevSide != 0 && side != 0 && (side > 0) != (prevSide > 0)) {
          const double f = prevSide / (prevSide - side);
          const double at = prevAlong + (along - prevAlong) * f;
          if (strict ? at >= 0 && at <= 1 : along >= -0.1 && along <= 1.1)
            return Shown{prev->ts + std::llround(f * static_cast<double>(r.ts - prev->ts)),
                         prev->lat + (r.lat - prev->lat) * f, prev->lon + (r.lon - prev->lon) * f};
        }
        prev = &r;
        prevSide = side;
        prevAlong = along;
      }
      return std::nullopt;
    };
    auto inGap = [&](std::int64_t when) {
      std::int64_t before = INT64_MIN / 2, after = INT64_MAX / 2;
      for (const Row& r : rows) {
        if (!usable(r)) continue;
        if (r.ts <= when) before = r.ts;
        if (r.ts > when) {
          after = r.ts;
          break;
        }
      }
      return after - before > 5000;
    };
    const std::int64_t sailed = *tb.finishTs;
    for (const std::int64_t pass : tb.finishEndPassTs) {
      if (pass >= sailed || inGap(pass)) continue;
      if (const auto shown = crossingNear(pass, true)) {
        tb.finishTs = shown->ts;
        tb.finishLat = shown->lat;
        tb.finishLon = shown->lon;
        return;
      }
    }
    tb.finishInGap = inGap(sailed);
    if (tb.finishInGap) return;
    if (const auto shown = crossingNear(sailed, false)) tb.finishTs = shown->ts;
  }

  // The share of the racing time covered by usable fixes: a pause over 20 s is a gap, a shorter one is covered, and so
  // is the silence before the first fix and after the last one (a gap when over 20 s, covered otherwise).
  static double coverage(const std::vector<Row>& rows, const TruthBoat& tb, const TruthRace& race) {
    const std::int64_t from = race.gunTs;
    const std::int64_t to = tb.finishTs ? *tb.finishTs : tb.retiredTs ? *tb.retiredTs : race.end;
    if (to <= from) return 100;
    std::vector<std::int64_t> spikes;
    for (const TruthFault& f : race.faults)
      if (f.sn == tb.sn && (f.kind == "spike" || f.kind == "bad_first_fix")) spikes.push_back(f.ts);
    constexpr std::int64_t kGapMs = 20000;
    double covered = 0;
    std::int64_t prev = -1;
    for (const Row& r : rows) {
      if (r.latCell != Cell::Number || r.lonCell != Cell::Number || (r.lat == 0 && r.lon == 0)) continue;
      if (std::find(spikes.begin(), spikes.end(), r.ts) != spikes.end()) continue;
      if (r.ts < from || r.ts > to) continue;
      const std::int64_t pause = r.ts - (prev >= 0 ? prev : from);
      if (pause <= kGapMs) covered += static_cast<double>(pause);
      prev = r.ts;
    }
    const std::int64_t tail = to - (prev >= 0 ? prev : from);
    if (prev >= 0 && tail <= kGapMs) covered += static_cast<double>(tail);
    return 100 * covered / static_cast<double>(to - from);
  }

  void race(DivisionSetup& div, int d, int raceIdx, TruthRace& race, std::vector<Row>& out, double baseWindDir) {
    Rng rng(o.seed * 1000003 + static_cast<std::uint64_t>(d) * 7919 + static_cast<std::uint64_t>(raceIdx) * 104729);
    const double raceS = static_cast<double>(race.end - race.gunTs) / 1000.0;
    Wind wind = makeWind(rng, baseWindDir, div.centre, raceS);
    if (o.windShiftDeg) wind.shift = std::copysign(*o.windShiftDeg, wind.shift);
    wind.across = rightOf(heading(wind.directionAt(0, div.centre)));
    Course course = makeCourse(rng, o, div, wind, raceIdx == 0, static_cast<int>(div.fleet.size()));
    wind.centre = div.centre + course.axis * (course.legLength / 2);
    race.shape = o.shape == CourseShape::WindwardLeeward ? "windward_leeward" : "trapezoid";
    race.finishIsStartLine = course.finA == course.pin;
    race.laps = course.laps;
    race.legLengthM = course.legLength;
    for (const Leg& l : course.legs) {
      if (l.kind == Leg::Finish) race.sequence.emplace_back("finish");
      else if (l.kind == Leg::Gate) race.sequence.emplace_back("gate");
      else race.sequence.push_back(course.marks[l.mark].truth.role);
    }
    const bool trapezoid = o.shape == CourseShape::Trapezoid;
    race.courseTokens.emplace_back("start");
    for (const Leg& l : course.legs) {
      const std::string& role = l.kind == Leg::Finish ? std::string() : course.marks[l.mark].truth.role;
      if (l.kind == Leg::Finish) race.courseTokens.emplace_back("finish");
      else if (role == "top") race.courseTokens.emplace_back("m1");
      else if (role == "offset") race.courseTokens.emplace_back("m1a");
      else if (role == "wing") race.courseTokens.emplace_back("m2");
      else if (role == "mark3p") race.courseTokens.emplace_back("gate3");
      else race.courseTokens.emplace_back(trapezoid ? "gate4" : "gate2");
    }
    race.boatClass = o.boatClass == BoatClass::Dinghy ? "dinghy" : o.boatClass == BoatClass::Foiler ? "foiler"
                                                                                                    : "keelboat";
    for (std::int64_t ms = race.begin; ms <= race.end; ms += 10000) {
      const double t = static_cast<double>(ms - race.gunTs) / 1000.0;
      race.wind.push_back({ms, wind.directionAt(t, wind.centre), wind.speedAt(t, wind.centre)});
    }

    // Who does what in this race.
    const int n = static_cast<int>(div.fleet.size());
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    for (int i = n - 1; i > 0; --i) std::swap(order[i], order[rng.below(i + 1)]);
    const int ocsReturn = order[0], ocsStay = order[1 % n], retire = order[2 % n];
    const int wide1 = order[3 % n], wide2 = order[4 % n];
    const int firstStage = order[n - 1];
    // Near-gun starters come from the boats that have no other part (they may still carry data faults).
    const int nearGun1 = o.nearGunStarts && n >= 8 ? order[5] : -1, nearGun2 = o.nearGunStarts && n >= 8 ? order[6] : -1;
    const int preGun1 = o.preGunCrossings && n >= 10 ? order[7] : -1;
    const int preGun2 = o.preGunCrossings && n >= 10 ? order[8] : -1;
    const int gunGapBoat = o.gunGap ? order[4 % n] : -1;
    // The harder races' parts go to boats that have no other part (they may carry data faults).
    const int nonStarter = o.nonStarter && n >= 10 ? order[7] : -1;
    const int penalty1 = o.penaltyTurns && n >= 10 ? order[8] : -1;
    const int penalty2 = o.penaltyTurns && n >= 10 ? order[9] : -1;
    std::vector<int> faultBoats;
    for (int i = 5; i < n; ++i) faultBoats.push_back(order[i]);
    if (faultBoats.empty()) faultBoats.push_back(order[n - 1]);

    const std::int64_t period = static_cast<std::int64_t>(std::llround(1000 / o.hz));
    std::vector<std::vector<Row>> boatRows(n);
    std::vector<TruthBoat> truths(n);
    for (int i = 0; i < n; ++i) {
      const Competitor& c = div.fleet[i];
      BoatSim::Plan plan;
      plan.ocsReturn = i == ocsReturn;
      plan.ocsStay = i == ocsStay && n >= 2;
      plan.retire = i == retire && n >= 3;
      // Wide round the windward mark means wide round its offset too; the other boat is wide at a later offset.
      plan.wideLegs = i == wide1 ? 3u : (i == wide2 ? (course.laps >= 2 ? 16u : 2u) : 0u);
      plan.spot = std::clamp(0.5 + 0.3 * rng.normal(), 0.05, 0.95);
      plan.belowLineM = (plan.ocsReturn || plan.ocsStay) ? -rng.range(12, 25) : rng.range(3, 10);
      plan.arriveS = (plan.ocsReturn || plan.ocsStay) ? -rng.range(4, 8) : (i == firstStage ? -2 : rng.range(-3, 4));
      plan.approachS = rng.range(45, 75) + ((plan.ocsReturn || plan.ocsStay) ? 15 : 0);
      plan.stageLagS = i == firstStage ? 0 : rng.range(0.2, 3);
      plan.finishedLagS = rng.range(10, 40);
      plan.retireAfterS = rng.range(120, 300);
      plan.returnAfterS = rng.range(4, 10);
      plan.racingStage = d % 2 == 0 ? kRacing : kInProgress;
      plan.tight = o.tightRoundings;
      if (i == nearGun1 || i == nearGun2) {
        plan.nearGun = true;
        plan.belowLineM = 25;  // held back, then timed onto the line
        plan.arriveS = rng.range(0.05, 0.45);
      }
      // Timed onto the line a fraction of a second early: over at the gun, flagged, and back to start again.
      if (i == preGun1 || i == preGun2) {
        plan.nearGun = true;
        plan.ocsReturn = true;
        plan.belowLineM = 25;
        plan.arriveS = -rng.range(0.05, 0.95);
      }
      if (o.recall) {
        plan.recallGunS = -static_cast<double>(kRecallLeadMs) / 1000;
        plan.recallSailS = rng.range(40, 70);
        plan.recallStageS = rng.range(20, 30);
      }
      plan.noiseM = o.noiseM;
      plan.nonStarter = i == nonStarter;
      if (i == penalty1 || i == penalty2) plan.penaltyAtS = rng.range(30, 90);
      BoatSim sim(c, plan, course, wind, rng.next(), race.gunTs);
      sim.run(race.begin, race.end, period, phaseFor(rng, period, o.alignedTimestamps));
      TruthBoat& tb = sim.truth();
      tb.retired = plan.retire && tb.retiredTs.has_value();
      if (!tb.retired) tb.retiredTs.reset();
      for (const auto& pr : sim.pendingRoundings_) {
        TruthRounding r = pr.r;
        const geo::LatLon b = frame.toLatLon(pr.boatP);
        const geo::LatLon m = frame.toLatLon(course.marks[pr.mark].posAt(pr.t));
        r.lat = b.lat;
        r.lon = b.lon;
        r.distanceM = geo::distanceMeters(b.lat, b.lon, m.lat, m.lon);
        const geo::LatLon pb = frame.toLatLon(pr.passP), pm = frame.toLatLon(course.marks[pr.mark].posAt(pr.passT));
        r.passedM = geo::distanceMeters(pb.lat, pb.lon, pm.lat, pm.lon);
        tb.roundings.push_back(r);
      }
      if (tb.finishTs) {
        const geo::LatLon f = frame.toLatLon(sim.finishP);
        tb.finishLat = f.lat;
        tb.finishLon = f.lon;
      }
      tb.nearGun = plan.nearGun && plan.arriveS > 0;
      boatRows[i] = competitorRows(c, sim.fixes(), d, race, tb, plan);
      if (i == gunGapBoat) {
        std::vector<Row>& rows = boatRows[i];
        const auto silent = [&](const Row& r) { return std::llabs(r.ts - race.gunTs) < 6000; };
        const auto first = std::find_if(rows.begin(), rows.end(), silent);
        if (first != rows.begin() && first != rows.end()) {
          const auto last = std::find_if(first, rows.end(), [&](const Row& r) { return !silent(r); });
          if (last != rows.end()) {
            race.faults.push_back({c.sn, "gap", (first - 1)->ts, last->ts});
            rows.erase(first, last);
          }
        }
      }
      truths[i] = tb;
    }
    if (o.faults) applyFaults(boatRows, faultBoats, race, truths, rng);
    // Without the gun in the summary (none, or the recalled start), the rows show it only as the first racing row,
    // up to a fix interval late: the figures at the gun are taken then, as anything reading the rows must take them.
    std::int64_t shownGun = race.gunTs;
    if (race.startNull || race.recallGunTs) {
      shownGun = INT64_MAX;
      for (const auto& rows : boatRows)
        for (const Row& r : rows)
          if ((r.stage == kRacing || r.stage == kInProgress) && r.ts >= race.gunTs - 60000) {
            shownGun = std::min(shownGun, r.ts);
            break;
          }
      if (shownGun == INT64_MAX) shownGun = race.gunTs;
    }
    if (o.dropouts) {
      const double span = static_cast<double>(race.end - race.gunTs);
      for (int i = 0; i < n; i += 2)
        for (int k = 0; k < 2; ++k)
          gap(boatRows[i], race.gunTs + static_cast<std::int64_t>(rng.range(0.05, 0.9) * span),
              static_cast<std::int64_t>(rng.range(10000, 40000)), race);
    }
    for (int i = 0; i < n; ++i) {
      gunTruth(boatRows[i], truths[i], course, shownGun);
      finishTruth(boatRows[i], truths[i], course, race);
      roundingGaps(boatRows[i], truths[i]);
    }
    for (int i = 0; i < n; ++i) truths[i].coveragePct = coverage(boatRows[i], truths[i], race);
    for (auto& rows : boatRows) out.insert(out.end(), rows.begin(), rows.end());
    race.boats = std::move(truths);

    // The course devices and the other boats.
    for (MarkSim& m : course.marks) {
      m.truth.relaid = m.relaid;
      const geo::LatLon at = frame.toLatLon(m.posAt(0));
      m.truth.lat = at.lat;
      m.truth.lon = at.lon;
      if (m.relaid) {
        m.truth.relayFromTs = race.gunTs + static_cast<std::int64_t>(m.relayT0 * 1000);
        m.truth.relayToTs = race.gunTs + static_cast<std::int64_t>(m.relayT1 * 1000);
        const geo::LatLon to = frame.toLatLon(m.relayTo);
        m.truth.relayLat = to.lat;
        m.truth.relayLon = to.lon;
      }
      markRows(m, d, race, rng, out);
      race.marks.push_back(m.truth);
    }
    const Vec rcAnchor = course.marks[course.rc].anchor;
    MarkSim rep = makeMark(rng, div.markSnBase + 11, "Repeater", "repeater", "repeater", 0,
                           rcAnchor + rightOf(course.axis) * 200.0, wind);
    rep.jitterM = 0.3;
    markRows(rep, d, race, rng, out);
    const geo::LatLon repAt = frame.toLatLon(rep.posAt(0));
    rep.truth.lat = repAt.lat;
    rep.truth.lon = repAt.lon;
    race.marks.push_back(rep.truth);
    if (o.faults) {
      const Vec mid = div.centre + course.axis * (course.legLength / 2);
      roamingBoatRows(div.markSnBase + 21, "Coach Anna", kCoachRole, 12, mid, d, race, rng, out);
      roamingBoatRows(div.markSnBase + 22, "Media RIB", kSpectatorRole, 8, mid, d, race, rng, out);
      const Vec harbour = div.centre - course.axis * 2500.0;
      idleDeviceRows(div.markSnBase + 23, harbour, d, race, rng, out);
      for (auto [sn, label, role] : {std::tuple{div.markSnBase + 21, "Coach Anna", "coach"},
                                     std::tuple{div.markSnBase + 22, "Media RIB", "spectator"},
                                     std::tuple{div.markSnBase + 23, "", ""}}) {
        TruthMark t;
        t.sn = sn;
        t.label = label;
        t.role = role;
        race.marks.push_back(t);
      }
    }
  }

  nlohmann::json courseSchema(const DivisionSetup& div, const TruthRace& first) const {
    nlohmann::json marks = nlohmann::json::array();
    std::vector<const TruthMark*> finish;
    for (const TruthMark& m : first.marks) {
      if (m.achievementType.empty()) continue;
      nlohmann::json j = {{"sn", m.sn}, {"achievement_type", m.achievementType}, {"mark_index", m.markIndex},
                          {"name", m.label}};
      // Only the line ends come with a charted position.
      if (m.achievementType == "start_line" || m.achievementType == "finish_line") {
        j["lat"] = std::round(m.lat * 1e6) / 1e6;
        j["lon"] = std::round(m.lon * 1e6) / 1e6;
      }
      marks.push_back(j);
    }
    if (first.finishIsStartLine) {
      for (const TruthMark& m : first.marks) {
        if (m.achievementType == "start_line") {
          marks.push_back({{"sn", m.sn}, {"achievement_type", "finish_line"}, {"mark_index", m.markIndex == 0 ? 0 : 1},
                           {"name", m.label}});
        }
      }
    }
    return {{"division", div.name}, {"marks", marks}};
  }

  Event build() {
    if (o.boats < 2 || o.boats > 100) throw std::invalid_argument("boats must be between 2 and 100");
    if (o.divisions < 1 || o.divisions > 4) throw std::invalid_argument("divisions must be between 1 and 4");
    if (o.races < 1 || o.races > 9) throw std::invalid_argument("races must be between 1 and 9");
    if (o.laps != 0 && (o.laps < 2 || o.laps > 5)) throw std::invalid_argument("laps must be between 2 and 5");
    if (o.windwardFinish && o.shape != CourseShape::WindwardLeeward)
      throw std::invalid_argument("a windward finish needs a windward-leeward course");
    if (!(o.hz == 1 || o.hz == 2 || o.hz == 5 || o.hz == 10)) throw std::invalid_argument("hz must be 1, 2, 5 or 10");
    if (o.durationMin < 30 || o.durationMin > 240) throw std::invalid_argument("duration must be 30 to 240 minutes");
    Rng rng(o.seed);
    const double baseWind = rng.range(0, 360);
    std::vector<DivisionSetup> divs(o.divisions);
    const std::int64_t raceMs = static_cast<std::int64_t>(o.durationMin * 60000);
    nlohmann::json summaryDivs = nlohmann::json::array();
    nlohmann::json courses = nlohmann::json::array();
    for (int d = 0; d < o.divisions; ++d) {
      DivisionSetup& div = divs[d];
      div.name = kDivisionNames[d];
      ev.divisionNames.push_back(div.name);
      div.centre = {(d - 0.5 * (o.divisions - 1)) * kDivisionSpacingM, 0};
      div.markSnBase = 20000 + 100 * static_cast<std::uint64_t>(d);
      int boats = d == 0 ? o.boats : std::max(5, o.boats * 2 / 3);
      for (int i = 0; i < boats; ++i) {
        Competitor c;
        // Some serials do not fit in 32 bits.
        c.sn = (i % 5 == 4) ? 4294967296ULL + 500 + 1000 * static_cast<std::uint64_t>(d) + i
                            : 10001 + 1000 * static_cast<std::uint64_t>(d) + i;
        c.sail = std::string(kNations[rng.below(12)]) + " " + std::to_string(1 + rng.below(999));
        if (o.faults && d == 0) {
          if (i == 3 && boats > 3) c.sail = div.fleet[2].sail;  // two boats, one label
          if (i == 5) c.sail = "";
          if (i == 6) c.sail = "Bo's <\"Fast\"> & Co";
        }
        c.label = tables.label(c.sail);
        c.perf = rng.range(0.93, 1.03);
        c.upOff = rng.range(-2.5, 2.5);
        c.downOff = rng.range(-3, 3);
        c.tackS = rng.range(6.5, 11);
        c.laylineMargin = rng.range(0, 4);
        div.fleet.push_back(c);
      }
      nlohmann::json races = nlohmann::json::array();
      const int recordCount = o.races + (o.emptyRace && d == 0 ? 1 : 0);
      for (int r = 0; r < recordCount; ++r) {
        TruthRace tr;
        tr.division = div.name;
        tr.raceNumber = r + 1;
        tr.begin = o.firstGunMs - kPreGunMs + r * (raceMs + kRaceGapMs) + d * kDivisionStaggerMs;
        tr.gunTs = tr.begin + kPreGunMs;
        tr.end = tr.begin + raceMs;
        // A recall: the recording begins before the recalled start, and the race runs its length after the gun.
        if (o.recall) {
          tr.recallGunTs = tr.gunTs;
          tr.gunTs += kRecallLeadMs;
          tr.end += kRecallLeadMs;
        }
        tr.hasRows = r < o.races;
        tr.startNull = o.nullStartRace && d == 0 && r == o.races - 1;
        if (tr.hasRows) race(div, d, r, tr, ev.rows, baseWind);
        races.push_back({{"race_number", tr.raceNumber},
                         {"start_number", tr.startNumber},
                         {"begin", tr.begin},
                         {"start", tr.startNull ? nlohmann::json(nullptr) : nlohmann::json(tr.recallGunTs.value_or(tr.gunTs))},
                         {"end", tr.end}});
        ev.races.push_back(std::move(tr));
      }
      summaryDivs.push_back({{"division", div.name}, {"races", races}});
      for (const TruthRace& tr : ev.races)
        if (tr.division == div.name && tr.hasRows) {
          courses.push_back(courseSchema(div, tr));
          break;
        }
    }
    std::stable_sort(ev.rows.begin(), ev.rows.end(), [](const Row& a, const Row& b) { return a.ts < b.ts; });
    // The gun as the stages show it, per race: the first racing row that follows a row of another stage (after a
    // recall, in the start sequence that follows it).
    for (TruthRace& tr : ev.races) {
      if (!tr.hasRows) continue;
      std::uint8_t prev = kNoStage;
      const auto div = static_cast<std::uint8_t>(
          std::find(ev.divisionNames.begin(), ev.divisionNames.end(), tr.division) - ev.divisionNames.begin());
      for (const Row& r : ev.rows) {
        if (r.division != div || r.raceNumber != tr.raceNumber) continue;
        const bool racing = r.stage == kRacing || r.stage == kInProgress;
        const std::int64_t from = tr.recallGunTs ? tr.gunTs - kPreGunMs : tr.begin;
        if (racing && prev != kRacing && prev != kInProgress && r.ts >= from) {
          tr.stageGunTs = r.ts;
          break;
        }
        prev = r.stage;
      }
    }
    ev.labels = tables.labels;
    const std::string name = o.eventName.empty() ? std::string("Baltic Spring Cup") : o.eventName;
    ev.summary = {{"id", o.eventId}, {"name", name}, {"divisions", summaryDivs}};
    ev.courses = {{"courses", courses}};
    ev.fields = {"ts",          "sn",       "division",  "sail_number", "race_number",
                 "start_number", o.stateColumn ? "state" : "race_stage", "role", "latitude", "longitude",
                 "pitch",       "roll",     "heading",   "sog",         "status"};
    if (!o.statusColumn) ev.fields.pop_back();
    if (o.shuffleColumns) {
      for (std::size_t i = ev.fields.size() - 1; i > 0; --i)
        std::swap(ev.fields[i], ev.fields[rng.below(static_cast<int>(i + 1))]);
    }
    return std::move(ev);
  }
};

// ---------------------------------------------------------------------------------------------------------------

void appendNumber(std::string& out, double v, double scale) {
  double r = std::round(v * scale) / scale;
  if (r == 0) r = 0;  // no "-0"
  out += fmt::format("{}", r);
}

void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += ch;
    }
  }
  out += '"';
}

void appendCell(std::string& out, Cell cell, double v, double scale) {
  switch (cell) {
    case Cell::Number: appendNumber(out, v, scale); break;
    case Cell::Null: out += "null"; break;
    case Cell::EmptyText: out += "\"\""; break;
    case Cell::NaNText: out += "\"NaN\""; break;
  }
}

nlohmann::json opt(const std::optional<std::int64_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

}  // namespace

bool applyPreset(const std::string& name, Options& o) {
  if (name == "S") {
    o.boats = 10, o.durationMin = 60, o.hz = 1;
  } else if (name == "M") {
    o.boats = 50, o.durationMin = 90, o.hz = 1;
  } else if (name == "L") {
    o.boats = 60, o.durationMin = 120, o.hz = 5;
  } else if (name == "demo") {
    o.boats = 14, o.divisions = 2, o.races = 2, o.durationMin = 50, o.hz = 1, o.emptyRace = true;
    o.nullStartRace = true;
  } else {
    return false;
  }
  return true;
}

std::vector<std::string> matrixShapes() {
  std::vector<std::string> out;
  for (const char* single : {"", "s"})
    for (const char* code : {"L", "LA", "W", "WA"})
      for (const char* beats : {"2", "3"}) out.push_back(std::string(code) + beats + single);
  for (const char* code : {"OTI", "OTO"})
    for (const char* beats : {"2", "3"}) out.push_back(std::string(code) + beats);
  return out;
}

std::vector<std::string> matrixCells() {
  std::vector<std::string> out;
  for (const std::string& shape : matrixShapes())
    for (const char* cls : {"dinghy", "keelboat", "foiler"})
      for (const char* rate : {"1hz", "5hz", "10hz"}) out.push_back(shape + "/" + cls + "/" + rate);
  return out;
}

std::vector<std::string> startCells() {
  // Starts as fleets really start: a general recall (the summary's start the recalled one, or none), crossings in the
  // last second before the gun, a tracker silent across the gun.
  return {"L2/keelboat/1hz+recall", "OTI2/dinghy/5hz+recall+nullstart", "LA2/keelboat/1hz+pregun",
          "W2/dinghy/10hz+pregun",  "LA2/dinghy/1hz+gungap",            "OTO2/keelboat/5hz+gungap"};
}

bool applyCell(const std::string& whole, Options& o) {
  constexpr std::string_view kCombined = "/combined";
  const bool combined = whole.ends_with(kCombined);
  const std::string named = combined ? whole.substr(0, whole.size() - kCombined.size()) : whole;
  const std::string cell = named.substr(0, named.find('+'));
  std::vector<std::string> extras;
  for (auto at = named.find('+'); at != std::string::npos;) {
    const auto next = named.find('+', at + 1);
    extras.push_back(named.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  const auto a = cell.find('/'), b = cell.rfind('/');
  if (a == std::string::npos || a == b) return false;
  std::string shape = cell.substr(0, a);
  const std::string cls = cell.substr(a + 1, b - a - 1), rate = cell.substr(b + 1);
  Options n = o;
  n.singleLeewardMark = shape.size() > 1 && shape.back() == 's';
  if (n.singleLeewardMark) shape.pop_back();
  if (shape.empty() || shape.back() < '2' || shape.back() > '5') return false;
  n.laps = shape.back() - '0';
  shape.pop_back();
  if (shape == "L" || shape == "LA" || shape == "W" || shape == "WA") {
    n.shape = CourseShape::WindwardLeeward;
    n.offsetMark = shape.size() == 2;
    n.windwardFinish = shape[0] == 'W';
  } else if ((shape == "OTI" || shape == "OTO") && !n.singleLeewardMark) {
    n.shape = CourseShape::Trapezoid;
    n.offsetMark = false;
    n.outerLoop = shape == "OTO";
  } else {
    return false;
  }
  if (cls == "dinghy") n.boatClass = BoatClass::Dinghy;
  else if (cls == "keelboat") n.boatClass = BoatClass::Keelboat;
  else if (cls == "foiler") n.boatClass = BoatClass::Foiler;
  else return false;
  if (rate == "1hz") n.hz = 1;
  else if (rate == "5hz") n.hz = 5;
  else if (rate == "10hz") n.hz = 10;
  else return false;
  // Foilers finish in a quarter of the time: a shorter recording.
  n.durationMin = n.boatClass == BoatClass::Foiler ? 30 : 50;
  n.tightRoundings = true;
  n.nearGunStarts = true;
  for (const std::string& x : extras) {
    if (x == "recall") n.recall = true;
    else if (x == "nullstart") n.nullStartRace = true;
    else if (x == "pregun") n.preGunCrossings = true;
    else if (x == "gungap") n.gunGap = true;
    else return false;
  }
  if (combined) {
    n.recall = true;
    n.windShiftDeg = 20;
    n.noiseM = 5;
    n.dropouts = true;
    n.penaltyTurns = true;
    n.nonStarter = true;
  }
  o = n;
  return true;
}

std::vector<std::string> combinedCells() {
  std::vector<std::string> out;
  for (const std::string& shape : matrixShapes()) {
    if (shape.find('3') == std::string::npos) continue;
    for (const char* cls : {"dinghy", "keelboat", "foiler"}) out.push_back(shape + "/" + cls + "/1hz/combined");
  }
  return out;
}

Event generate(const Options& options) { return EventBuilder(options).build(); }

std::string writeRow(const Event& ev, const Row& r) {
  std::string out = "[";
  bool first = true;
  for (const std::string& f : ev.fields) {
    if (!first) out += ',';
    first = false;
    if (f == "ts") out += fmt::format("{}", r.ts);
    else if (f == "sn") out += fmt::format("{}", r.sn);
    else if (f == "division") appendString(out, ev.divisionNames[r.division]);
    else if (f == "sail_number") appendString(out, ev.labels[r.label]);
    else if (f == "race_number") out += fmt::format("{}", r.raceNumber);
    else if (f == "start_number") out += fmt::format("{}", r.startNumber);
    else if (f == "race_stage" || f == "state") appendString(out, ev.stages[r.stage]);
    else if (f == "role") appendString(out, ev.roles[r.role]);
    else if (f == "latitude") appendCell(out, r.latCell, r.lat, 1e7);
    else if (f == "longitude") appendCell(out, r.lonCell, r.lon, 1e7);
    else if (f == "pitch") appendNumber(out, r.pitch, 10);
    else if (f == "roll") appendNumber(out, r.roll, 10);
    else if (f == "heading") appendCell(out, r.headingCell, r.heading, 10);
    else if (f == "sog") appendCell(out, r.sogCell, r.sog, 100);
    else if (f == "status") out += r.status < 0 ? std::string("null") : fmt::format("{}", r.status);
  }
  out += ']';
  return out;
}

nlohmann::json truthJson(const Event& ev) {
  nlohmann::json races = nlohmann::json::array();
  for (const TruthRace& r : ev.races) {
    nlohmann::json marks = nlohmann::json::array();
    for (const TruthMark& m : r.marks) {
      nlohmann::json j = {{"sn", m.sn}, {"label", m.label}, {"role", m.role}, {"achievement_type", m.achievementType},
                          {"mark_index", m.markIndex}, {"lat", m.lat}, {"lon", m.lon}, {"relaid", m.relaid}};
      if (m.relaid) {
        j["relayFromTs"] = m.relayFromTs;
        j["relayToTs"] = m.relayToTs;
        j["relayLat"] = m.relayLat;
        j["relayLon"] = m.relayLon;
      }
      marks.push_back(j);
    }
    nlohmann::json boats = nlohmann::json::array();
    for (const TruthBoat& b : r.boats) {
      nlohmann::json rounds = nlohmann::json::array();
      for (const TruthRounding& x : b.roundings)
        rounds.push_back({{"markSn", x.markSn}, {"role", x.role}, {"legIndex", x.legIndex}, {"ts", x.ts},
                          {"passedM", x.passedM}, {"distanceM", x.distanceM}, {"lat", x.lat}, {"lon", x.lon}, {"inGap", x.inGap}});
      nlohmann::json man = nlohmann::json::array();
      for (const TruthManoeuvre& m : b.manoeuvres)
        man.push_back({{"ts", m.ts}, {"kind", m.kind}, {"durationS", m.durationS}});
      boats.push_back({{"sn", b.sn}, {"sail", b.sail}, {"performance", b.performance},
                       {"upwindTwaDeg", b.upwindTwaDeg}, {"startTs", opt(b.startTs)}, {"overEarly", b.overEarly},
                       {"returned", b.returned}, {"ocsClearTs", opt(b.ocsClearTs)}, {"retired", b.retired},
                       {"retiredTs", opt(b.retiredTs)}, {"finishTs", opt(b.finishTs)},
                       {"finishInGap", b.finishInGap},
                       {"finishLat", b.finishTs ? nlohmann::json(b.finishLat) : nlohmann::json(nullptr)},
                       {"finishLon", b.finishTs ? nlohmann::json(b.finishLon) : nlohmann::json(nullptr)},
                       {"finishingTs", opt(b.finishingTs)}, {"finishedTs", opt(b.finishedTs)},
                       {"gunDistanceM", std::round(b.gunDistanceM * 100) / 100}, {"gunSide", b.gunSide},
                       {"nearGun", b.nearGun}, {"lineCrossTs", opt(b.lineCrossTs)},
                       {"nearestFixS", std::round(b.nearestFixS * 1000) / 1000},
                       {"coveragePct", std::round(b.coveragePct * 100) / 100},
                       {"roundings", rounds}, {"manoeuvres", man}});
    }
    nlohmann::json wind = nlohmann::json::array();
    for (const TruthWind& w : r.wind)
      wind.push_back({{"ts", w.ts}, {"directionDeg", std::round(w.directionDeg * 10) / 10},
                      {"speedKn", std::round(w.speedKn * 100) / 100}});
    nlohmann::json faults = nlohmann::json::array();
    for (const TruthFault& f : r.faults)
      faults.push_back({{"sn", f.sn}, {"kind", f.kind}, {"ts", f.ts}, {"toTs", f.toTs}});
    races.push_back({{"division", r.division}, {"race_number", r.raceNumber}, {"start_number", r.startNumber},
                     {"begin", r.begin}, {"gunTs", r.gunTs}, {"end", r.end}, {"startNull", r.startNull},
                     {"hasRows", r.hasRows}, {"stageGunTs", opt(r.stageGunTs)},
                     {"recallGunTs", opt(r.recallGunTs)}, {"shape", r.shape},
                     {"finishIsStartLine", r.finishIsStartLine}, {"laps", r.laps}, {"legLengthM", r.legLengthM},
                     {"sequence", r.sequence}, {"courseTokens", r.courseTokens}, {"boatClass", r.boatClass},
                     {"marks", marks}, {"boats", boats}, {"wind", wind},
                     {"faults", faults}});
  }
  nlohmann::json polar = nlohmann::json::array();
  for (const PolarRow& p : kPolar)
    polar.push_back({{"tws", p.tws}, {"upTwa", p.upTwa}, {"upSpeed", p.upSpeed}, {"downTwa", p.downTwa},
                     {"downSpeed", p.downSpeed}});
  const Options& o = ev.options;
  return {{"seed", o.seed},
          {"eventId", o.eventId},
          {"boats", o.boats},
          {"divisions", o.divisions},
          {"hz", o.hz},
          {"durationMin", o.durationMin},
          {"rows", ev.rows.size()},
          {"polar", polar},
          {"races", races}};
}

void writeEvent(const Event& ev, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  auto write = [&](const char* name, const nlohmann::json& j) {
    std::ofstream(folder / name) << j.dump() << '\n';
  };
  write("summary.json", ev.summary);
  write("courses.json", ev.courses);
  write("fields.json", ev.fields);
  write("truth.json", truthJson(ev));
  std::ofstream out(folder / "rows.ndjson", std::ios::binary);
  std::string buf;
  buf.reserve(1 << 20);
  for (const Row& r : ev.rows) {
    buf += writeRow(ev, r);
    buf += '\n';
    if (buf.size() > (1 << 20)) {
      out << buf;
      buf.clear();
    }
  }
  out << buf;
}

}  // namespace selvane::regatta
