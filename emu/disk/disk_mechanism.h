// The drive's disk mechanics and its read/write electronics: spindle, head stepper, the data
// separator, shift registers, SYNC detector, byte counter, byte-ready, write driver and the
// index sensor. All in rig ticks; the state is brought up to date lazily, only when advanced
// (never per tick), a byte or a run of cells at once where the cells allow it.
//
// Without a disk the mechanism is the empty drive: the stepper still moves the head, but no
// flux, no SYNC, no byte-ready, no index (the read amplifier's noise is modelled only over a
// disk's unrecorded stretches).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "emu/clock.h"
#include "emu/disk/disk.h"
#include "emu/disk/disk_port.h"
#include "emu/disk/index_sensor.h"

namespace emu {

class DiskMechanism final : public DiskPort {
 public:
  // Index pulse length: a 2.5 mm hole passing the sensor at about 1.2 m/s.
  static constexpr Tick kDefaultIndexPulseTicks = 2 * kTicksPerMillisecond;
  // The spindle is taken to reach its speed (300 rpm unless set) at once when the motor is
  // switched on.
  static constexpr Tick kSpinUpTicks = 0;

  DiskMechanism();

  void insert(Disk disk);
  void eject();
  const Disk* disk() const;
  Disk* disk();

  // Inputs from the drive's VIA2, applied at the tick last advanced to (the machine calls
  // advance_to(t) first).
  void set_motor(bool on) override;
  void set_stepper_phase(int phase /*0..3*/) override;
  void set_density(int density /*0..3*/) override;
  void set_write_mode(bool write) override;        // VIA2 CB2 low
  void set_byte_ready_enabled(bool soe) override;  // VIA2 CA2 high
  void set_write_data(
      std::uint8_t byte) override;  // VIA2 port A output, loaded at the next byte boundary
  void advance_to(Tick t) override {
    // Reading with byte-ready on, the outputs change only at events, and the state at the next
    // one is known: up to it, only the clock moves. The cells in between are run only if
    // something is changed before it comes (settle()).
    if (t > now_ && !signal_listener_ && next_event_cache_ && t < *next_event_cache_ &&
        (next_byte_ || (look_ahead_state_ && soe_ && !read_dead_))) {
      now_ = t;
      deferred_ = true;
      return;
    }
    advance_slowly(t);
  }
  // Next byte-ready edge, SYNC change or index edge; kNever while nothing will change. Kept
  // once found, until the disk reaches it or a setting changes.
  Tick next_event_tick() const override {
    if (next_event_cache_ && spinning()) return *next_event_cache_;
    return next_event_tick_slowly();
  }
  // Whether the next event is the whole byte next_event_tick() kept, due at e and not reached
  // yet: take_kept_byte(e) then does what advance_to(e) would, and finds the byte after it.
  bool keeps_whole_byte_at(Tick e) const {
    return next_byte_ && next_event_cache_ && *next_event_cache_ == e && e > now_ &&
           !signal_listener_;
  }
  // Returns whether the byte after it is kept whole too (next_event_tick() then answers it
  // without a look ahead).
  [[gnu::always_inline]] bool take_kept_byte(Tick e) {
    take_whole_byte<true>(e_, next_byte_bits_);
    deferred_ = false;
    now_ = e;
    // The byte after it, when it is a whole byte too before the index edge: the same question
    // next_event_tick() would ask, on the track it asked it of.
    if (now_ < horizon_ &&
        whole_byte_step<true>(e_, *next_byte_track_, horizon_, next_byte_bits_)) {
      next_event_cache_ = e_.next_sample + 7 * cell_ticks();
      return true;
    }
    next_event_cache_.reset();
    next_byte_ = false;
    return false;
  }
  // The next event after take_kept_byte() found the byte after it whole.
  Tick kept_byte_tick() const { return *next_event_cache_; }

