// The IEC serial bus: ATN, CLK, DATA, SRQ and RESET as open-collector, wired-AND lines.
//
// A line is low while any participant holds it. Participants are the host (the adapter) and
// the drive. The drive's DATA driver also has the ATN-acknowledge gate of the drive's board:
// DATA is held whenever the drive's ATNA output differs from the ATN line (held = 1). That
// gate is part of the bus model so that a change of ATN by the host moves DATA in the same
// instant, as the XOR gate does.
//
// Planned changes. A side that knows its next changes ahead (the drive's CIA shifting a byte
// out, the adapter clocking one in) may plan them: each is made at its own tick, told to the
// listeners with that tick, but only once the bus is brought there (sync_through, sync_before),
// by whoever is about to look at the lines or change them. Between two such moments nobody
// sees a planned change happen, so a run of them costs no event of the machine. What must see
// a planned change at its own tick finds it ahead: the adapter's waits look through the plans
// (for_each_planned), and the drive tells the host's plan the first change that acts in the
// drive at once (DriveReactions), which the adapter then wakes for. Plans are off while a holds
// probe listens: it is told of every setter call as it is made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "emu/clock.h"

namespace emu {

// Bit masks of the lines; in every mask 1 means "held low".
enum IecLine : std::uint8_t {
  kIecAtn = 0x01,
  kIecClk = 0x02,
  kIecData = 0x04,
  kIecSrq = 0x08,
  kIecReset = 0x10,
};

// A change of one side's holds planned ahead: from `tick` on the side holds `holds`.
struct PlannedHolds {
  Tick tick;
  std::uint8_t holds;
};

class IecBus {
 public:
  // Called after every change of the lines' levels, with the tick of the change and the
  // mask of lines now low.
  using Listener = std::function<void(Tick, std::uint8_t low)>;
  // The same as an object the bus calls directly: the adapter, the drive and the rig's line
  // record are told of every change through it, without a std::function in between.
  class Side {
   public:
    virtual void on_lines(Tick t, std::uint8_t low) = 0;

   protected:
    ~Side() = default;
  };

  void set_host_holds(Tick t, std::uint8_t lines) {
    bump_version();
    host_ = lines;
    update(t);
  }
  // The drive's own holds (CLK from its port, DATA from its port or its fast-serial driver,
  // SRQ from its fast-serial driver), without the ATN-acknowledge gate.
  void set_drive_holds(Tick t, std::uint8_t lines) {
    bump_version();
    drive_ = lines & ~kIecAtn;
    update(t);
  }
  // The drive's ATNA output (VIA1 PB4).
  void set_drive_atna(Tick t, bool atna) {
    bump_version();
    atna_ = atna;
    update(t);
  }
  // The drive's own holds and ATNA set as the two setters above would in turn, each change
  // of the levels told as it is made (to a host that takes a tick whole, with no probe
  // listening, the levels after both as one change), but the drive's side told of none of
  // them: true when the levels changed, and the drive then takes the lines as they are now
  // itself (the change is its own and at one tick; in between only the host and the probe are
  // told, who do not look at the drive). The order is the one in which DATA does not glitch:
  // the holds first unless that shows, for an instant, a DATA level that neither the old nor
  // the new state has, then ATNA first. With a holds probe the two setters are made as they
  // are, the drive told by them (false).
  [[gnu::always_inline]] bool set_drive_outputs(Tick t, std::uint8_t holds, bool atna) {
    if (!merge_) [[unlikely]]
      return set_drive_outputs_in_turn(t, holds, atna);
    // Each line moves at most once on the way (the order keeps DATA from a glitch; CLK and
    // SRQ come from the holds alone): the host takes the levels after both setters.
    bump_version(2);
    drive_ = holds & ~kIecAtn;
    atna_ = atna;
    const std::uint8_t now = host_ | drive_holds() | stuck_;
    if (now == low_) return false;
    low_ = now;
    tell_others(t);
    return true;
  }

  std::uint8_t low() const { return low_; }
  bool is_low(IecLine line) const { return (low_ & line) != 0; }
  std::uint8_t host_holds() const { return host_; }
  std::uint8_t drive_holds() const { return drive_ | (ack_holds_data() ? kIecData : 0); }

