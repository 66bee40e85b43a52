/*
 * Computes where side-by-side controls go when their container's width changes. Add stores a
 * member and its companions with their bounds; Resize divides the difference from ReferenceWidth
 * equally among the members, shifts each by the shares of those before it and returns the
 * placements, leaving it to the caller to apply them.
 */
#include "controls/Elastic.h"

#include <cmath>
#include <limits>

namespace {

// Nearest whole number, halves to the even neighbour; values beyond int are held at its ends.
int RoundHalfEven(double value) {
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    if (!(value > lo)) return std::numeric_limits<int>::min(); // also NaN
    if (value >= hi) return std::numeric_limits<int>::max();
    const double down = std::floor(value);
    const double rest = value - down;
    double r = down;
    // A half goes up only from an odd floor: 2.5 gives 2, 3.5 gives 4, and -1.5 has the even floor
    // -2 and stays there.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(down, 2.0) != 0.0)) r = down + 1.0;
    return static_cast<int>(r);
}

} // namespace

TRectHolder::TRectHolder(const TBoundedControl& member, TElasticOptions options,
                         std::span<const TBoundedControl> companions)
    : Control(member.Control), Bounds(member.Bounds), Options(options) {
    Companions.reserve(companions.size());
    for (const auto& c : companions)
        Companions.push_back(std::make_unique<TGlueCtrl>(c));
}

void TElastic::Add(const std::string& name, const TBoundedControl& member, TElasticOptions options,
                   std::span<const TBoundedControl> companions) {
    holders_.push_back({name, std::make_unique<TRectHolder>(member, options, companions)});
}

std::vector<TPlacement> TElastic::Resize(int width) const {
    std::vector<TPlacement> out;
    if (holders_.empty() || width <= 0) return out;
    // E and the shares in double: the difference of two ints may not fit an int.
    const double gained = static_cast<double>(width) - static_cast<double>(ReferenceWidth);
    // Three members of width 100 at 0, 100 and 200, in a container grown from 300 to 310, get a
    // share of 3.33: they land at 0, 103 and 207, each 103 wide.
    const double share = gained / static_cast<double>(holders_.size());
    for (std::size_t i = 0; i < holders_.size(); ++i) {
        const TRectHolder& h = *holders_[i].Holder;
        const double shift = static_cast<double>(i) * share;
        TPlacement p{h.Control, RoundHalfEven(shift + h.Bounds.Left), false, 0};
        if (!h.Options.FixedWidth) {
            p.Sized = true;
            p.Width = RoundHalfEven(h.Bounds.Width() + share);
        }
        out.push_back(p);
        for (const auto& c : h.Companions)
            out.push_back({c->Control, RoundHalfEven(shift + c->Bounds.Left), false, 0});
    }
    return out;
}