  // Outputs at the tick last advanced to.
  Tick now() const override { return now_; }
  bool sync() const override { return e_.sync; }  // SYNC active (VIA2 PB7 reads 0)
  // The byte completed at the last byte-ready, the byte-ready edges so far, the tick of the
  // last one (0 before the first).
  std::uint8_t data() const override { return e_.data; }
  std::uint64_t byte_ready_count() const override { return e_.byte_readies; }
  Tick last_byte_ready_tick() const override { return e_.last_byte_ready; }
  bool index() const override {  // index hole under the sensor
    return disk_ && motor_ && angle_at(now_) < index_pulse_ticks_;
  }
  // The fitted index-hole sensor's line (VIA2 PB3 while DDRB bit 3 = 0), see IndexSensor:
  // its level while the hole is under it changes twice a revolution, and without the sensor
  // it stays high. Its changes are events (next_event_tick).
  bool index_sensor_line() const override {
    return !sensor_.options().fitted || sensor_.line(disk_.has_value(), angle_at(now_));
  }
  bool write_protected() const override { return disk_ && disk_->write_protected(); }
  int halftrack() const override { return halftrack_; }
  bool disk_inserted() const override { return disk_.has_value(); }
  bool motor() const { return motor_; }
  int density() const { return density_; }

  // Rig options and faults
  void set_index_sensor(IndexSensorOptions options);
  void set_index_sensor_fitted(bool fitted);
  const IndexSensor& index_sensor() const { return sensor_; }
  void set_index_pulse_ticks(Tick ticks);
  void set_read_electronics_dead(bool dead);
  // The spindle's speed, kMinRpm to kMaxRpm of disk.h (std::out_of_range outside). A ring
  // keeps its own cell time: off 300 rpm a revolution just lasts longer or shorter, so under a
  // slower spindle an image's ring leaves a longer unrecorded stretch before the index, a ring
  // too long for a revolution is laid with shorter cells, as at 300 rpm, and a track written
  // holds the cells of this spindle's revolution.
  void set_rpm(double rpm);
  // Place the head (a rig set-up step, e.g. the DOS stand-in's "I"), held by the coil of
  // that half-track; 2..85.
  void set_halftrack(int halftrack) override;
  // Turn a stopped disk by hand to `angle` ticks after its index angle (0: the hole under the
  // sensor); a rig set-up step, ignored while the disk turns.
  void turn_to(Tick angle);
  // Called with the tick and the new phase at every change of the stepper phase (a probe).
  void set_stepper_listener(std::function<void(Tick, int)> listener) {
    stepper_listener_ = std::move(listener);
  }
  // A probe of the disk's signals (a signal recorder, Rig::set_signal_probe): told with the
  // tick after every setting and, while set, at every event an advance passes, so that each
  // SYNC, index and byte-ready edge is seen at its own tick. Off by default.
  void set_signal_listener(std::function<void(Tick)> listener) {
    signal_listener_ = std::move(listener);
  }
  int stepper_phase() const { return phase_; }
  bool write_mode() const { return write_mode_; }
  bool byte_ready_enabled() const { return soe_; }

