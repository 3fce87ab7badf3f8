/*
 * Checks the step that turns two day numbers into four percentages, a band text for each and a
 * warning that may be empty. The table rows hold a distance in days, from which a test builds the
 * two day numbers, and the percentages are compared in the form AppendPercentage writes. Bands and
 * warnings are checked separately from that form, because rounding can hide on which side of a
 * border a value lies. The x86 test changes the processor's floating-point mode and has to put it
 * back.
 */
#include "compatibility/cycles.h"

#include <gtest/gtest.h>

#include "compatibility/number_format.h"

namespace biocompat {
namespace {

using enum BandLevel;

struct ReadingCase {
    const char* name;
    int distance;                                 // days
    std::array<const char*, CycleCount> written;  // as the reading line writes them
    std::array<BandLevel, CycleCount> bands;
    bool warning;
};

// The index in written and bands is the cycle, so both lists must keep the order of the Cycle
// enum. The last two rows show that a value below 10 is not enough for a warning: 2,52 in the
// intellectual cycle gives one, 0,26 in the intuitive cycle does not.
const ReadingCase ReadingCases[] = {
    {"same day", 0, {"100", "100", "100", "100"}, {High, High, High, High}, false},
    {"one day", 1, {"91,56", "92,96", "93,97", "94,72"}, {High, High, High, High}, false},
    {"the usage example", 334, {"80,06", "49,95", "85,76", "62,46"}, {High, Low, High, Middle}, false},
    {"emotional below 10", 14, {"18,2", "1,5", "15,57", "26,12"}, {Low, Low, Low, Low}, true},
    {"intellectual below 10", 17, {"43,53", "19,61", "2,52", "10,29"}, {Low, Low, Low, Low}, true},
    {"intuitive below 10 warns not", 19, {"60,42", "33,68", "14,58", "0,26"}, {Middle, Low, Low, Low}, false},
};

TEST(ComputeReading, GivesPercentagesBandsAndWarning)
{
    // 334 days after this date is 11.11.1981, so the row for 334 days is the date pair of the
    // usage example.
    const DayNumber base = DaysSinceEpoch(1980, 12, 12);
    for (const auto& row : ReadingCases) {
        SCOPED_TRACE(row.name);
        const Reading reading = ComputeReading(base + row.distance, base);
        // The counter is an int because an enum has no built-in ++; hence the cast back for
        // BandText.
        for (int cycle = Physical; cycle < CycleCount; ++cycle) {
            SCOPED_TRACE(cycle);
            std::string written;
            AppendPercentage(written, reading.percentages[cycle], ',');
            EXPECT_EQ(written, row.written[cycle]);
            EXPECT_EQ(reading.band_texts[cycle], BandText(static_cast<Cycle>(cycle), row.bands[cycle]));
        }
        EXPECT_EQ(reading.WarningText.empty(), !row.warning);
    }
}

// The band and the warning go by the value, not by its rounded form.
struct BorderCase {
    const char* name;
    int distance;
    Cycle cycle;
    const char* written;
    BandLevel band;
    bool warning;
};

// In the first row the value lies between 59.995 and 60, so it is written 60 but keeps the Low
// text; deciding on the written number would give Middle. The two rows at 10 do the same for the
// warning, which must still be given.
const BorderCase BorderCases[] = {
    {"physical written 60 lies below", 4425, Physical, "60", Low, false},
    {"physical written 80 lies below", 11207, Physical, "80", Middle, false},
    {"intellectual written 80 lies below", 11803, Intellectual, "80", Middle, false},
    {"emotional written 10 lies below", 5897, Emotional, "10", Low, true},
    {"intellectual written 10 lies below", 2804, Intellectual, "10", Low, true},
};

TEST(ComputeReading, DecidesOnTheValueNotOnItsRoundedForm)
{
    for (const auto& row : BorderCases) {
        SCOPED_TRACE(row.name);
        const Reading reading = ComputeReading(row.distance, 0);
        std::string written;
        AppendPercentage(written, reading.percentages[row.cycle], ',');
        EXPECT_EQ(written, row.written);
        EXPECT_EQ(reading.band_texts[row.cycle], BandText(row.cycle, row.band));
        EXPECT_EQ(reading.WarningText.empty(), !row.warning);
    }
}

TEST(ComputeReading, OrderOfTheDatesDoesNotMatter)
{
    for (int distance : {1, 14, 334, 4425, 36500}) {
        const Reading forward = ComputeReading(40000 + distance, 40000);
        const Reading backward = ComputeReading(40000, 40000 + distance);
        // The doubles are compared without a tolerance, so both orders have to give exactly equal
        // values.
        EXPECT_EQ(forward.percentages, backward.percentages) << distance;
    }
}

TEST(Band, BordersBelongToTheUpperBand)
{
    EXPECT_EQ(Band(0), Low);
    EXPECT_EQ(Band(59.999999), Low);
    EXPECT_EQ(Band(60), Middle);
    EXPECT_EQ(Band(79.999999), Middle);
    EXPECT_EQ(Band(80), High);
    EXPECT_EQ(Band(100), High);
}

TEST(BandTexts, NoLineEndsInABlank)
{
    for (std::string_view text : BandTexts) {
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.back(), ' ');
    }
}

#if defined(__i386__) || defined(__x86_64__)
unsigned short ReadControlWord()
{
    unsigned short control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    return control;
}
void WriteControlWord(unsigned short control) { __asm__ volatile("fldcw %0" : : "m"(control)); }

// A host that lowered the x87 precision to 53 bits gets the same reading
// (one day apart, the emotional value differs in its last bits otherwise)
// and its own control word back.
TEST(ComputeReading, IsIndependentOfTheCallersPrecisionControl)
{
    const Reading extended = ComputeReading(1, 0);
    const unsigned short caller = ReadControlWord();
    // Bits 8 and 9 select the x87 precision, and 0x0200 there means 53 bits. A control word of
    // 0x037F becomes 0x027F; rounding mode and exception masks stay as they were.
    const unsigned short lowered = static_cast<unsigned short>((caller & ~0x0300) | 0x0200);
    WriteControlWord(lowered);
    const Reading under_53_bits = ComputeReading(1, 0);
    const unsigned short after = ReadControlWord();
    // Restored before the checks, so that they and the tests after this one run in the mode the
    // process had.
    WriteControlWord(caller);
    EXPECT_EQ(after, lowered);
    EXPECT_EQ(under_53_bits.percentages, extended.percentages);
}
#endif

}  // namespace
}  // namespace biocompat
