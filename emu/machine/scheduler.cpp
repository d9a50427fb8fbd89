#include "emu/machine/scheduler.h"

#include <algorithm>

#include "emu/chips/cia6526.h"
#include "emu/chips/via6522.h"
#include "emu/chips/wd1770.h"
#include "emu/machine/disk_port.h"
#include "emu/machine/machine_observer.h"

namespace emu {

void Scheduler::add_peer(BusPeer* peer) {
  peers_.push_back(peer);
  peer_ev_.push_back(kNever);
  refresh_all();
}

void Scheduler::remove_peer(BusPeer* peer) {
  const auto it = std::find(peers_.begin(), peers_.end(), peer);
  if (it == peers_.end()) return;
  peer_ev_.erase(peer_ev_.begin() + (it - peers_.begin()));
  peers_.erase(it);
  refresh_all();
}

void Scheduler::process(Tick limit) {
  if (in_events_) return;
  in_events_ = true;
  while (next_event_ <= limit) {
    const Tick e = next_event_;
    event_tick_ = e;
    ++activity_;
    std::size_t s = 0;
    while (s < kEventSourceCount && ev_[s] != e) ++s;
    if (observer_) observer_->on_event(e, static_cast<int>(s));
    if (s < kEventSourceCount) {
      const auto source = static_cast<EventSource>(s);
      mark_stale(source);
      sink_->carry_out(source, e);
      refresh(source);
      if (ev_[s] <= e) {
        ev_[s] = e + 1;       // a source may not report the same instant twice
        mark_stale(source);  // until it is asked again
      }
    } else {
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        if (peer_ev_[i] != e) continue;
        peers_[i]->run_to(e);
        lines_changed_ = true;  // the peer may have rescheduled itself
        break;
      }
    }
    finish();
  }
  in_events_ = false;
}

Tick Scheduler::next_of(EventSource source) const {
  const CpuClock& clock = *sources_.clock;
  switch (source) {
    case EventSource::kVia1: return clock.tick_of(sources_.via1->next_event_cycle());
    case EventSource::kVia2: return clock.tick_of(sources_.via2->next_event_cycle());
    case EventSource::kCia:
      return sources_.cia ? clock.tick_of(sources_.cia->next_event_cycle()) : kNever;
    case EventSource::kFdc: return sources_.fdc ? sources_.fdc->next_event_tick() : kNever;
    case EventSource::kDisk: return std::min(sources_.disk->next_event_tick(), disk_edge_);
  }
  return kNever;
}

void Scheduler::refresh(EventSource source) {
  const auto s = static_cast<unsigned>(source);
  stale_ &= static_cast<std::uint8_t>(~(1u << s));
  ev_[s] = next_of(source);
}

// A source that is not stale has not changed since it was last asked: its answer would be
// the one kept.
void Scheduler::refresh_stale() {
  for (std::size_t s = 0; stale_ != 0 && s < kEventSourceCount; ++s) {
    if (stale_ & (1u << s)) refresh(static_cast<EventSource>(s));
  }
}

void Scheduler::refresh_peers() {
  peer_next_ = kNever;
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    peer_ev_[i] = peers_[i]->next_event_tick();
    peer_next_ = std::min(peer_next_, peer_ev_[i]);
  }
}

void Scheduler::refresh_all() {
  mark_all_stale();
  refresh_stale();
  refresh_peers();
  lines_changed_ = false;
  recompute_next();
}

}  // namespace emu
