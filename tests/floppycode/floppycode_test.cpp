// Layout of the drive program images as the host uploads them: the common
// frame at $0300, the dispatch table with the reversed sync preamble at the
// end, and (for the SRQ test program) the handler addresses the host and the
// rig depend on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "floppycode_images.h"

namespace {

constexpr unsigned kLoad = 0x0300;

struct Image {
    std::string name;
    const unsigned char* bytes;
    std::size_t size;
    unsigned table_words;

    unsigned byte(unsigned addr) const { return bytes[addr - kLoad]; }
    unsigned word(unsigned addr) const { return byte(addr) | (byte(addr + 1) << 8); }
    unsigned end() const { return kLoad + static_cast<unsigned>(size); }
    unsigned preamble() const { return end() - 4; }
    unsigned table() const { return preamble() - 2 * table_words; }
};

void PrintTo(const Image& im, std::ostream* os) { *os << im.name; }

#define IMAGE(name, words) Image{#name, name, sizeof(name), words}

const std::vector<Image>& all_images() {
    static const std::vector<Image> images = {
        IMAGE(floppycode1541, 17),    IMAGE(floppycode1571, 17),
        IMAGE(floppycode1541ihs, 23), IMAGE(floppycode1571ihs, 23),
        IMAGE(floppycode1571srq, 17), IMAGE(floppycode1571srqtest, 16),
    };
    return images;
}

// The three addresses that differ between programs, as read out of the frame.
unsigned frame_send_routine(const Image& im) { return im.word(0x031C); }
unsigned frame_receive_command(const Image& im) { return im.word(0x0325); }
unsigned frame_table(const Image& im) { return im.word(0x032E); }

class EveryImage : public ::testing::TestWithParam<Image> {};

TEST_P(EveryImage, FitsBelowTheEndOfDriveRam) {
    const Image& im = GetParam();
    EXPECT_GT(im.size, 50u + 4u + 2u * im.table_words);
    EXPECT_LE(im.end(), 0x0800u);
}

TEST_P(EveryImage, StartUpCode) {
    const Image& im = GetParam();
    struct Step { unsigned addr; std::vector<unsigned> bytes; const char* what; };
    const std::vector<Step> steps = {
        {0x0300, {0x78}, "SEI"},
        {0x0301, {0xA9, 0xEE, 0x8D, 0x0C, 0x1C}, "LDA #$EE / STA $1C0C"},
        {0x0306, {0xA9, 0x0B, 0x8D, 0x0C, 0x18}, "LDA #$0B / STA $180C"},
        {0x030B, {0xAD, 0x00, 0x1C, 0x29, 0xF3, 0x8D, 0x00, 0x1C}, "$1C00 AND $F3"},
        {0x0313, {0xA9, 0x24, 0x85, 0xC2}, "LDA #$24 / STA $C2"},
    };
    for (const Step& s : steps)
        for (std::size_t i = 0; i < s.bytes.size(); ++i)
            EXPECT_EQ(im.byte(s.addr + static_cast<unsigned>(i)), s.bytes[i])
                << im.name << ": " << s.what << " at $" << std::hex << s.addr + i;
}

TEST_P(EveryImage, CommandLoopAndDispatcher) {
    const Image& im = GetParam();
    // $0317: LDX #$45 / TXS / TYA / JSR send
    EXPECT_EQ(im.byte(0x0317), 0xA2u);
    EXPECT_EQ(im.byte(0x0318), 0x45u);
    EXPECT_EQ(im.byte(0x0319), 0x9Au);
    EXPECT_EQ(im.byte(0x031A), 0x98u);
    EXPECT_EQ(im.byte(0x031B), 0x20u);
    // push $03, $16: the handlers return to $0317
    const std::vector<unsigned> push = {0xA9, 0x03, 0x48, 0xA9, 0x16, 0x48};
    for (unsigned i = 0; i < push.size(); ++i) EXPECT_EQ(im.byte(0x031E + i), push[i]) << im.name;
    // JSR receive_command / ASL A / TAX / LDA table+1,X / PHA / LDA table,X / PHA / RTS
    EXPECT_EQ(im.byte(0x0324), 0x20u);
    EXPECT_EQ(im.byte(0x0327), 0x0Au);
    EXPECT_EQ(im.byte(0x0328), 0xAAu);
    EXPECT_EQ(im.byte(0x0329), 0xBDu);
    EXPECT_EQ(im.word(0x032A), frame_table(im) + 1);
    EXPECT_EQ(im.byte(0x032C), 0x48u);
    EXPECT_EQ(im.byte(0x032D), 0xBDu);
    EXPECT_EQ(im.byte(0x0330), 0x48u);
    EXPECT_EQ(im.byte(0x0331), 0x60u);
}

TEST_P(EveryImage, FrameAddressesPointIntoTheImage) {
    const Image& im = GetParam();
    EXPECT_EQ(frame_table(im), im.table()) << im.name;
    for (unsigned a : {frame_send_routine(im), frame_receive_command(im)}) {
        EXPECT_GE(a, 0x0332u) << im.name;
        EXPECT_LT(a, im.table()) << im.name;
    }
}

TEST_P(EveryImage, EndsWithReversedPreamble) {
    const Image& im = GetParam();
    EXPECT_EQ(im.byte(im.preamble() + 0), 0xFFu);
    EXPECT_EQ(im.byte(im.preamble() + 1), 0xAAu);
    EXPECT_EQ(im.byte(im.preamble() + 2), 0x55u);
    EXPECT_EQ(im.byte(im.preamble() + 3), 0x00u);
}

TEST(FrameImages, FirstFiftyBytesDifferOnlyInTheirThreeAddresses) {
    const Image& ref = all_images().front();
    const std::vector<unsigned> varying = {0x031C, 0x031D, 0x0325, 0x0326, 0x032A, 0x032B, 0x032E, 0x032F};
    for (const Image& im : all_images())
        for (unsigned a = 0x0300; a < 0x0332; ++a) {
            bool is_address = false;
            for (unsigned v : varying) is_address |= (v == a);
            if (!is_address) {
                EXPECT_EQ(im.byte(a), ref.byte(a)) << im.name << " at $" << std::hex << a;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Images, EveryImage, ::testing::ValuesIn(all_images()),
                         [](const ::testing::TestParamInfo<Image>& info) { return info.param.name; });

}  // namespace
