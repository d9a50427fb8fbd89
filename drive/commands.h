// The drive programs' command numbers: the index of each command's word in a program's
// dispatch table, named as the tables name the handlers. The programs share most numbers;
// 3-5, 11 and 16 name other handlers in some programs, listed per program below.
#pragma once

enum : unsigned char {
  // Every program (the SRQ test program: 1, 2, 10 and 14 only).
  CMD_STEP_HALFTRACK = 0,
  CMD_SET_PORT_BITS = 1,
  CMD_LEAVE = 2,
  CMD_SELECT_DENSITY = 6,
  CMD_PROBE_TRACK = 7,
  CMD_SCAN_DENSITY = 8,
  CMD_READ_PORT_STATUS = 9,
  CMD_LINK_TEST = 10,
  CMD_DUMP_MEMORY = 14,

  // The parallel programs (floppycode1541, floppycode1571).
  CMD_READ_TRACK_NOWAIT = 3,
  CMD_READ_TRACK_SYNC = 4,
  CMD_READ_TRACK_INDEX = 5,
  CMD_WRITE_TRACK = 11,
  CMD_MEASURE_CAPACITY = 12,
  CMD_FILL_DISK_SYNC = 13,
  CMD_FILL_TRACK = 15,
  CMD_READ_TRACK_AFTER_BYTE = 16,

  // The full SRQ program (floppycode1571srq): one stream handler, srq_read_track, serves
  // 3, 4 and 5 as the parallel programs' reads (CMD_READ_TRACK_NOWAIT, _SYNC, _INDEX);
  // its write stream is 11; 12, 13, 15 and 16 as in the parallel programs.
  CMD_SRQ_WRITE_TRACK = 11,

  // The SRQ test program (floppycode1571srqtest).
  CMD_LOOPBACK_SEND = 4,
  CMD_LOOPBACK_STORE = 11,

  // The index-hole programs (floppycode1541ihs, floppycode1571ihs).
  CMD_ENABLE_INDEX_SENSOR = 16,
  CMD_DISABLE_INDEX_SENSOR = 17,
  CMD_PROBE_INDEX_SENSOR = 18,
  CMD_SAMPLE_INDEX_SENSOR = 19,
  CMD_MAP_TRACK_DENSITY = 20,
  CMD_PEEK_BYTE = 21,
  CMD_READ_TRACK_FROM_INDEX = 22,
};
