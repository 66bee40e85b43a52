#include "controls/Elastic.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Companion {
    int left, width;
};
struct Member {
    int left, width;
    bool fixedWidth = false;
    std::vector<Companion> companions = {};
};
struct ResizeCase {
    const char* what;
    int referenceWidth;
    std::vector<Member> members;
    int width;
    // Expected placements; handles count up from 1 in registration order, each member
    // followed by its companions.
    std::vector<TPlacement> expected;
};

TElastic MakeGroup(const ResizeCase& c) {
    TElastic group;
    group.ReferenceWidth = c.referenceWidth;
    TControlHandle next = 1;
    for (const auto& m : c.members) {
        const TBoundedControl member{next++, {m.left, 7, m.left + m.width, 30}};
        std::vector<TBoundedControl> glued;
        for (const auto& g : m.companions)
            glued.push_back({next++, {g.left, 3, g.left + g.width, 20}});
        group.Add("control" + std::to_string(member.Control), member, {m.fixedWidth}, glued);
    }
    return group;
}

TPlacement Sized(TControlHandle h, int left, int width) {
    return {h, left, true, width};
}
TPlacement Moved(TControlHandle h, int left) {
    return {h, left, false, 0};
}

TEST(TElastic, ResizeSharesTheChangeEqually) {
    // clang-format off
    const ResizeCase cases[] = {
        {"two halves grow to 0-150 and 150-300", 200, {{0, 100}, {100, 100}}, 300, {Sized(1, 0, 150), Sized(2, 150, 150)}},
        {"back at the reference width every registered place returns", 300, {{4, 97}, {101, 33, true}, {140, 151, false, {{292, 5}}}}, 300, {Sized(1, 4, 97), Moved(2, 101), Sized(3, 140, 151), Moved(4, 292)}},
        {"a negative change shrinks in the same proportion", 270, {{0, 90}, {90, 90}, {180, 90}}, 210, {Sized(1, 0, 70), Sized(2, 70, 70), Sized(3, 140, 70)}},
        {"a fixed-width member moves by i*s and keeps its width", 200, {{0, 100}, {100, 60, true}}, 260, {Sized(1, 0, 130), Moved(2, 130)}},
        {"companions move with their member and keep their width", 200, {{0, 100, false, {{10, 30}}}, {100, 100, false, {{105, 20}, {180, 15}}}}, 240, {Sized(1, 0, 120), Moved(2, 10), Sized(3, 120, 120), Moved(4, 125), Moved(5, 200)}},
        {"halves go to the even neighbour: member 1 by 2, member 3 by 8", 400, {{0, 100}, {100, 100}, {200, 100}, {300, 100}}, 410, {Sized(1, 0, 102), Sized(2, 102, 102), Sized(3, 205, 102), Sized(4, 308, 102)}},
        {"the whole sum is rounded, not the share alone", 400, {{0, 101}, {101, 101}}, 405, {Sized(1, 0, 104), Sized(2, 104, 104)}},
        {"thirds", 300, {{0, 100}, {100, 100}, {200, 100}}, 301, {Sized(1, 0, 100), Sized(2, 100, 100), Sized(3, 201, 100)}},
        {"a width of 0 (a minimised window) changes nothing", 200, {{0, 100}, {100, 100}}, 0, {}},
        {"a negative width changes nothing", 200, {{0, 100}, {100, 100}}, -20, {}},
        {"a group without members changes nothing", 200, {}, 300, {}},
        {"extreme widths are held within int", -2147483647 - 1, {{0, 10}}, 2147483647, {Sized(1, 0, 2147483647)}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const TElastic group = MakeGroup(c);
        EXPECT_EQ(group.Resize(c.width), c.expected) << c.what;
    }
}

TEST(TElastic, KeepsRegistrationOrderNamesAndBounds) {
    TElastic group;
    group.ReferenceWidth = 100;
    const TBoundedControl label{9, {1, 2, 11, 22}};
    group.Add("edSrcPath", {5, {0, 0, 50, 20}}, {}, std::vector{label});
    group.Add("edDstPath", {6, {50, 0, 100, 20}}, {true});
    ASSERT_EQ(group.Count(), 2u);
    EXPECT_EQ(group.Name(0), "edSrcPath");
    EXPECT_EQ(group.Name(1), "edDstPath");
    EXPECT_EQ(group.Holder(0).Companions.at(0)->Bounds, label.Bounds);
    EXPECT_TRUE(group.Holder(1).Options.FixedWidth);
    EXPECT_TRUE(group.Holder(1).Companions.empty());
}

} // namespace