 private:
  // Walks the cells of a track in time order from a tick on.
  struct FluxCursor {
    FluxCursor() = default;
    FluxCursor(const Track& t, Tick from, Tick angle, std::uint64_t cell_step, Tick revolution);
    std::optional<Tick> next(Tick to);  // first reversal at or before `to`, if any
    const Track* track = nullptr;
    std::uint64_t step = 0;
    std::uint32_t n = 0;
    std::uint32_t i = 0;         // next cell to look at
    std::int64_t rev_start = 0;  // tick of the index angle of that cell's revolution
    Tick at = 0;                 // tick where cell i begins
    Tick revolution = 0;
    friend bool operator==(const FluxCursor&, const FluxCursor&) = default;
  };
  // Everything the cell-by-cell stepping changes; copied to look ahead without committing.
  struct Electronics {
    Tick scan_from = 0;        // flux reversals at or before this tick are accounted for
    Tick next_sample = 0;      // tick of the next bit cell decision
    bool pending_one = false;  // a reversal came since the last cell decision
    int zeros = 0;             // 0 cells since the last 1 (the separator forces a 1 after 3)
    std::uint16_t shift = 0;   // read shift register, last 10 bits
    int ones = 0;              // 1 bits in a row
    bool sync = false;
    int bit_count = 0;  // bits of the current byte, 0..7
    std::uint8_t write_shift = 0;
    std::uint8_t data = 0;
    std::uint64_t byte_readies = 0;
    Tick last_byte_ready = 0;
    std::uint64_t noise = 0x9E3779B97F4A7C15ull;  // xorshift state for the flux-less amplifier
    Tick next_noise = 0;
    FluxCursor cursor;             // valid while `cursor.track` is set
    std::int64_t write_cell = -1;  // grid cell the write put its last cell in; -1: none yet
    friend bool operator==(const Electronics&, const Electronics&) = default;
  };
  // The same state `d` ticks later: the ticks it holds moved on by d (the disk turned on by a
  // whole number of revolutions, its cells are the same cells).
  static Electronics shifted(const Electronics& e, std::int64_t d) {
    Electronics r = e;
    r.scan_from += static_cast<Tick>(d);
    r.next_sample += static_cast<Tick>(d);
    r.cursor.rev_start += d;
    r.cursor.at += static_cast<Tick>(d);
    return r;
  }
  // A stretch read without an event: from `from` (the state `start`) no output changes before
  // `to` (the next event or index edge), where the state is `end`.
  struct OrbitSpan {
    Tick from = 0, to = 0;
    Electronics start, end;
    bool split = false;  // `to` is no event: the stretch goes on in the one from `to`
  };

  Tick cell_ticks() const { return kCellTicks[density_]; }
  // Length of one cell of a ring in 1/65536 ticks on this spindle.
  std::uint64_t cell_step(const Track& t) const;
  bool spinning() const { return motor_ && disk_.has_value(); }
  Tick angle_at(Tick t) const {  // ticks since the index angle, 0..revolution_-1
    if (!motor_) return stopped_angle_;
    return (t + spin_offset_) % revolution_;
  }
  const Track* current_track() const;
  // Run the cells whose decision falls at or before limit. With look_ahead, stop at the first
  // cell that produces an event and return its tick, writing nothing to the disk; otherwise
  // return kNever. Cells written in write mode go to `target` (none when looking ahead or
  // when the disk is protected).
  Tick run(Electronics& e, Tick limit, Track* target, bool look_ahead) const;
  // The same while reading where nothing is recorded under the head.
  Tick run_noise(Electronics& e, Tick limit, bool look_ahead, bool byte_ready_out) const;
  bool decide_cell(Electronics& e, Track* target, bool byte_ready_out) const;
  // kAfterWholeByte: `e` is as take_whole_byte left it, which keeps the flags it checks first
  // (no 1 pending, no SYNC, on a byte boundary).
  template <bool kAfterWholeByte = false>
  bool whole_byte_step(const Electronics& e, const Track& track, Tick limit, unsigned& bits) const;
  // kByteReadyOn: byte ready is known to be on (for a kept byte: a setting forgets it).
  template <bool kByteReadyOn = false>
  Tick take_whole_byte(Electronics& e, unsigned bits) const;
  // Cells of a track the head writes: the whole bytes that cover one revolution.
  std::uint32_t write_grid_cells() const;
  void write_cell(Track& target, Electronics& e, Tick sample_tick, bool bit) const;
  void relay_track_for_write(Track& track) const;
  Tick next_index_edge() const;
  Tick next_event_tick_slowly() const;
  void restart_electronics();
  // Runs the cells up to now() that advance_to() left for later.
  void settle();
  // Whether the stretches read are recorded and looked up (orbit_): reading a recorded track
  // with byte-ready off, where the events are the SYNC changes and index edges alone.
  bool orbit_applies() const {
    return spinning() && !write_mode_ && !(soe_ && !read_dead_) && !signal_listener_ &&
           !deferred_ && current_track() != nullptr;
  }
  static constexpr Tick kSpanTicks = 16384;  // about 300 cells
  void record_span(Tick from, Tick to, const Electronics& start, const Electronics& end,
                   bool split) const;
  // The recorded stretch that holds tick t on the present trajectory, or one revolution or
  // more after it where the trajectory repeats; `shift` set to the ticks it lies back.
  const OrbitSpan* span_at(Tick t, Tick& shift) const;
  // The state e_ reached at now_ splits the recorded stretch that holds now_, so that a later
  // advance into the stretch's second part starts there.
  void split_span_at_now();
  void forget_orbit() {
    orbit_.clear();
    orbit_from_ = kNever;
  }
  void invalidate() {
    forget_orbit();
    next_event_cache_.reset();
    horizon_ = 0;
    e_.cursor.track = nullptr;
    look_ahead_state_.reset();
    next_byte_ = false;
    if (signal_listener_) [[unlikely]]
      tell_signals();  // a setting was made
  }

