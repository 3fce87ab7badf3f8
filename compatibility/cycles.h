// The arithmetic of a reading: one compatibility percentage per cycle from
// the distance between two dates, its band and interpretation text, and the
// warning decision.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "compatibility/date_reader.h"

namespace biocompat {

enum Cycle { Physical, Emotional, Intellectual, Intuitive, CycleCount };

// Cycle lengths in days, as 80-bit extended values; not whole numbers.
inline constexpr std::array<long double, CycleCount> CyclePeriod = {23.6884372L, 28.4261246L, 33.163812L,
                                                                    37.9014995L};

enum class BandLevel { Low, Middle, High };
inline constexpr std::size_t BandLevelCount = 3;

double CycleCompatibility(DayNumber D1, DayNumber D2, long double period);
BandLevel Band(double value);

// Three texts per cycle, low, middle and high, the cycles in their order.
extern const std::array<std::string_view, BandLevelCount * CycleCount> BandTexts;
std::string_view BandText(Cycle cycle, BandLevel band);

struct Reading {
    std::array<double, CycleCount> percentages{};
    std::array<std::string_view, CycleCount> band_texts{};
    std::string_view WarningText;  // empty when no warning is due
};

Reading ComputeReading(DayNumber D1, DayNumber D2);

}  // namespace biocompat
