// Head, motor and density commands to a running drive program. set_port_bits sets VIA2 port B
// ($1C00) to (old AND mask) OR value; the masks: $9F density bits 5-6, $F3 motor and LED
// bits 2-3, $FC stepper phase bits 0-1.
#include "drive.h"

#include "msleep.h"

namespace {

enum { DENSITIES = sizeof bitrate_value, TRACKS = sizeof speed_map };

// Motor, LED and stepper phase need time to settle before the next command.
constexpr unsigned SETTLE_MS = 500;

void set_port_bits(CBM_FILE f, unsigned char mask, unsigned char value) {
  const unsigned char args[2] = {mask, value};
  send_vesk_cmd(f, CMD_SET_PORT_BITS, args, 2);
  burst_read(f);
}

}  // namespace

int set_density(CBM_FILE f, unsigned char density) {
  if (density >= DENSITIES)
    return -1;  // no table entry: send nothing rather than a byte from beyond the table
  unsigned char args[3] = {density_branch[density], 0x9F, bitrate_value[density]};
  // The SRQ program takes the density number, the parallel ones the branch value.
  if (use_floppycode_srq != 0) args[0] = density;
  send_vesk_cmd(f, CMD_SELECT_DENSITY, args, 3);
  burst_read(f);
  return density;
}

int set_bitrate(CBM_FILE f, unsigned char density) {
  if (density >= DENSITIES) return -1;
  set_port_bits(f, 0x9F, bitrate_value[density]);
  return density;
}

int set_default_bitrate(CBM_FILE f, int halftrack) {
  if (halftrack < 0 || halftrack / 2 >= TRACKS) return -1;  // no track of the map
  return set_bitrate(f, speed_map[halftrack / 2]);
}

void set_full_track(CBM_FILE f) {
  set_port_bits(f, 0xFC, 0x02);
  kestrum_msleep(SETTLE_MS);
}

void motor_on(CBM_FILE f) {
  set_port_bits(f, 0xF3, 0x0C);
  kestrum_msleep(SETTLE_MS);
}

void motor_off(CBM_FILE f) {
  set_port_bits(f, 0xF3, 0x00);
  kestrum_msleep(SETTLE_MS);
}

void step_to_halftrack(CBM_FILE f, int halftrack) {
  // Half-track 0 does not exist on the drive: it is sent as 1. Only the low 8 bits go out.
  unsigned char arg = halftrack == 0 ? 1 : (unsigned char)(halftrack & 0xFF);
  send_vesk_cmd(f, CMD_STEP_HALFTRACK, &arg, 1);
  burst_read(f);
}

int track_capacity(CBM_FILE f) {
  // Low byte, then the high byte, which is the command's acknowledge byte.
  unsigned char buf[2] = {0, 0};
  send_vesk_cmd(f, CMD_MEASURE_CAPACITY, nullptr, 0);
  burst_read_n(f, buf, 2);
  return buf[0] + 256 * buf[1];
}