  std::optional<Disk> disk_;
  std::function<void(Tick, int)> stepper_listener_;
  void advance_telling(Tick t);
  void advance_slowly(Tick t);
  void tell_signals();
  std::function<void(Tick)> signal_listener_;
  bool telling_ = false;  // an advance is going from event to event for the signal listener
  Electronics e_;
  Tick now_ = 0;
  Tick revolution_ = kTicksPerRevolution;
  Tick spin_offset_ = 0;  // while spinning: angle(t) = (t + spin_offset_) mod revolution
  Tick stopped_angle_ = 0;
  bool motor_ = false;
  int halftrack_ = 36;  // track 18, where the DOS leaves the head
  int phase_ = 2;       // the stepper coil last energised: the one that holds half-track 36
  // Density 3, the density bits of VIA2 port B high: the machine takes the port's bits as
  // all high until the DOS first writes it, and applies only the bits that change then.
  int density_ = 3;
  bool write_mode_ = false;
  bool soe_ = true;
  std::uint8_t write_data_ = 0;
  bool read_dead_ = false;
  IndexSensor sensor_;
  Tick index_pulse_ticks_ = kDefaultIndexPulseTicks;
  mutable std::optional<Tick> next_event_cache_;
  mutable Tick horizon_ = 0;  // the next index or sensor edge, while now_ is before it
  mutable std::optional<Electronics> look_ahead_state_;  // the state at that event (reading)
  // Or, instead, that event is a whole byte from e_ (whole_byte_step), these its cells.
  mutable bool next_byte_ = false;
  mutable unsigned next_byte_bits_ = 0;
  mutable const Track* next_byte_track_ = nullptr;
  // e_ lags behind now_: it is the state at an earlier tick, with no event between it and
  // now_ (set only while look_ahead_state_ or next_byte_ holds the state at the next event).
  bool deferred_ = false;
  // Read with byte-ready off, the electronics depend on nothing but their state and the
  // turning track: once the state at some tick is the state one revolution earlier moved on
  // by the revolution (orbit_from_: the earlier tick), every revolution after it repeats the
  // one before. The stretches between events looked ahead so far are kept, and once the
  // trajectory repeats, a stretch a whole number of revolutions back gives the next event and
  // the state there (and the state to start from) without running the cells again. Forgotten
  // at every setting.
  mutable std::vector<OrbitSpan> orbit_;
  mutable Tick orbit_from_ = kNever;
  mutable std::size_t orbit_hint_ = 0;
};

// The runs of a byte's cells (first cell in bit 7) that decide whether it reads whole and what
// it leaves the separator and the SYNC detector, looked up once per byte: the 0s and the 1s it
// begins with, the 1s and the 0s it ends with (8 each for $FF and $00), and whether four 0s
// lie in a row inside it.
namespace byte_runs {
inline constexpr unsigned kLeadZerosShift = 0, kLeadOnesShift = 4, kTrailOnesShift = 8,
                          kTrailZerosShift = 12, kFourZeros = 1u << 16;
inline constexpr unsigned field(unsigned runs, unsigned shift) { return (runs >> shift) & 0xF; }
constexpr std::array<std::uint32_t, 256> make() {
  std::array<std::uint32_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    const auto run = [b](bool bit, bool from_first) {
      unsigned n = 0;
      while (n < 8 && (((b >> (from_first ? 7 - n : n)) & 1) != 0) == bit) ++n;
      return n;
    };
    const unsigned zeros = ~b & 0xFF;
    const bool four = (zeros & (zeros >> 1) & (zeros >> 2) & (zeros >> 3)) != 0;
    table[b] = run(false, true) << kLeadZerosShift | run(true, true) << kLeadOnesShift |
               run(true, false) << kTrailOnesShift | run(false, false) << kTrailZerosShift |
               (four ? kFourZeros : 0);
  }
  return table;
}
inline constexpr std::array<std::uint32_t, 256> kTable = make();
}  // namespace byte_runs

