// The drive's events in tick order: the next event of each of its own sources (VIA1, VIA2,
// the CIA, the WD1770, the disk) and of each bus peer, which of them may have changed
// (stale), and the carrying out of every event that has fallen due.
//
// A source's next event is kept until something may have changed it. Whatever changes a
// source's state marks it stale; a stale source is asked again when it is refreshed: the
// source a chip access went to at the end of that access, every stale source after a change
// of the bus lines or the parallel cable (the peers hear of every change and are asked again
// then too), all of them at the start of a run and after a speed change. Every chip access
// goes through access(), which does the catching up, the marking and the refreshing around
// it in the one order that keeps the kept events true.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "emu/bus_peer.h"
#include "emu/chips/cia6526.h"
#include "emu/chips/via6522.h"
#include "emu/chips/wd1770.h"
#include "emu/clock.h"
#include "emu/cpu_clock.h"
#include "emu/disk/disk_mechanism.h"
#include "emu/disk/disk_port.h"

namespace emu {

class MachineObserver;

enum class EventSource : std::uint8_t { kVia1, kVia2, kCia, kFdc, kDisk };
inline constexpr std::size_t kEventSourceCount = 5;

// Carries out a source's event: the source caught up to the event's tick, and what its
// outputs reach then.
class EventSink {
 public:
  virtual void carry_out(EventSource source, Tick tick) = 0;

 protected:
  ~EventSink() = default;
};

// What the scheduler asks for the sources' next events. The CIA and the WD1770 are null on a
// board without them.
struct EventSources {
  const Via6522* via1 = nullptr;
  const Via6522* via2 = nullptr;
  const Cia6526* cia = nullptr;
  const Wd1770* fdc = nullptr;
  const DiskPort* disk = nullptr;
  const CpuClock* clock = nullptr;
  // The disk when it is the drive's own mechanism (asked without the seam's virtual call).
  const DiskMechanism* mechanism = nullptr;
};

class Scheduler {
 public:
  void bind(EventSources sources, EventSink* sink) {
    sources_ = sources;
    sink_ = sink;
  }
  void set_observer(MachineObserver* observer) { observer_ = observer; }

  // Tick of the earliest event kept, of a source or a peer.
  Tick next_event() const { return next_event_; }
  // A run of instructions goes on while the clock is before this tick: the next event or the
  // run's end (begin_run), whichever comes first; 0 once the run is to end at the next
  // instruction boundary (end_run), until the next run begins. One compare at every boundary.
  Tick run_bound() const { return run_bound_; }
  void begin_run(Tick end) {
    run_end_ = end;
    run_bound_ = std::min(next_event_, end);
  }
  void end_run() { run_end_ = run_bound_ = 0; }
  // The tick an access is made at: the event being carried out, else `now`.
  Tick access_tick(Tick now) const { return in_events_ ? event_tick_ : now; }
  // Accesses to I/O and events carried out so far: two equal counts mean nothing happened.
  std::uint64_t activity() const { return activity_; }
  void count_access() { ++activity_; }
  void count_accesses(std::uint64_t n) { activity_ += n; }

  // Peers are run in tick order with the sources' events.
  void add_peer(BusPeer* peer);
  void remove_peer(BusPeer* peer);

  // The state of `source` may have changed: its next event is asked again at its next refresh.
  void mark_stale(EventSource source) {
    stale_ |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(source));
  }
  void mark_all_stale() { stale_ = kAllSources; }
  bool stale(EventSource source) const {
    return (stale_ & (1u << static_cast<unsigned>(source))) != 0;
  }
  // Whether the next event kept for `source` is still its answer and lies after t: bringing
  // the source up to t then changes nothing the scheduler keeps.
  bool kept_after(EventSource source, Tick t) const {
    const unsigned bit = 1u << static_cast<unsigned>(source);
    return (stale_ & bit) == 0 && ev_[static_cast<unsigned>(source)] > t;
  }
  // The bus lines or the cable changed: the peers and every stale source are asked again at
  // the end of the present access or event.
  void mark_lines_changed() { lines_changed_ = true; }