  // One listener per side; each is told of every change, whoever caused it. Setting one
  // replaces what that side had, a Side or a Listener.
  void set_host_listener(Listener l) {
    host_listener_ = std::move(l);
    host_side_ = nullptr;
    refresh_others();
  }
  void set_drive_listener(Listener l) {
    drive_listener_ = std::move(l);
    drive_side_ = nullptr;
  }
  const Side* host_side() const { return host_side_; }
  void set_host_side(Side* s) {
    host_side_ = s;
    host_listener_ = nullptr;
    refresh_others();
  }
  // Whether the host's Side is told of the changes: a side that waits for none may say so
  // (it then takes the lines as they are, low(), when it starts to listen again). With
  // `whole`, it takes the drive's change of its own outputs at one tick whole: it looks at
  // each line's own changes, and none of them moves a line twice, so that it need not be told
  // of the instant between two setters (set_drive_outputs). A probe is still told of every
  // instant, and while one listens the host is too.
  void set_host_listening(bool listening, bool whole = false) {
    host_listening_ = listening;
    host_whole_ = whole;
    refresh_others();
  }
  void set_drive_side(Side* s) {
    drive_side_ = s;
    drive_listener_ = nullptr;
  }
  // A probe (a line recorder) is told last, after both sides.
  void set_probe_listener(Listener l) {
    probe_listener_ = std::move(l);
    probe_side_ = nullptr;
    refresh_others();
  }
  void set_probe_side(Side* s) {
    probe_side_ = s;
    probe_listener_ = nullptr;
    refresh_others();
  }
  // A probe of what each side holds (for a recorder of the sides' drivers): told at every
  // setter call, whether or not the lines' levels changed, with the host's holds and the
  // drive's (acknowledge gate included).
  using HoldsListener = std::function<void(Tick, std::uint8_t host, std::uint8_t drive)>;
  void set_holds_probe(HoldsListener l) {
    holds_probe_ = std::move(l);
    refresh_others();
  }

  // A fault of the cable: these lines are held whatever the participants do.
  void set_stuck(Tick t, std::uint8_t lines) {
    bump_version();
    stuck_ = lines;
    update(t);
  }

  // --- planned changes ---

