#include "engine/Comparison.h"

int TScanStats::WholeHours(std::int64_t delta, std::int32_t threshold) {
    const std::int64_t rounded = (delta >= 0 ? delta + 1800 : delta - 1800) / 3600;
    if (rounded == 0 || rounded > kMaxShift || rounded < -kMaxShift) return 0;
    const std::int64_t rest = delta - rounded * 3600;
    return (rest < 0 ? -rest : rest) <= threshold ? static_cast<int>(rounded) : 0;
}

void TScanStats::Count(bool newer, int shiftHours) {
    ++PairsCompared;
    if (!newer) return;
    ++NewerPairs;
    if (shiftHours != 0) ++NewerByHours[static_cast<std::size_t>(shiftHours + kMaxShift)];
}

std::optional<TTimeShift> DetectTimeShift(const TScanStats& stats) {
    constexpr std::uint64_t kMinPairs = 20;
    if (stats.NewerPairs < kMinPairs) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < stats.NewerByHours.size(); ++i)
        if (stats.NewerByHours[i] > stats.NewerByHours[best]) best = i;
    const std::uint64_t shifted = stats.NewerByHours[best];
    if (shifted * 10 < stats.NewerPairs * 9) return std::nullopt;

    TTimeShift shift;
    shift.Hours = static_cast<int>(best) - TScanStats::kMaxShift;
    shift.Shifted = shifted;
    shift.Newer = stats.NewerPairs;
    // Source minus destination is Hours too many: move the destination on, or the source back.
    const std::int64_t dst = static_cast<std::int64_t>(stats.DstTZ) + shift.Hours;
    const std::int64_t src = static_cast<std::int64_t>(stats.SrcTZ) - shift.Hours;
    if (dst >= -TScanStats::kMaxShift && dst <= TScanStats::kMaxShift) {
        shift.ChangeDestination = true;
        shift.NewOffset = static_cast<std::int32_t>(dst);
    } else if (src >= -TScanStats::kMaxShift && src <= TScanStats::kMaxShift) {
        shift.ChangeDestination = false;
        shift.NewOffset = static_cast<std::int32_t>(src);
    } else {
        return std::nullopt;
    }
    return shift;
}
