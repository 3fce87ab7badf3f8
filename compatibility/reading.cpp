#include "compatibility/reading.h"

#include "compatibility/number_format.h"
#include "host_interface/line_queue.h"
#include "host_interface/module_state.h"
#include "host_interface/text.h"
#include "platform/cp1251_literal.h"

namespace biocompat {
namespace {

// Before each value: its label in the value's colour (04 physical,
// 03 emotional, 11 intellectual, 13 intuitive).
constexpr auto PhysicalLabel = ToCp1251(u8"Совместимость: \x03" u8"04физическая=");
constexpr auto EmotionalLabel = ToCp1251(u8"\x03" u8"03эмоциональная=");
constexpr auto IntellectualLabel = ToCp1251(u8"\x03" u8"11интеллектуальная=");
constexpr auto IntuitiveLabel = ToCp1251(u8"\x03" u8"13интуитивная=");
constexpr std::string_view ValueSeparator = "%\x03" "10, ";  // the comma in colour 10
constexpr std::string_view LastValueEnd = "%\x03";
// Every queued line is in colour 10.
constexpr std::string_view LineBody = " :\x03" "10";

std::string LinePrefix()
{
    std::string prefix = "PRIVMSG ";
    prefix += View(ReplyTarget);
    prefix += LineBody;
    return prefix;
}

}  // namespace

std::string ReadingLine(const Reading& reading, char decimal_separator)
{
    constexpr std::string_view labels[CycleCount] = {PhysicalLabel, EmotionalLabel, IntellectualLabel,
                                                     IntuitiveLabel};
    std::string line;
    for (int cycle = Physical; cycle < CycleCount; ++cycle) {
        line += labels[cycle];
        AppendPercentage(line, reading.percentages[cycle], decimal_separator);
        line += cycle + 1 < CycleCount ? ValueSeparator : LastValueEnd;
    }
    if (line.size() > MaxCountedLength) line.resize(MaxCountedLength);
    return line;
}

void ComposeReading(const Reading& reading)
{
    const std::string prefix = LinePrefix();
    QueueLine(prefix + ReadingLine(reading, LocaleSeparators.decimal));
    QueueLine(prefix + std::string(reading.band_texts[Physical]) + ' ' + std::string(reading.band_texts[Emotional]));
    QueueLine(prefix + std::string(reading.band_texts[Intellectual]) + ' ' +
              std::string(reading.band_texts[Intuitive]));
    if (!reading.WarningText.empty()) QueueLine(prefix + std::string(reading.WarningText));
    StartRelease();
}

}  // namespace biocompat