  // A byte-ready edge the disk passed while it was sampled ahead of the clock: delivered at its
  // own tick as the disk's next event. take_disk_edge() returns it once it has fallen due.
  void hold_disk_edge(Tick edge) { disk_edge_ = edge; }
  bool disk_edge_held() const { return disk_edge_ != kNever; }
  Tick take_disk_edge(Tick now) {
    if (disk_edge_ > now) return kNever;
    const Tick edge = disk_edge_;
    disk_edge_ = kNever;
    return edge;
  }

  // Carries out every event due at or before t, unless events are being carried out already.
  void catch_up(Tick t) {
    if (next_event_ <= t && !in_events_) process(t);
  }
  void process(Tick limit);

  // Whether the next event is the disk's and the first to be carried out at its tick (no
  // other source has one there; a peer's comes after it), with no observer to tell of it:
  // the board may then carry it out without process() (took_disk_event).
  [[gnu::always_inline]] bool disk_event_first() const {
    static_assert(kEventSourceCount == 5);
    const Tick e = next_event_;
    return ev_[4] == e && chips_next_ > e && observer_ == nullptr;
  }
  // The disk's event at e has been carried out so (disk_event_first), its next event found
  // (`next`, the disk's own answer: no edge is held): what process() does around it.
  [[gnu::always_inline]] void took_disk_event(Tick e, Tick next) {
    constexpr auto kDisk = static_cast<unsigned>(EventSource::kDisk);
    ++activity_;
    stale_ &= static_cast<std::uint8_t>(~(1u << kDisk));
    ev_[kDisk] = next;
    if (next <= e) {
      ev_[kDisk] = e + 1;  // a source may not report the same instant twice
      mark_stale(EventSource::kDisk);
    }
    if (lines_changed_ || next_changed_) [[unlikely]] {
      next_changed_ = true;
      finish();
      return;
    }
    // Only the disk's answer moved, from the earliest: the chips' earliest stands.
    next_event_ = std::min(std::min(chips_next_, peer_next_), ev_[kDisk]);
    run_bound_ = std::min(next_event_, run_end_);
  }

  // As took_disk_event, for a next event known to lie after the one carried out; false when
  // the next event is to be found again (refind_next_after_disk_event is then left to do).
  [[gnu::always_inline]] bool took_disk_event_before(Tick next) {
    constexpr auto kDisk = static_cast<unsigned>(EventSource::kDisk);
    ++activity_;
    stale_ &= static_cast<std::uint8_t>(~(1u << kDisk));
    ev_[kDisk] = next;
    if (lines_changed_ || next_changed_) [[unlikely]]
      return false;
    // The earliest of three values (not of the members they are kept in, which would be
    // loaded again).
    const Tick others = std::min(Tick{chips_next_}, Tick{peer_next_});
    const Tick first = std::min(others, next);
    next_event_ = first;
    run_bound_ = std::min(first, Tick{run_end_});
    return true;
  }
  void refind_next_after_disk_event() {
    next_changed_ = true;
    finish();
  }