  // At most this many changes of one side are planned at a time.
  static constexpr std::size_t kPlanCapacity = 64;
  bool plans_allowed() const { return !holds_probe_; }
  // Replaces the side's plan by `changes`, in tick order, each after the last change made.
  // With `drive_told_once`, the drive is told of a run of its own planned changes once, at the
  // last of them, when the bus is brought there: for changes that reach in the drive only what
  // it reads later (VIA1's pins), not what acts at once.
  void plan_drive(std::span<const PlannedHolds> changes, bool drive_told_once = false) {
    drive_told_once_ = drive_told_once;
    set_plan(drive_plan_, changes);
  }
  void plan_host(std::span<const PlannedHolds> changes) { set_plan(host_plan_, changes); }
  void cancel_host_plan() { set_plan(host_plan_, {}); }
  bool planned() const { return planned_; }
  bool host_planned() const { return !host_plan_.empty(); }
  // Makes every planned change up to t (through) or before t, in tick order; at the same tick
  // the drive's first, as the drive's own events come before the adapter's steps.
  void sync_through(Tick t) {
    if (planned_) [[unlikely]]
      apply_plans(t, true);
  }
  void sync_before(Tick t) {
    if (planned_) [[unlikely]]
      apply_plans(t, false);
  }
  // sync_through for a look that sees only what the drive's reactions change (the CIA's
  // registers): the host's other planned changes, and the drive's own, move nothing it reads,
  // and are made later as one run with the rest.
  void sync_reactions_through(Tick t) {
    if (planned_ && drive_reaction() <= t) [[unlikely]]
      apply_plans(t, true);
  }
  // Calls f(tick, old_low, new_low) for each planned change of the levels in the order they
  // will be made, until f returns true.
  template <class F>
  [[gnu::always_inline]] void for_each_planned(F&& f) const {
    for_each_planned_counted([&](Tick t, std::uint8_t old_low, std::uint8_t new_low,
                                 std::uint64_t) { return f(t, old_low, new_low); });
  }
  // The same, with f(tick, old_low, new_low, made): `made` the count of planned changes made
  // (made_count()) once this one is.
  template <class F>
  [[gnu::always_inline]] void for_each_planned_counted(F&& f) const {
    std::uint8_t host = host_, drive = drive_, low = low_;
    std::size_t d = drive_plan_.head, h = host_plan_.head;
    const std::uint64_t base = made_ - d - h;
    // One side's plan alone: its changes in order, the other side's holds as they are.
    if (d == drive_plan_.size) {
      const std::uint8_t rest = drive | stuck_;
      for (; h < host_plan_.size; ++h) {
        const PlannedHolds& c = host_plan_.at[h];
        const bool ack = atna_ != ((c.holds & kIecAtn) != 0);
        const std::uint8_t now = c.holds | rest | (ack ? kIecData : 0);
        if (now == low) continue;
        if (f(c.tick, low, now, base + d + h + 1)) return;
        low = now;
      }
      return;
    }
    if (h == host_plan_.size) {
      const std::uint8_t rest = host | (atna_ != ((host & kIecAtn) != 0) ? kIecData : 0) | stuck_;
      for (; d < drive_plan_.size; ++d) {
        const PlannedHolds& c = drive_plan_.at[d];
        const std::uint8_t now = (c.holds & static_cast<std::uint8_t>(~kIecAtn)) | rest;
        if (now == low) continue;
        if (f(c.tick, low, now, base + d + h + 1)) return;
        low = now;
      }
      return;
    }
    while (d < drive_plan_.size || h < host_plan_.size) {
      const bool drive_first =
          h == host_plan_.size ||
          (d < drive_plan_.size && drive_plan_.at[d].tick <= host_plan_.at[h].tick);
      const PlannedHolds& c = drive_first ? drive_plan_.at[d++] : host_plan_.at[h++];
      if (drive_first) {
        drive = c.holds & static_cast<std::uint8_t>(~kIecAtn);
      } else {
        host = c.holds;
      }
      const bool ack = atna_ != ((host & kIecAtn) != 0);
      const std::uint8_t now = host | drive | (ack ? kIecData : 0) | stuck_;
      if (now == low) continue;
      if (f(c.tick, low, now, base + d + h)) return;
      low = now;
    }
  }
  // Counts the planned changes made so far, of either side.
  std::uint64_t made_count() const { return made_; }
  // Told once, before the next change of what for_each_planned walks through other than its
  // own progress (when version() is about to change): a host side that has taken its next
  // match from the plans rather than from being told of each change learns here that the
  // plans it walked end, and takes what of them was made (made_count()).
  class ChangeWatcher {
   public:
    virtual void before_change() = 0;

   protected:
    ~ChangeWatcher() = default;
  };
  void watch_next_change(ChangeWatcher* w) { watcher_ = w; }
  // The tick of the first planned change of any of `lines`, or kNever.
  Tick next_planned_change(std::uint8_t lines) const {
    Tick at = kNever;
    for_each_planned([&](Tick t, std::uint8_t old_low, std::uint8_t new_low) {
      if (((old_low ^ new_low) & lines) == 0) return false;
      at = t;
      return true;
    });
    return at;
  }
  // Counts the changes of what for_each_planned walks through other than its own progress:
  // the holds set directly and the plans set. Making planned changes leaves it as it is, as
  // what lies ahead of them stays the same.
  std::uint64_t version() const { return version_; }
  // The tick of the host's next planned change not made yet, or kNever.
  Tick host_plan_next() const {
    return host_plan_.empty() ? kNever : host_plan_.at[host_plan_.head].tick;
  }
  // The drive's own holds as last made (without the acknowledge gate), and its ATNA output.
  std::uint8_t drive_own_holds() const { return drive_; }
  bool drive_atna() const { return atna_; }