// A whole byte read from a byte boundary, at the cell time the track was written at and in
// step with its cells: inside the ring, ending by `limit`, starting no SYNC mark and forcing
// no 1. Its cells are the track's next 8; `bits` set to them when it is one.
template <bool kAfterWholeByte>
[[gnu::always_inline]] inline bool DiskMechanism::whole_byte_step(const Electronics& e,
                                                                  const Track& track, Tick limit,
                                                                  unsigned& bits) const {
  const Tick c = cell_ticks();
  if (!kAfterWholeByte && (e.pending_one || e.sync || e.bit_count != 0)) return false;
  if (e.next_sample + 7 * c > limit || e.cursor.i + 8 > e.cursor.n ||
      e.next_sample != e.cursor.at + c / 2)
    return false;
  const std::uint32_t i = e.cursor.i;
  const unsigned offset = i & 7;
  unsigned window = static_cast<unsigned>(track.bytes[i >> 3]) << 8;
  if (offset != 0) window |= track.bytes[(i >> 3) + 1];
  bits = (window >> (8 - offset)) & 0xFF;
  // Four 0s in a row, the 0s carried in counted, would read as a forced 1; ten 1s start a mark.
  using namespace byte_runs;
  const unsigned runs = kTable[bits];
  return (runs & kFourZeros) == 0 &&
         static_cast<unsigned>(e.zeros) + field(runs, kLeadZerosShift) < 4 &&
         static_cast<unsigned>(e.ones) + field(runs, kLeadOnesShift) < 10;
}

// Takes the byte whole_byte_step found: its last cell's decision tick, the byte ready there.
template <bool kByteReadyOn>
[[gnu::always_inline]] inline Tick DiskMechanism::take_whole_byte(Electronics& e,
                                                                  unsigned bits) const {
  const Tick c = cell_ticks();
  const Tick s = e.next_sample + 7 * c;
  e.shift = static_cast<std::uint16_t>(((unsigned{e.shift} << 8) | bits) & 0x3FF);
  using namespace byte_runs;
  const unsigned runs = kTable[bits];
  e.ones = bits == 0xFF ? e.ones + 8 : static_cast<int>(field(runs, kTrailOnesShift));
  e.zeros = static_cast<int>(field(runs, kTrailZerosShift));  // not 8: that would be four 0s
  e.data = static_cast<std::uint8_t>(bits);
  e.write_shift = e.data;
  e.cursor.i += 8;
  if (e.cursor.i == e.cursor.n) {
    e.cursor.i = 0;
    e.cursor.rev_start += static_cast<std::int64_t>(revolution_);
  }
  e.cursor.at = static_cast<Tick>(e.cursor.rev_start +
                                  static_cast<std::int64_t>((e.cursor.i * e.cursor.step) >> 16));
  e.scan_from = s;
  e.next_sample = s + c;
  if (kByteReadyOn || (soe_ && !read_dead_)) {
    ++e.byte_readies;
    e.last_byte_ready = s;
  }
  return s;
}

}  // namespace emu
