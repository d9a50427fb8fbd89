#include "emu/disk/disk_mechanism.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>

namespace emu {
namespace {

std::uint64_t xorshift(std::uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// The read amplifier's own reversals come 1.6 to 4.4 cells apart (run_noise): the shortest gap
// and the span of gaps, in ticks, at each density.
constexpr std::array<Tick, 4> kNoiseGapMin = {kCellTicks[0] * 16 / 10, kCellTicks[1] * 16 / 10,
                                              kCellTicks[2] * 16 / 10, kCellTicks[3] * 16 / 10};
constexpr std::array<Tick, 4> kNoiseGapSpan = {kCellTicks[0] * 28 / 10, kCellTicks[1] * 28 / 10,
                                               kCellTicks[2] * 28 / 10, kCellTicks[3] * 28 / 10};

// The half-track an energised coil `phase` pulls the head to: one half-track towards a
// neighbouring coil, none for the head's own or the opposite one; the stops hold it.
int pulled_halftrack(int halftrack, int phase) {
  const int head_phase = (halftrack - Disk::kFirstHalftrack) & 3;
  const int step = (phase - head_phase) & 3;
  if (step == 1 && halftrack < Disk::kLastHalftrack) return halftrack + 1;
  if (step == 3 && halftrack > Disk::kFirstHalftrack) return halftrack - 1;
  return halftrack;
}

}  // namespace

DiskMechanism::DiskMechanism() { restart_electronics(); }

void DiskMechanism::insert(Disk disk) {
  settle();
  disk_ = std::move(disk);
  invalidate();
}

void DiskMechanism::eject() {
  settle();
  disk_.reset();
  invalidate();
}

const Disk* DiskMechanism::disk() const { return disk_ ? &*disk_ : nullptr; }
Disk* DiskMechanism::disk() {
  settle();        // the cells up to now are read before the disk can be changed
  forget_orbit();  // the tracks may change
  return disk_ ? &*disk_ : nullptr;
}

void DiskMechanism::settle() {
  if (!deferred_) return;
  deferred_ = false;
  if (next_byte_) {
    // The state at the next event is kept apart from here on: e_ moves on to now_.
    take_whole_byte(look_ahead_state_.emplace(e_), next_byte_bits_);
    next_byte_ = false;
  }
  run(e_, now_, nullptr, false);
}

const Track* DiskMechanism::current_track() const {
  if (!disk_) return nullptr;
  const Track& t = disk_->track(halftrack_);
  return t.empty() ? nullptr : &t;
}

void DiskMechanism::restart_electronics() {
  e_.scan_from = now_;
  e_.next_sample = now_ + cell_ticks();
  e_.pending_one = false;
  e_.zeros = 0;
  e_.next_noise = 0;
}

void DiskMechanism::set_motor(bool on) {
  settle();
  e_.write_cell = -1;
  if (on == motor_) return;
  if (on) {
    // The disk resumes at the angle where it stopped.
    spin_offset_ = (stopped_angle_ + revolution_ - now_ % revolution_) % revolution_;
    motor_ = true;
    // The stepper driver powers up with the motor: a coil next to the head's pulls it over.
    halftrack_ = pulled_halftrack(halftrack_, phase_);
    restart_electronics();
  } else {
    stopped_angle_ = angle_at(now_);
    motor_ = false;
  }
  invalidate();
}

void DiskMechanism::set_stepper_phase(int phase) {
  if (stepper_listener_) stepper_listener_(now_, phase);
  settle();
  e_.write_cell = -1;
  phase_ = phase & 3;
  // The stepper driver is powered with the spindle motor: phase changes with the motor off
  // leave the head where it is, until the motor comes on (set_motor).
  if (motor_) halftrack_ = pulled_halftrack(halftrack_, phase_);
  invalidate();
}

void DiskMechanism::set_halftrack(int halftrack) {
  if (halftrack < Disk::kFirstHalftrack || halftrack > Disk::kLastHalftrack) {
    throw std::out_of_range("half-track " + std::to_string(halftrack) + " outside 2..85");
  }
  settle();
  e_.write_cell = -1;
  halftrack_ = halftrack;
  phase_ = (halftrack - Disk::kFirstHalftrack) & 3;  // resting there: held by its own coil
  invalidate();
}

void DiskMechanism::turn_to(Tick angle) {
  settle();
  if (motor_) return;
  stopped_angle_ = angle % revolution_;
  invalidate();
}

void DiskMechanism::set_density(int density) {
  settle();
  e_.write_cell = -1;
  density_ = density & 3;
  invalidate();
}

void DiskMechanism::set_write_mode(bool write) {
  settle();
  if (write == write_mode_) return;
  write_mode_ = write;
  e_.write_cell = -1;
  // No SYNC detection while writing; back in read mode the separator starts over on the flux
  // that passes from now on (the bit counter keeps its count either way).
  e_.sync = false;
  e_.ones = 0;
  e_.pending_one = false;
  e_.zeros = 0;
  e_.scan_from = now_;
  invalidate();
}

void DiskMechanism::set_byte_ready_enabled(bool soe) {
  settle();
  soe_ = soe;
  invalidate();
}

void DiskMechanism::set_write_data(std::uint8_t byte) {
  // Loaded at the next byte boundary written, so only in write mode, which is never deferred.
  write_data_ = byte;
}

void DiskMechanism::set_index_pulse_ticks(Tick ticks) {
  settle();
  index_pulse_ticks_ = std::clamp<Tick>(ticks, 1, revolution_ - 1);
  invalidate();
}

void DiskMechanism::set_read_electronics_dead(bool dead) {
  settle();
  read_dead_ = dead;
  invalidate();
}

void DiskMechanism::set_rpm(double rpm) {
  if (!(rpm >= kMinRpm && rpm <= kMaxRpm)) {
    throw std::out_of_range("spindle speed " + std::to_string(rpm) + " rpm outside " +
                            std::to_string(kMinRpm) + " to " + std::to_string(kMaxRpm));
  }
  settle();
  const Tick angle = angle_at(now_);
  revolution_ = static_cast<Tick>(static_cast<double>(kTicksPerRevolution) * 300.0 / rpm + 0.5);
  stopped_angle_ = std::min(angle, revolution_ - 1);
  spin_offset_ = (stopped_angle_ + revolution_ - now_ % revolution_) % revolution_;
  invalidate();
}

std::uint64_t DiskMechanism::cell_step(const Track& t) const {
  // As Track::cell_step, for a revolution of this spindle's length.
  const std::uint64_t natural = std::uint64_t{kCellTicks[t.density & 3]} << 16;
  if (t.bit_count == 0 || std::uint64_t{t.bit_count} * kCellTicks[t.density & 3] <= revolution_) {
    return natural;
  }
  return (std::uint64_t{revolution_} << 16) / t.bit_count;
}

void DiskMechanism::set_index_sensor(IndexSensorOptions options) {
  settle();
  sensor_ = IndexSensor(options);
  invalidate();
}

void DiskMechanism::set_index_sensor_fitted(bool fitted) {
  IndexSensorOptions o = sensor_.options();
  o.fitted = fitted;
  set_index_sensor(o);
}

Tick DiskMechanism::next_index_edge() const {
  if (!disk_ || !motor_) return kNever;
  const Tick a = angle_at(now_);
  return a < index_pulse_ticks_ ? now_ + (index_pulse_ticks_ - a) : now_ + (revolution_ - a);
}

DiskMechanism::FluxCursor::FluxCursor(const Track& t, Tick from, Tick angle,
                                      std::uint64_t cell_step, Tick revolution_ticks)
    : track(&t), step(cell_step), n(t.bit_count), revolution(revolution_ticks) {
  // First cell that begins after the angle of `from`.
  std::uint64_t first = (((angle + 1) << 16) + step - 1) / step;
  rev_start = static_cast<std::int64_t>(from) - static_cast<std::int64_t>(angle);
  if (first >= n) {
    first = 0;
    rev_start += static_cast<std::int64_t>(revolution);
  }
  i = static_cast<std::uint32_t>(first);
  at = static_cast<Tick>(rev_start + static_cast<std::int64_t>((i * step) >> 16));
}

[[gnu::always_inline]] inline std::optional<Tick> DiskMechanism::FluxCursor::next(Tick to) {
  while (at <= to) {
    const Tick t = at;
    const bool one = track->bit(i);
    if (++i == n) {
      i = 0;
      rev_start += static_cast<std::int64_t>(revolution);
    }
    at = static_cast<Tick>(rev_start + static_cast<std::int64_t>((i * step) >> 16));
    if (one) return t;
  }
  return std::nullopt;
}

void DiskMechanism::relay_track_for_write(Track& track) const {
  // The head writes cells at the selected density, and a write that goes on past the index
  // angle goes on on the disk without a break. A track written is therefore a grid of the
  // selected density that fills the revolution: the whole bytes of cells that cover it, laid
  // a little closer than the cell time where the revolution is no whole number of bytes (so
  // no unrecorded stretch is left before the index). A track recorded otherwise is laid out
  // again on that grid; the old cells are carried over by angle, and are overwritten as the
  // write goes on. A track that had no flux gets a grid of empty cells.
  Track fresh;
  fresh.density = density_;
  const auto bytes = static_cast<std::uint32_t>(write_grid_cells() / 8);
  fresh.bit_count = bytes * 8;
  fresh.bytes.assign(bytes, 0);
  if (!track.empty()) {
    const std::uint64_t old_step = cell_step(track);
    const std::uint64_t new_step = cell_step(fresh);
    for (std::uint32_t j = 0; j < fresh.bit_count; ++j) {
      // The old cell under the middle of the new one.
      const std::uint64_t old = (j * new_step + new_step / 2) / old_step;
      if (old < track.bit_count && track.bit(static_cast<std::uint32_t>(old)))
        fresh.set_bit(j, true);
    }
  }
  track = std::move(fresh);
}

std::uint32_t DiskMechanism::write_grid_cells() const {
  const Tick byte = 8 * cell_ticks();
  return static_cast<std::uint32_t>((revolution_ + byte - 1) / byte * 8);
}

void DiskMechanism::write_cell(Track& target, Electronics& e, Tick sample_tick, bool bit) const {
  if (target.empty() || target.bit_count != write_grid_cells() || target.density != density_) {
    relay_track_for_write(target);
    e.write_cell = -1;
  }
  // The first cell of a write goes into the grid cell where it begins (it spans the half cell
  // before and after its decision tick); every further one into the next grid cell, round the
  // ring, so that the grid's cells being a little shorter than the cell time neither drops
  // nor doubles a cell.
  std::uint64_t g;
  if (e.write_cell < 0) {
    const Tick a = angle_at(sample_tick - cell_ticks() / 2);
    g = std::min<std::uint64_t>((a << 16) / cell_step(target), target.bit_count - 1);
  } else {
    g = (static_cast<std::uint64_t>(e.write_cell) + 1) % target.bit_count;
  }
  target.set_bit(static_cast<std::uint32_t>(g), bit);
  e.write_cell = static_cast<std::int64_t>(g);
}

// The separator's decision of the cell at e.next_sample (the flux up to it accounted for): the
// bit, the shift register, SYNC, the byte framed. True when an output changed: a byte ready,
// SYNC starting or ending. Writing, the cell's bit is the write shift register's and goes to
// `target`.
[[gnu::always_inline]] inline bool DiskMechanism::decide_cell(Electronics& e, Track* target,
                                                              bool byte_ready_out) const {
  const Tick s = e.next_sample;
  e.scan_from = s;
  e.next_sample = s + cell_ticks();

  bool bit;
  if (write_mode_) {
    bit = (e.write_shift & 0x80) != 0;
    if (target) write_cell(*target, e, s, bit);
  } else {
    // After a 1 and three 0 cells without a reversal the separator's counter wraps and the
    // next cell reads as 1.
    bit = e.pending_one || e.zeros == 3;
  }
  e.write_shift = static_cast<std::uint8_t>(e.write_shift << 1);
  e.pending_one = false;
  e.zeros = bit ? 0 : e.zeros + 1;

  e.shift = static_cast<std::uint16_t>(((e.shift << 1) | (bit ? 1 : 0)) & 0x3FF);
  const bool was_sync = e.sync;
  if (!write_mode_) {
    e.ones = bit ? e.ones + 1 : 0;
    e.sync = e.ones >= 10;
  }
  bool event = false;
  if (e.sync) {
    e.bit_count = 0;  // held while SYNC lasts: no byte is framed inside the mark
  } else if (++e.bit_count == 8) {
    e.bit_count = 0;
    e.data = static_cast<std::uint8_t>(e.shift);
    e.write_shift = write_mode_ ? write_data_ : e.data;
    if (byte_ready_out) {
      ++e.byte_readies;
      e.last_byte_ready = s;
      event = true;
    }
  }
  return event || e.sync != was_sync;
}

// Reading where nothing is recorded under the head: the amplifier's noise. The separator's
// state is kept in locals (the state passed in is a reference the compiler must assume the
// mechanism's members alias, so that every field would be reloaded after each store) and
// written back once; a cell the steps below do not cover is decided on the state itself.
Tick DiskMechanism::run_noise(Electronics& e, Tick limit, bool look_ahead,
                              bool byte_ready_out) const {
  const Tick c = cell_ticks();
  const Tick gap_min = kNoiseGapMin[density_], gap_span = kNoiseGapSpan[density_];
  Tick scan_from = e.scan_from, next_sample = e.next_sample, next_noise = e.next_noise;
  std::uint64_t noise = e.noise;
  bool pending_one = e.pending_one;
  auto zeros = static_cast<unsigned>(e.zeros), ones = static_cast<unsigned>(e.ones);
  auto bit_count = static_cast<unsigned>(e.bit_count);
  unsigned shift = e.shift, write_shift = e.write_shift;
  const auto store = [&] {
    e.scan_from = scan_from;
    e.next_sample = next_sample;
    e.next_noise = next_noise;
    e.noise = noise;
    e.pending_one = pending_one;
    e.zeros = static_cast<int>(zeros);
    e.ones = static_cast<int>(ones);
    e.bit_count = static_cast<int>(bit_count);
    e.shift = static_cast<std::uint16_t>(shift);
    e.write_shift = static_cast<std::uint8_t>(write_shift);
  };
  for (;;) {
    const Tick upto = std::min(next_sample, limit);
    if (upto > scan_from) {
      // No recorded flux: the read amplifier turns up its gain and produces reversals of its
      // own. They come 1.6 to 4.4 cells apart, so two never fall in adjacent cells (no SYNC)
      // and the separator never has to force a 1. It re-synchronises on each: the reversal's
      // cell is decided half a cell later, as a 1.
      if (next_noise <= scan_from) next_noise = scan_from + gap_min + xorshift(noise) % gap_span;
      if (next_noise <= upto) {
        scan_from = next_noise;
        next_sample = next_noise + c / 2;
        pending_one = true;
        continue;
      }
    }
    if (next_sample > limit) {
      scan_from = std::max(scan_from, limit);
      store();
      return kNever;
    }
    // The cells up to the next reversal or `limit`, at once: from a reversal's cell a 1, then
    // 0s, at most four cells; or 0s that leave the separator short of its forced 1. They start
    // no SYNC mark (no SYNC is on) and hold at most one byte boundary, where a look ahead
    // stops. (next_noise lies after next_sample here: the reversal up to it was taken above.)
    const Tick s0 = next_sample;
    auto k = static_cast<unsigned>((std::min(next_noise - 1, limit) - s0) / c) + 1;
    if (!e.sync && (pending_one ? k <= 4 && ones < 9 : zeros + k <= 3)) {
      const bool boundary = bit_count + k >= 8;
      const unsigned j = 7 - bit_count;  // the boundary's cell, when there is one
      const bool stop = boundary && look_ahead && byte_ready_out;
      if (stop) k = j + 1;
      const unsigned bits = pending_one ? 1u << (k - 1) : 0;
      if (boundary) {
        const auto data = static_cast<std::uint8_t>((shift << (j + 1)) | (bits >> (k - 1 - j)));
        e.data = data;
        write_shift = (unsigned{data} << (k - 1 - j)) & 0xFF;
        bit_count = bit_count + k - 8;
        if (byte_ready_out) {
          ++e.byte_readies;
          e.last_byte_ready = s0 + j * c;
        }
      } else {
        write_shift = (write_shift << k) & 0xFF;
        bit_count += k;
      }
      shift = ((shift << k) | bits) & 0x3FF;
      ones = pending_one && k == 1 ? ones + 1 : 0;
      zeros = pending_one ? k - 1 : zeros + k;
      pending_one = false;
      scan_from = s0 + (k - 1) * c;
      next_sample = scan_from + c;
      if (stop) {
        store();
        return scan_from;
      }
      continue;
    }
    store();
    const bool event = decide_cell(e, nullptr, byte_ready_out);
    if (event && look_ahead) return s0;
    scan_from = e.scan_from;
    next_sample = e.next_sample;
    pending_one = e.pending_one;
    zeros = static_cast<unsigned>(e.zeros);
    ones = static_cast<unsigned>(e.ones);
    bit_count = static_cast<unsigned>(e.bit_count);
    shift = e.shift;
    write_shift = e.write_shift;
  }
}

Tick DiskMechanism::run(Electronics& e, Tick limit, Track* target, bool look_ahead) const {
  const Tick c = cell_ticks();
  const Track* track = current_track();
  if (track && !write_mode_ && !e.cursor.track) {
    e.cursor =
        FluxCursor(*track, e.scan_from, angle_at(e.scan_from), cell_step(*track), revolution_);
  }
  // Reading a track at the cell time it was written at, with the separator in step with its
  // cells (each decision half a cell after a cell's start), the bits read are the track's
  // bits, plus a 1 forced after three 0s. Such cells go several at once: up to the next byte
  // boundary, through a SYNC mark 8 cells at a time, and up to the cell where a SYNC starts or
  // ends, as long as they lie inside the ring and force no 1; the rest, one cell at a time
  // below.
  const bool whole_bytes = track && !write_mode_ && cell_step(*track) == (std::uint64_t{c} << 16);
  const bool byte_ready_out = soe_ && !read_dead_;
  if (!track && !write_mode_) return run_noise(e, limit, look_ahead, byte_ready_out);
  for (;;) {
    // The commonest step while reading (the general step below does the same, for any number
    // of cells).
    unsigned byte_bits;
    if (whole_bytes && whole_byte_step(e, *track, limit, byte_bits)) {
      const Tick s = take_whole_byte(e, byte_bits);
      if (look_ahead && byte_ready_out) return s;
      continue;
    }
    if (whole_bytes && !e.pending_one && e.next_sample <= limit &&
        e.next_sample == e.cursor.at + c / 2) {
      const std::uint32_t i = e.cursor.i;
      // Cells up to the byte boundary (8 inside a SYNC mark), the ring's end and `limit`.
      auto k = static_cast<unsigned>(e.sync ? 8 : 8 - e.bit_count);
      k = std::min(k, e.cursor.n - i);
      if (e.next_sample + (k - 1) * c > limit)
        k = static_cast<unsigned>((limit - e.next_sample) / c) + 1;
      const std::size_t at = i >> 3;
      const unsigned offset = i & 7;
      unsigned window = static_cast<unsigned>(track->bytes[at]) << 8;
      if (offset + k > 8) window |= track->bytes[at + 1];
      unsigned bits = (window >> (16 - offset - k)) & ((1u << k) - 1);
      // 0 cells as 1s, with the 0s carried in above them (at most three): a 0 cell after
      // three 0s would read as a forced 1.
      const unsigned zeros = (~bits & ((1u << k) - 1)) | (((1u << e.zeros) - 1) << k);
      if ((zeros & (zeros >> 1) & (zeros >> 2) & (zeros >> 3)) == 0) {
        const auto lead = static_cast<unsigned>(std::countl_one(bits << (32 - k)));  // 1s first
        bool event = false;
        bool sync = e.sync;
        int bit_count = e.bit_count;
        if (e.sync) {
          if (lead < k) {
            // The first 0 ends the mark and is the first bit of a byte.
            bits >>= k - (lead + 1);
            k = lead + 1;
            sync = false;
            bit_count = 1;
            event = true;
          }
        } else if (e.ones + static_cast<int>(lead) >= 10) {
          // The tenth 1 in a row starts a mark; the byte being framed is dropped.
          const auto j = static_cast<unsigned>(10 - e.ones);
          bits >>= k - j;
          k = j;
          sync = true;
          bit_count = 0;
          event = true;
        } else {
          bit_count += static_cast<int>(k);
        }
        const unsigned all = (1u << k) - 1;
        const Tick s = e.next_sample + (k - 1) * c;  // the last of these decisions
        e.shift = static_cast<std::uint16_t>(((unsigned{e.shift} << k) | bits) & 0x3FF);
        e.ones = bits == all ? e.ones + static_cast<int>(k) : std::countr_one(bits);
        e.zeros = bits == 0 ? e.zeros + static_cast<int>(k) : std::countr_zero(bits);
        e.write_shift = static_cast<std::uint8_t>(unsigned{e.write_shift} << k);
        e.sync = sync;
        if (bit_count == 8) {
          bit_count = 0;
          e.data = static_cast<std::uint8_t>(e.shift);
          e.write_shift = e.data;
          if (byte_ready_out) {
            ++e.byte_readies;
            e.last_byte_ready = s;
            event = true;
          }
        }
        e.bit_count = bit_count;
        e.cursor.i = i + k;
        if (e.cursor.i == e.cursor.n) {
          e.cursor.i = 0;
          e.cursor.rev_start += static_cast<std::int64_t>(revolution_);
        }
        e.cursor.at = static_cast<Tick>(
            e.cursor.rev_start + static_cast<std::int64_t>((e.cursor.i * e.cursor.step) >> 16));
        e.scan_from = s;
        e.next_sample = s + c;
        if (look_ahead && event) return s;
        continue;
      }
    }
    const Tick upto = std::min(e.next_sample, limit);
    if (!write_mode_ && upto > e.scan_from) {
      // The data separator re-synchronises on every reversal: the cell of the reversal is
      // decided half a cell later, as a 1.
      const auto f = e.cursor.next(upto);  // a track is under the head: run_noise otherwise
      if (f) {
        e.scan_from = *f;
        e.next_sample = *f + c / 2;
        e.pending_one = true;
        continue;
      }
    }
    if (e.next_sample > limit) {
      e.scan_from = std::max(e.scan_from, limit);
      return kNever;
    }
    const Tick s = e.next_sample;
    const bool event = decide_cell(e, target, byte_ready_out);
    if (look_ahead && event) return s;
  }
}

// With a signal listener: from event to event, the listener told at each. Out of line, so
// that advance_to itself stays as it is without one.
[[gnu::noinline]] void DiskMechanism::advance_telling(Tick t) {
  telling_ = true;
  for (Tick e = next_event_tick(); e <= t && e > now_; e = next_event_tick()) {
    advance_to(e);
    signal_listener_(now_);
  }
  advance_to(t);
  telling_ = false;
  signal_listener_(now_);
}

[[gnu::noinline]] void DiskMechanism::tell_signals() { signal_listener_(now_); }

void DiskMechanism::advance_slowly(Tick t) {
  if (t <= now_) return;
  if (signal_listener_ && !telling_) [[unlikely]]
    return advance_telling(t);
  if (next_byte_ && next_event_cache_) {
    if (t < *next_event_cache_) {
      now_ = t;
      deferred_ = true;
      return;
    }
    if (t == *next_event_cache_) {
      take_kept_byte(t);
      return;
    }
  }
  if (look_ahead_state_ && next_event_cache_) {
    if (t < *next_event_cache_ && soe_ && !read_dead_) {
      // Reading with byte-ready on, the outputs change only at events, and the state at the
      // next one is known: up to it, only the clock moves. The cells in between are run
      // only if something is changed before it comes (settle()).
      now_ = t;
      deferred_ = true;
      return;
    }
    if (t == *next_event_cache_) {
      e_ = *look_ahead_state_;
      deferred_ = false;
      now_ = t;
      next_event_cache_.reset();
      look_ahead_state_.reset();
      return;
    }
  }
  settle();
  const bool split = !orbit_.empty() && orbit_applies();
  if (split) {
    // Start from the state at the beginning of the recorded stretch that holds t, where that
    // lies after now_.
    Tick shift = 0;
    const OrbitSpan* span = span_at(t, shift);
    if (span && (shift == 0 || span->from >= orbit_from_) && span->from + shift > now_)
      e_ = shifted(span->start, static_cast<std::int64_t>(shift));
  }
  if (spinning()) {  // an empty drive's electronics see nothing
    Track* target = nullptr;
    if (write_mode_ && disk_ && !disk_->write_protected()) target = &disk_->track(halftrack_);
    run(e_, t, target, false);
  }
  now_ = t;
  if (split) split_span_at_now();
  if (next_event_cache_ && *next_event_cache_ <= t) next_event_cache_.reset();
  // Reading, the state at the next event stays what it was: the cells run up to t are the
  // ones the look ahead ran.
  if (!next_event_cache_ || write_mode_) look_ahead_state_.reset();
  next_byte_ = false;
}

void DiskMechanism::record_span(Tick from, Tick to, const Electronics& start,
                                const Electronics& end, bool split) const {
  static constexpr std::size_t kMaxSpans = 4096;
  if (orbit_from_ == kNever && !split) {
    for (const OrbitSpan& s : orbit_) {
      if (s.to + revolution_ == to &&
          shifted(s.end, static_cast<std::int64_t>(revolution_)) == end) {
        orbit_from_ = s.to;
        break;
      }
    }
    // Until the trajectory repeats, only the last revolution's stretches can show it does.
    if (orbit_from_ == kNever)
      std::erase_if(orbit_, [&](const OrbitSpan& s) { return s.to + revolution_ < to; });
  }
  if (orbit_.size() < kMaxSpans) orbit_.push_back({from, to, start, end, split});
}

void DiskMechanism::split_span_at_now() {
  Tick shift = 0;
  const OrbitSpan* found = span_at(now_, shift);
  if (!found || orbit_.size() >= 4096) return;
  const Tick then = now_ - shift;
  if (then == found->from || (shift != 0 && then < orbit_from_)) return;
  OrbitSpan& first = orbit_[static_cast<std::size_t>(found - orbit_.data())];
  OrbitSpan second{then, first.to, shifted(e_, -static_cast<std::int64_t>(shift)), first.end,
                   first.split};
  first.to = then;
  first.split = true;
  first.end = second.start;
  orbit_.push_back(std::move(second));
}

const DiskMechanism::OrbitSpan* DiskMechanism::span_at(Tick t, Tick& shift) const {
  const auto holds = [&](const OrbitSpan& s) {
    if (t < s.from) return false;
    const Tick back = (t - s.from) / revolution_ * revolution_;
    const Tick then = t - back;
    if (then >= s.to) return false;
    // On the present trajectory, or on one that repeats from before then.
    if (back != 0 && (orbit_from_ == kNever || then < orbit_from_)) return false;
    shift = back;
    return true;
  };
  // Asked mostly for the stretch after the one found last, which was recorded after it.
  for (std::size_t i = orbit_hint_; i < orbit_.size() && i < orbit_hint_ + 2; ++i) {
    if (holds(orbit_[i])) {
      orbit_hint_ = i;
      return &orbit_[i];
    }
  }
  for (std::size_t i = 0; i < orbit_.size(); ++i) {
    if (holds(orbit_[i])) {
      orbit_hint_ = i;
      return &orbit_[i];
    }
  }
  return nullptr;
}

Tick DiskMechanism::next_event_tick_slowly() const {
  if (!spinning()) return kNever;
  if (next_event_cache_) return *next_event_cache_;
  // The next index or sensor edge is a tick of its own: kept until it has passed or a setting
  // changes.
  if (now_ >= horizon_) {
    const Tick sensor = sensor_.ticks_to_change(disk_.has_value(), angle_at(now_), revolution_);
    horizon_ = std::min(next_index_edge(), sensor == kNever ? kNever : now_ + sensor);
  }
  const Tick horizon = horizon_;
  // Without byte-ready only SYNC changes remain, and they need recorded flux under the head.
  const bool may_change = (soe_ && !read_dead_) || (!write_mode_ && current_track());
  Tick result = horizon;
  if (may_change) {
    // Reading with byte ready on, a whole byte from a byte boundary is the next event: kept as
    // its cells, taken when the disk is advanced to it.
    const Track* track = soe_ && !read_dead_ && !write_mode_ ? current_track() : nullptr;
    if (track && e_.cursor.track && cell_step(*track) == (std::uint64_t{cell_ticks()} << 16) &&
        whole_byte_step(e_, *track, horizon, next_byte_bits_)) {
      next_byte_ = true;
      next_byte_track_ = track;
      const Tick s = e_.next_sample + 7 * cell_ticks();
      next_event_cache_ = s;
      return s;
    }
    const bool orbit = orbit_applies();
    Tick shift = 0;
    const OrbitSpan* span = orbit ? span_at(now_, shift) : nullptr;
    while (span && span->split) span = span_at(span->to + shift, shift);
    if (span && span->to + shift <= horizon) {
      // Read before: the same stretch on the present trajectory, or whole revolutions back.
      look_ahead_state_ = shifted(span->end, static_cast<std::int64_t>(shift));
      next_event_cache_ = span->to + shift;
      return span->to + shift;
    }
    Electronics& look = look_ahead_state_.emplace(e_);
    Tick found;
    if (orbit) {
      // Recorded in stretches of at most kSpanTicks, so that an advance into the stretch
      // runs only the cells from the start of its part.
      Tick from = now_;
      Electronics start = e_;
      for (;;) {
        const Tick stop = std::min(horizon, from + kSpanTicks);
        found = run(look, stop, nullptr, true);
        if (found <= stop || stop == horizon) break;
        record_span(from, stop, start, look, true);
        from = stop;
        start = look;
      }
      record_span(from, std::min(found, horizon), start, look, false);
    } else {
      found = run(look, horizon, nullptr, true);
    }
    result = std::min(found, horizon);
    // Reading, the state at the event (or at the index edge) is what advancing there will
    // give: keep it.
    if (write_mode_) look_ahead_state_.reset();
  }
  next_event_cache_ = result;
  return result;
}

}  // namespace emu
