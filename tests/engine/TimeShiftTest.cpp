#include "engine/ScanThread.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeShift, WholeHoursWithinTheThreshold) {
    struct Case {
        std::int64_t delta;
        std::int32_t threshold;
        int hours;
    } cases[] = {
        {3600, 2, 1},     {3602, 2, 1},   {3597, 2, 0},   {-7200, 2, -2}, {-7201, 2, -2},
        {0, 2, 0},        {1, 2, 0},      {1800, 2, 0},   {26 * 3600, 2, 26}, {27 * 3600, 2, 0},
        {-26 * 3600 - 1, 2, -26}, {3600 + 100, 200, 1}, {3600, -1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TScanStats::WholeHours(c.delta, c.threshold), c.hours) << c.delta;
}

TScanStats Stats(std::uint64_t newer, std::initializer_list<std::pair<int, std::uint64_t>> byHours,
                 std::int32_t srcTZ = 0, std::int32_t dstTZ = 0) {
    TScanStats s;
    s.NewerPairs = newer;
    s.PairsCompared = newer + 10;
    for (auto [h, n] : byHours) s.NewerByHours[static_cast<std::size_t>(h + TScanStats::kMaxShift)] = n;
    s.SrcTZ = srcTZ;
    s.DstTZ = dstTZ;
    return s;
}

TEST(TimeShift, DetectionRuleAndTheOffsetThatCancelsIt) {
    struct Case {
        const char* name;
        TScanStats stats;
        bool detected;
        int hours;
        bool changeDst;
        std::int32_t offset;
    } cases[] = {
        {"all_plus_one", Stats(100, {{1, 100}}), true, 1, true, 1},
        {"all_minus_two", Stats(40, {{-2, 40}}), true, -2, true, -2},
        {"plus_one_with_5_percent_real_changes", Stats(100, {{1, 95}}), true, 1, true, 1},
        {"below_90_percent", Stats(100, {{1, 89}}), false, 0, true, 0},
        {"only_10_shifted", Stats(10, {{1, 10}}), false, 0, true, 0},
        {"exactly_20", Stats(20, {{3, 18}}), true, 3, true, 3},
        {"no_shift", Stats(500, {}), false, 0, true, 0},
        {"adds_to_the_offset_in_use", Stats(50, {{1, 50}}, 0, 2), true, 1, true, 3},
        {"destination_at_its_limit_moves_source", Stats(50, {{2, 50}}, 0, 25), true, 2, false, -2},
    };
    for (const auto& c : cases) {
        const auto shift = DetectTimeShift(c.stats);
        ASSERT_EQ(shift.has_value(), c.detected) << c.name;
        if (!shift) continue;
        EXPECT_EQ(shift->Hours, c.hours) << c.name;
        EXPECT_EQ(shift->ChangeDestination, c.changeDst) << c.name;
        EXPECT_EQ(shift->NewOffset, c.offset) << c.name;
    }
}

class StatsSink : public TScanSink {
public:
    void ShowFolder(TSide, const NativeString&) override {}
    void AddEntry(TListNumber list, const NativeString&) override { ++counts[list]; }
    void ScanStatistics(const TScanStats& s) override { stats = s; }
    int counts[kListCount] = {};
    TScanStats stats;
};

TEST(TimeShift, ScanCountsShiftedPairsAndTheOffsetClearsThem) {
    TempTree tree;
    const std::time_t t0 = LocalTime(2024, 10, 27, 12, 0, 0);
    for (int i = 0; i < 38; ++i) {
        const std::string name = "photo" + std::to_string(i) + ".jpg";
        tree.File("src/" + name, "img" + std::to_string(i), t0 + 3600);
        tree.File("dst/" + name, "img" + std::to_string(i), t0);
    }
    tree.File("src/really_edited.txt", "v2", t0 + 5000);
    tree.File("dst/really_edited.txt", "v1", t0);
    tree.File("src/only_here.txt", "s", t0);
    tree.File("dst/sub/only_there.txt", "d", t0);

    auto scan = [&](std::int32_t dstTZ) {
        StatsSink sink;
        TScanThread s(sink);
        s.SrcRoot = tree.Path("src");
        s.DstRoot = tree.Path("dst");
        s.InclMasks = {"*"_n};
        s.ByContent = false;
        s.DstTZ = dstTZ;
        s.Execute();
        return sink;
    };
    const StatsSink shifted = scan(0);
    EXPECT_EQ(shifted.stats.PairsCompared, 39u);
    EXPECT_EQ(shifted.stats.SrcFiles, 40u);
    EXPECT_EQ(shifted.stats.DstFiles, 40u);
    EXPECT_EQ(shifted.stats.NewerPairs, 39u);
    EXPECT_EQ(shifted.stats.NewerByHours[1 + TScanStats::kMaxShift], 38u);
    const auto shift = DetectTimeShift(shifted.stats);
    ASSERT_TRUE(shift.has_value());
    EXPECT_EQ(shift->Hours, 1);
    EXPECT_TRUE(shift->ChangeDestination);

    const StatsSink fixed = scan(shift->NewOffset);
    EXPECT_EQ(fixed.counts[srcNewer], 1); // only the file that really changed
    EXPECT_EQ(fixed.counts[dstNewer], 0);
    EXPECT_EQ(fixed.counts[srcDups], 38);
    EXPECT_FALSE(DetectTimeShift(fixed.stats).has_value());
}

} // namespace
