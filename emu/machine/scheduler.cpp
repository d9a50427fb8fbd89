#include "emu/machine/scheduler.h"

#include <algorithm>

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
    // The first source in order whose event it is (kEventSourceCount: a peer's).
    static_assert(kEventSourceCount == 5);
    const std::size_t s = ev_[0] == e   ? 0
                          : ev_[1] == e ? 1
                          : ev_[2] == e ? 2
                          : ev_[3] == e ? 3
                          : ev_[4] == e ? 4
                                        : kEventSourceCount;
    if (observer_) observer_->on_event(e, static_cast<int>(s));
    if (s < kEventSourceCount) {
      const auto source = static_cast<EventSource>(s);
      mark_stale(source);
      sink_->carry_out(source, e);
      refresh(source);
      if (ev_[s] <= e) {
        ev_[s] = e + 1;  // a source may not report the same instant twice
        next_changed_ = true;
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

// A source that is not stale has not changed since it was last asked: its answer would be
// the one kept.
void Scheduler::refresh_stale() {
  if (stale_ == 0) return;
  auto refresh_if_stale = [this](EventSource s) {
    if (stale_ & (1u << static_cast<unsigned>(s))) refresh(s);
  };
  refresh_if_stale(EventSource::kVia1);
  refresh_if_stale(EventSource::kVia2);
  refresh_if_stale(EventSource::kCia);
  refresh_if_stale(EventSource::kFdc);
  refresh_if_stale(EventSource::kDisk);
}

void Scheduler::refresh_all() {
  mark_all_stale();
  refresh_stale();
  refresh_peers();
  lines_changed_ = false;
  recompute_next();
}

}  // namespace emu