  // Whether an access to the chip of `source` at t that keeps its next event
  // (access()'s `keeps()`) and marks nothing stale on the way is the access alone: no event
  // due to be carried out before it, the source not stale, nothing left for finish() to do.
  [[gnu::always_inline]] bool access_is_quiet(EventSource source, Tick t) const {
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(source));
    return next_event_ > t && (stale_ & bit) == 0 && !lines_changed_ && !next_changed_;
  }

  // What an access gave: the value read, and whether the chip's source was marked stale on the
  // way (by the access or by the wiring around it), and so asked again.
  struct Answer {
    std::uint8_t value;
    bool asked;
  };
  // One access to the chip of `source` at tick t: the events before it carried out, the
  // source marked stale unless `keeps()` says (asked then, of the chip as the events left it)
  // that the access leaves its next event as it is, `access` made (it brings the chip to the
  // access's cycle and makes the access with the board's wiring around it), the source asked
  // again if it is stale (the board's wiring may have marked it), the next event found.
  template <class Keeps, class Access>
  [[gnu::always_inline]] Answer access(EventSource source, Tick t, Keeps&& keeps, Access&& access) {
    catch_up(t);
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(source));
    if (!keeps()) stale_ |= bit;
    const std::uint8_t value = access();
    const bool asked = (stale_ & bit) != 0;
    if (asked) refresh(source);
    finish();
    return {value, asked};
  }

  [[gnu::always_inline]] void refresh(EventSource source) {
    const auto s = static_cast<unsigned>(source);
    stale_ &= static_cast<std::uint8_t>(~(1u << s));
    const Tick next = next_of(source);
    if (next != ev_[s]) {
      ev_[s] = next;
      next_changed_ = true;
    }
  }
  void refresh_all();
  // After an access or event: when the lines changed, every stale source and the peers are
  // asked again; the next event is found again when one of them has a new answer.
  [[gnu::always_inline]] void finish() {
    if (lines_changed_) {
      if (stale_ != 0) refresh_stale();
      refresh_peers();
      lines_changed_ = false;
    }
    if (next_changed_) recompute_next();
  }

 private:
  static constexpr std::uint8_t kAllSources = (1u << kEventSourceCount) - 1;

  [[gnu::always_inline]] Tick next_of(EventSource source) const {
    const CpuClock& clock = *sources_.clock;
    switch (source) {
      case EventSource::kVia1: return clock.tick_of(sources_.via1->next_event_cycle());
      case EventSource::kVia2: return clock.tick_of(sources_.via2->next_event_cycle());
      case EventSource::kCia:
        return sources_.cia ? clock.tick_of(sources_.cia->next_event_cycle()) : kNever;
      case EventSource::kFdc: return sources_.fdc ? sources_.fdc->next_event_tick() : kNever;
      case EventSource::kDisk: {
        const Tick next = sources_.mechanism ? sources_.mechanism->next_event_tick()
                                             : sources_.disk->next_event_tick();
        return std::min(next, disk_edge_);
      }
    }
    return kNever;
  }
  void refresh_stale();
  // The peers' answers one by one are kept for process(), which finds the peer whose event it
  // is. When their earliest answer moved, the next event follows it: at once when it comes
  // before the next event kept or the earliest was not the peers' (the rest stand as they
  // are), found again when it was the peers' and moves later.
  [[gnu::always_inline]] void refresh_peers() {
    Tick next;
    if (peers_.size() == 1) [[likely]] {  // the adapter alone
      next = peer_ev_[0] = peers_[0]->next_event_tick();
    } else {
      next = kNever;
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        peer_ev_[i] = peers_[i]->next_event_tick();
        next = std::min(next, peer_ev_[i]);
      }
    }
    if (next == peer_next_) return;
    const Tick old = peer_next_;
    peer_next_ = next;
    if (next_changed_) return;  // found again anyway
    if (next <= next_event_) {
      next_event_ = next;
      run_bound_ = std::min(next, run_end_);
    } else if (old <= next_event_) {
      next_changed_ = true;
    }
  }
  void recompute_next() {
    static_assert(kEventSourceCount == 5);
    const Tick a = std::min(ev_[0], ev_[1]);
    const Tick b = std::min(ev_[2], ev_[3]);
    chips_next_ = std::min(a, b);
    next_event_ = std::min(chips_next_, std::min(ev_[4], peer_next_));
    run_bound_ = std::min(next_event_, run_end_);
    next_changed_ = false;
  }

  EventSources sources_;
  EventSink* sink_ = nullptr;
  MachineObserver* observer_ = nullptr;

  std::array<Tick, kEventSourceCount> ev_ = {kNever, kNever, kNever, kNever, kNever};
  std::uint8_t stale_ = kAllSources;  // sources whose ev_ may no longer be their next event
  std::vector<BusPeer*> peers_;
  std::vector<Tick> peer_ev_;
  Tick peer_next_ = kNever;
  Tick next_event_ = kNever;
  Tick chips_next_ = kNever;  // the earliest of the sources but the disk, as next_event_ was found
  Tick run_end_ = 0;
  Tick run_bound_ = 0;
  bool in_events_ = false;
  Tick event_tick_ = 0;
  bool lines_changed_ = false;
  bool next_changed_ = false;  // an answer in ev_ or peer_ev_ changed since next_event_ was found
  Tick disk_edge_ = kNever;
  std::uint64_t activity_ = 0;
};

}  // namespace emu