  // What the drive says of the host's plan: the tick of the first planned change that acts in
  // the drive in its own cycle (the edge that ends a byte in its shift register), kNever when
  // none does. The adapter wakes for it, so that the bus is brought there in time.
  //
  // The host's planned changes before that tick reach the drive as a run: when the bus is
  // brought past them, the drive takes the run in order (take_host_run: what only moves its
  // state for later, the shifter of the port coming in) and is then told once, at the last of
  // them, of the lines as they are after it.
  struct LineChange {
    Tick tick;
    std::uint8_t low;
  };
  class DriveReactions {
   public:
    virtual Tick first_reaction(const IecBus& bus) const = 0;
    virtual void take_host_run(std::span<const LineChange> run) = 0;

   protected:
    ~DriveReactions() = default;
  };
  void set_drive_reactions(DriveReactions* r) { drive_reactions_ = r; }
  Tick drive_reaction() const {
    if (host_plan_.empty() || !drive_reactions_) return kNever;
    return drive_reactions_->first_reaction(*this);
  }

 private:
  struct Plan {
    std::array<PlannedHolds, kPlanCapacity> at{};
    std::size_t head = 0, size = 0;
    bool empty() const { return head == size; }
  };
  void set_plan(Plan& plan, std::span<const PlannedHolds> changes) {
    bump_version();
    const std::size_t n = changes.size() < kPlanCapacity ? changes.size() : kPlanCapacity;
    for (std::size_t i = 0; i < n; ++i) plan.at[i] = changes[i];
    plan.head = 0;
    plan.size = n;
    planned_ = !drive_plan_.empty() || !host_plan_.empty();
  }
  void apply_plans(Tick t, bool through) {
    const Tick end = through && t != kNever ? t + 1 : t;  // the changes before it are made
    // The host's changes before the drive's next reaction are gathered into a run.
    const bool runs = drive_reactions_ && drive_side_ && !holds_probe_;
    Tick react = runs ? drive_reaction() : 0;
    for (;;) {
      const bool d = !drive_plan_.empty(), h = !host_plan_.empty();
      if (!d && !h) break;
      // One side's plan alone (the usual case: a byte one way) is made in a loop of its own.
      if (!h) {
        if (!apply_drive_plan(end)) break;
        continue;
      }
      if (!d) {
        if (!apply_host_plan(end, runs, react)) break;
        continue;
      }
      const bool drive_first =
          drive_plan_.at[drive_plan_.head].tick <= host_plan_.at[host_plan_.head].tick;
      Plan& plan = drive_first ? drive_plan_ : host_plan_;
      const PlannedHolds c = plan.at[plan.head];
      if (c.tick >= end) break;
      ++plan.head;
      ++made_;
      if (drive_first) {
        tell_host_run();
        make_drive_change(c);
        continue;
      }
      tell_drive_untold();  // the drive knows the lines as they are before the host's change
      make_host_change(c, runs, react);
    }
    tell_host_run();
    tell_drive_untold();
    planned_ = !drive_plan_.empty() || !host_plan_.empty();
  }
  // The drive's planned changes before `end` while the host has none: true when the host's
  // plan is no longer empty (a listener planned), false when they are made.
  bool apply_drive_plan(Tick end) {
    tell_host_run();
    Plan& plan = drive_plan_;
    if (!others_ && drive_told_once_ && !holds_probe_) {
      // Nobody to tell of each change: only the lines after the last and its tick count.
      const std::uint8_t rest = host_ | (ack_holds_data() ? kIecData : 0) | stuck_;
      std::size_t head = plan.head;
      std::uint8_t low = low_;
      Tick changed = untold_;
      for (; head < plan.size && plan.at[head].tick < end; ++head) {
        const std::uint8_t now = rest | (plan.at[head].holds & static_cast<std::uint8_t>(~kIecAtn));
        if (now == low) continue;
        low = now;
        changed = plan.at[head].tick;
      }
      if (head == plan.head) return false;
      drive_ = plan.at[head - 1].holds & static_cast<std::uint8_t>(~kIecAtn);
      made_ += head - plan.head;
      plan.head = head;
      low_ = low;
      untold_ = changed;
      return false;
    }
    while (plan.head < plan.size) {
      const PlannedHolds c = plan.at[plan.head];
      if (c.tick >= end) return false;
      ++plan.head;
      ++made_;
      make_drive_change(c);
      if (!host_plan_.empty()) [[unlikely]]
        return true;
    }
    return false;
  }
  // The same for the host's planned changes while the drive has none.
  bool apply_host_plan(Tick end, bool runs, Tick& react) {
    tell_drive_untold();
    Plan& plan = host_plan_;
    while (plan.head < plan.size) {
      if (!others_) {
        // The changes before the drive's reaction go into the run, nobody else to tell.
        const Tick until = react < end ? react : end;
        std::size_t head = plan.head;
        std::uint8_t low = low_;
        for (; head < plan.size && plan.at[head].tick < until; ++head) {
          const std::uint8_t host = plan.at[head].holds;
          const bool ack = atna_ != ((host & kIecAtn) != 0);
          const std::uint8_t now = host | drive_ | (ack ? kIecData : 0) | stuck_;
          if (now == low) continue;
          low = now;
          run_[run_size_++] = {plan.at[head].tick, now};
        }
        if (head != plan.head) {
          host_ = plan.at[head - 1].holds;
          made_ += head - plan.head;
          plan.head = head;
          low_ = low;
        }
        if (head == plan.size) return false;
      }
      const PlannedHolds c = plan.at[plan.head];
      if (c.tick >= end) return false;
      ++plan.head;
      ++made_;
      make_host_change(c, runs, react);
      if (!drive_plan_.empty()) [[unlikely]]
        return true;
    }
    return false;
  }
  void make_drive_change(const PlannedHolds& c) {
    drive_ = c.holds & static_cast<std::uint8_t>(~kIecAtn);
    if (drive_told_once_ && !holds_probe_) {
      const std::uint8_t now = host_ | drive_holds() | stuck_;
      if (now == low_) return;
      low_ = now;
      tell_others(c.tick);
      untold_ = c.tick;
      return;
    }
    tell_drive_untold();
    update(c.tick);
  }
  void make_host_change(const PlannedHolds& c, bool runs, Tick& react) {
    host_ = c.holds;
    if (c.tick < react) {
      const std::uint8_t now = host_ | drive_holds() | stuck_;
      if (now == low_) return;
      low_ = now;
      run_[run_size_++] = {c.tick, now};
      tell_others(c.tick);
      return;
    }
    tell_host_run();
    update(c.tick);
    if (runs) react = drive_reaction();
  }
  void tell_host_run() {
    if (run_size_ == 0) return;
    const std::size_t n = run_size_;
    run_size_ = 0;
    drive_reactions_->take_host_run(std::span<const LineChange>(run_.data(), n));
    drive_side_->on_lines(run_[n - 1].tick, run_[n - 1].low);
  }
  void tell_drive_untold() {
    if (untold_ == kNever) return;
    const Tick t = untold_;
    untold_ = kNever;
    if (drive_side_) {
      drive_side_->on_lines(t, low_);
    } else if (drive_listener_) {
      drive_listener_(t, low_);
    }
  }

