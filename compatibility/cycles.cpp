/*
 * Computes how well two birth dates agree in each cycle and picks the texts that go with the
 * figures. ComputeReading runs CycleCompatibility once per cycle, then sorts each percentage into
 * a band with Band and looks up its sentence with BandText. The arithmetic runs inside an
 * ExtendedPrecisionScope, and the results are stored as doubles before the bands are chosen.
 */
#include "compatibility/cycles.h"

#include <cmath>

#include "platform/cp1251_literal.h"
#include "platform/extended_precision.h"

namespace biocompat {
namespace {

constexpr auto PhysicalLow = ToCp1251(u8"Физическое приятжение не очень велико или отсутствует совсем.");
constexpr auto PhysicalMiddle = ToCp1251(u8"Существует физическое притяжение партнеров.");
constexpr auto PhysicalHigh = ToCp1251(u8"Идеальная совместимость физических ритмов.");
constexpr auto EmotionalLow = ToCp1251(u8"Женщину мало привлекает этот мужчина в душевном плане.");
constexpr auto EmotionalMiddle = ToCp1251(u8"Женщина находит мужчину привлекательным.");
constexpr auto EmotionalHigh =
    ToCp1251(u8"Женщина может быть без ума от мужчины и находить в нем только положительные черты.");
constexpr auto IntellectualLow =
    ToCp1251(u8"Понижается самооценка мужчины, возникает дискомфорт мешающий творческому росту партнеров.");
constexpr auto IntellectualMiddle =
    ToCp1251(u8"Есть общие интересы, повышается самооценка мужчины рядом с этой женщиной.");
constexpr auto IntellectualHigh = ToCp1251(
    u8"Мужчина использует максимум услилий, чтобы завоевать такую женщину, ее же может "
    u8"привлекать ум мужчины или его длинный язык.");
// Without a text of its own the third line of a reading would end in a blank.
constexpr auto IntuitiveLow =
    ToCp1251(u8"Понимание друг друга на бессознательном уровне слабое или отсутствует совсем.");
constexpr auto IntuitiveMiddle = ToCp1251(u8"Существует понимание друг друга на бессознательном уровне.");
constexpr auto IntuitiveHigh =
    ToCp1251(u8"Существует прекрасное понимание друг друга на бессознательном уровне, кармическая связь.");

constexpr auto Warning = ToCp1251(u8"Ситуация спорна и возможно полное неприятие и одного партнера другим.");

constexpr double WarningBelow = 10;

}  // namespace

// One row per cycle and one column per band. BandText computes its index from this layout, so the
// order must match the enumerators of Cycle and BandLevel.
const std::array<std::string_view, BandLevelCount* CycleCount> BandTexts = {
    PhysicalLow,     PhysicalMiddle,     PhysicalHigh,      //
    EmotionalLow,    EmotionalMiddle,    EmotionalHigh,     //
    IntellectualLow, IntellectualMiddle, IntellectualHigh,  //
    IntuitiveLow,    IntuitiveMiddle,    IntuitiveHigh,
};

// Kept out of line and out of interprocedural analysis so that its x87
// arithmetic stays inside the caller's ExtendedPrecisionScope.
#if defined(__clang__)
[[gnu::noinline]]  // clang has no noipa; noinline is the nearest it offers
#else
[[gnu::noipa]]
#endif
double
CycleCompatibility(DayNumber D1, DayNumber D2, long double period)
{
    // Dropping the sign makes the result the same whichever date comes first.
    const long double distance = std::fabs(static_cast<long double>(D1) - static_cast<long double>(D2));
    const long double x = distance / period;
    // Whole cycles fall away and only the position within the current one stays.
    const long double fraction = x - std::trunc(x);
    // Gives 100 at the start of a cycle, 0 at its middle and 100 again towards its end. With a
    // period of 28, a distance of 35 leaves the fraction 0.25 and gives 50.
    return static_cast<double>(std::fabs(1.0L - 2.0L * fraction) * 100.0L);
}

// The lower edge belongs to the higher band: exactly 60 is Middle and exactly 80 is High.
BandLevel Band(double value)
{
    if (value < 60) return BandLevel::Low;
    if (value < 80) return BandLevel::Middle;
    return BandLevel::High;
}

std::string_view BandText(Cycle cycle, BandLevel band)
{
    // With three bands, cycle 1 and band 2 give entry 5, EmotionalHigh. Nothing checks the range,
    // so both values must be real enumerators.
    return BandTexts[BandLevelCount * static_cast<std::size_t>(cycle) + static_cast<std::size_t>(band)];
}

Reading ComputeReading(DayNumber D1, DayNumber D2)
{
    Reading reading;
    {
        const ExtendedPrecisionScope extended;
        for (int cycle = Physical; cycle < CycleCount; ++cycle)
            reading.percentages[cycle] = CycleCompatibility(D1, D2, CyclePeriod[cycle]);
    }
    for (int cycle = Physical; cycle < CycleCount; ++cycle)
        reading.band_texts[cycle] = BandText(static_cast<Cycle>(cycle), Band(reading.percentages[cycle]));
    // Either of these two cycles is enough, and exactly 10 does not warn. The other cycles have no
    // say.
    if (reading.percentages[Emotional] < WarningBelow || reading.percentages[Intellectual] < WarningBelow)
        reading.WarningText = Warning;
    return reading;
}

}  // namespace biocompat
