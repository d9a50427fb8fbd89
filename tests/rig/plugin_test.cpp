// An adapter plugin without a transfer family (RigOptions::plugin_srq, plugin_parallel): the
// rig's library answers the plugin queries and the calls of that family as the real one does.
#include <gtest/gtest.h>

#include <string>

#include "session.h"

namespace {

using rigtest::Session;

// One transfer family's calls.
struct Calls {
  // Both tables below fill these by position, and the four buffer calls share one signature, so a
  // swapped pair would still compile.
  unsigned char (*read)(CBM_FILE);
  void (*write)(CBM_FILE, unsigned char);
  int (*read_n)(CBM_FILE, unsigned char*, unsigned int);
  int (*write_n)(CBM_FILE, unsigned char*, unsigned int);
  int (*read_track)(CBM_FILE, unsigned char*, unsigned int);
  int (*write_track)(CBM_FILE, unsigned char*, unsigned int);
};
const Calls kSrq{cbm_srq_burst_read,    cbm_srq_burst_write,      cbm_srq_burst_read_n,
                 cbm_srq_burst_write_n, cbm_srq_burst_read_track, cbm_srq_burst_write_track};
const Calls kParallel{cbm_parallel_burst_read,       cbm_parallel_burst_write,
                      cbm_parallel_burst_read_n,     cbm_parallel_burst_write_n,
                      cbm_parallel_burst_read_track, cbm_parallel_burst_write_track};

TEST(PluginWithoutAFamily, ItsCallsActAsTheLibrarysDo) {
  for (const bool srq_missing : {true, false}) {
    SCOPED_TRACE(srq_missing ? "no SRQ functions" : "no parallel functions");
    emu::RigOptions o;
    (srq_missing ? o.plugin_srq : o.plugin_parallel) = false;
    Session s(o);  // the upload goes over the DOS and works either way
    ASSERT_TRUE(s.open);
    for (const char* family : {"srq", "parallel"}) {
      // True for the family taken out of this round: with srq_missing false, "parallel" gives
      // false == false, so its lookups must be null while the "srq" ones must not.
      const bool missing = (std::string(family) == "srq") == srq_missing;
      for (const char* op : {"read", "write", "read_track", "write_track"}) {
        const std::string name = std::string("opencbm_plugin_") + family + "_burst_" + op;
        EXPECT_EQ(cbm_get_plugin_function_address(name.c_str()) == nullptr, missing) << name;
      }
    }
    EXPECT_EQ(cbm_get_plugin_function_address("opencbm_plugin_no_such_entry"), nullptr);

    // Drops whatever the session's start put on the link, so that the empty-trace check below
    // covers only the calls made here.
    s.rig.clear_trace();
    const Calls& c = srq_missing ? kSrq : kParallel;
    unsigned char buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(c.read(fd), 0);
    c.write(fd, 0x42);
    // The track calls report -1 here, unlike the 0 that a refused handle gets.
    EXPECT_EQ(c.read_track(fd, buf, 4), -1);
    EXPECT_EQ(c.write_track(fd, buf, 4), -1);
    // EXPECT_DEATH runs the call in a child process and matches the text against its stderr; this
    // process goes on, and its trace and buffer show nothing of the two _n calls.
    EXPECT_DEATH(c.read_n(fd, buf, 4), "lacks this transfer family");
    EXPECT_DEATH(c.write_n(fd, buf, 4), "lacks this transfer family");
    EXPECT_TRUE(s.rig.link_trace().empty()) << "nothing moved over the missing family";
    // Still the initial 1, so the failed read_track left the first byte alone.
    EXPECT_EQ(buf[0], 1);
  }
}

}  // namespace