  void bump_version(std::uint64_t changes = 1) {
    if (watcher_) [[unlikely]] {
      ChangeWatcher* w = watcher_;
      watcher_ = nullptr;
      w->before_change();
    }
    version_ += changes;
  }
  bool ack_holds_data() const { return atna_ != ((host_ & kIecAtn) != 0); }
  [[gnu::noinline]] void tell_holds(Tick t) { holds_probe_(t, host_, drive_holds()); }

  void update(Tick t) {
    if (holds_probe_) [[unlikely]]
      tell_holds(t);
    const std::uint8_t now = host_ | drive_holds() | stuck_;
    if (now == low_) return;
    low_ = now;
    tell(t);
  }
  void tell(Tick t) {
    if (drive_side_) {
      drive_side_->on_lines(t, low_);
    } else if (drive_listener_) [[unlikely]] {
      drive_listener_(t, low_);
    }
    tell_others(t);
  }
  void refresh_others() {
    probing_ = probe_side_ || static_cast<bool>(probe_listener_);
    others_ = (host_side_ ? host_listening_ : static_cast<bool>(host_listener_)) || probing_;
    merge_ = host_side_ && host_whole_ && !probing_ && !holds_probe_;
    told_host_ = host_side_ && host_listening_ ? host_side_ : nullptr;
    others_rest_ = (!host_side_ && static_cast<bool>(host_listener_)) || probing_;
  }
  [[gnu::noinline]] bool set_drive_outputs_in_turn(Tick t, std::uint8_t holds, bool atna) {
    const bool atn = (host_ & kIecAtn) != 0;
    const bool old_data = (drive_ & kIecData) || (atna_ != atn);
    const bool new_data = (holds & kIecData) || (atna != atn);
    const bool mid_data = (holds & kIecData) || (atna_ != atn);
    const bool atna_first = old_data == new_data && mid_data != old_data;
    if (holds_probe_) [[unlikely]]
      return set_drive_outputs_probed(t, holds, atna, atna_first);
    const std::uint8_t old = low_;
    bump_version();
    if (atna_first) {
      atna_ = atna;
    } else {
      drive_ = holds & ~kIecAtn;
    }
    tell_others_of(t, host_ | drive_holds() | stuck_);
    bump_version();
    drive_ = holds & ~kIecAtn;
    atna_ = atna;
    tell_others_of(t, host_ | drive_holds() | stuck_);
    return low_ != old;
  }
  [[gnu::noinline]] bool set_drive_outputs_probed(Tick t, std::uint8_t holds, bool atna,
                                                  bool atna_first) {
    if (atna_first) {
      set_drive_atna(t, atna);
      set_drive_holds(t, holds);
    } else {
      set_drive_holds(t, holds);
      set_drive_atna(t, atna);
    }
    return false;
  }
  // The levels `now` made at t, told to all but the drive's side.
  void tell_others_of(Tick t, std::uint8_t now) {
    if (now == low_) return;
    low_ = now;
    tell_others(t);
  }
  void tell_others(Tick t) {
    if (told_host_) told_host_->on_lines(t, low_);
    if (others_rest_) [[unlikely]]
      tell_rest(t);
  }
  // The host's listener (where it has no Side) and the probe.
  [[gnu::noinline]] void tell_rest(Tick t) {
    if (!host_side_ && host_listener_) host_listener_(t, low_);
    if (!probing_) return;
    if (probe_side_) {
      probe_side_->on_lines(t, low_);
    } else {
      probe_listener_(t, low_);
    }
  }

