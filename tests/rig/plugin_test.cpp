// An adapter plugin without a transfer family (RigOptions::plugin_srq, plugin_parallel): the
// rig's library answers the plugin queries and the calls of that family as the real one does.
#include <gtest/gtest.h>

#include <string>

#include "session.h"

namespace {

using rigtest::Session;

TEST(PluginWithoutAFamily, ItsCallsActAsTheLibrarysDo)
{
    for (const bool srq_missing : {true, false}) {
        SCOPED_TRACE(srq_missing ? "no SRQ functions" : "no parallel functions");
        emu::RigOptions o;
        (srq_missing ? o.plugin_srq : o.plugin_parallel) = false;
        Session s(o);  // the upload goes over the DOS and works either way
        ASSERT_TRUE(s.open);
        for (const char *family : {"srq", "parallel"}) {
            const bool missing = (std::string(family) == "srq") == srq_missing;
            for (const char *op : {"read", "write", "read_track", "write_track"}) {
                const std::string name =
                    std::string("opencbm_plugin_") + family + "_burst_" + op;
                EXPECT_EQ(cbm_get_plugin_function_address(name.c_str()) == nullptr, missing)
                    << name;
            }
        }
        EXPECT_EQ(cbm_get_plugin_function_address("opencbm_plugin_no_such_entry"), nullptr);

        s.rig.clear_trace();
        unsigned char buf[4] = {1, 2, 3, 4};
        if (srq_missing) {
            EXPECT_EQ(cbm_srq_burst_read(fd), 0);
            cbm_srq_burst_write(fd, 0x42);
            EXPECT_EQ(cbm_srq_burst_read_track(fd, buf, 4), -1);
            EXPECT_EQ(cbm_srq_burst_write_track(fd, buf, 4), -1);
            EXPECT_DEATH(cbm_srq_burst_read_n(fd, buf, 4), "lacks this transfer family");
            EXPECT_DEATH(cbm_srq_burst_write_n(fd, buf, 4), "lacks this transfer family");
        } else {
            EXPECT_EQ(cbm_parallel_burst_read(fd), 0);
            cbm_parallel_burst_write(fd, 0x42);
            EXPECT_EQ(cbm_parallel_burst_read_track(fd, buf, 4), -1);
            EXPECT_EQ(cbm_parallel_burst_write_track(fd, buf, 4), -1);
            EXPECT_DEATH(cbm_parallel_burst_read_n(fd, buf, 4), "lacks this transfer family");
            EXPECT_DEATH(cbm_parallel_burst_write_n(fd, buf, 4), "lacks this transfer family");
        }
        EXPECT_TRUE(s.rig.link_trace().empty()) << "nothing moved over the missing family";
        EXPECT_EQ(buf[0], 1);
    }
}

}  // namespace