  std::uint8_t host_ = 0;
  std::uint8_t drive_ = 0;
  bool atna_ = false;
  std::uint8_t stuck_ = 0;
  std::uint8_t low_ = 0;
  bool planned_ = false;
  bool host_listening_ = true;
  bool others_ = false;        // tell_others has someone to tell
  Side* told_host_ = nullptr;  // the host's Side while it listens
  bool others_rest_ = false;   // a host's Listener or a probe to tell besides
  bool probing_ = false;       // a probe listens to the lines
  bool host_whole_ = false;    // the host's Side takes a tick of the drive's own changes whole
  bool merge_ = false;         // and no probe listens: the drive's two setters told as one
  bool drive_told_once_ = false;
  Tick untold_ = kNever;  // the last of the drive's own changes it has not been told of yet
  std::uint64_t version_ = 0;
  std::uint64_t made_ = 0;  // planned changes made
  ChangeWatcher* watcher_ = nullptr;
  Plan drive_plan_;
  Plan host_plan_;
  std::array<LineChange, kPlanCapacity> run_{};  // the host's changes the drive takes as a run
  std::size_t run_size_ = 0;
  DriveReactions* drive_reactions_ = nullptr;
  Side* host_side_ = nullptr;
  Side* drive_side_ = nullptr;
  Side* probe_side_ = nullptr;
  Listener host_listener_;
  Listener drive_listener_;
  Listener probe_listener_;
  HoldsListener holds_probe_;
};

}  // namespace emu
