#include "compatibility/reading.h"

#include <array>
#include <initializer_list>

#include "compatibility/number_format.h"
#include "host_interface/line_queue.h"
#include "host_interface/module_state.h"
#include "host_interface/text.h"
#include "platform/cp1251_literal.h"

namespace biocompat {
namespace {

// Before each value: its label in the value's colour (04 physical,
// 03 emotional, 11 intellectual, 13 intuitive).
constexpr auto PhysicalLabel = ToCp1251(
    u8"Совместимость: \x03"
    u8"04физическая=");
constexpr auto EmotionalLabel = ToCp1251(
    u8"\x03"
    u8"03эмоциональная=");
constexpr auto IntellectualLabel = ToCp1251(
    u8"\x03"
    u8"11интеллектуальная=");
constexpr auto IntuitiveLabel = ToCp1251(
    u8"\x03"
    u8"13интуитивная=");
constexpr std::string_view ValueSeparator =
    "%\x03"
    "10, ";  // the comma in colour 10
constexpr std::string_view LastValueEnd = "%\x03";
// Every queued line is in colour 10.
constexpr std::string_view LineBody =
    " :\x03"
    "10";

constexpr std::string_view PrivmsgWord = "PRIVMSG ";

// "PRIVMSG " + ReplyTarget + " :" and colour 10, written into a buffer on
// the caller's stack.
using PrefixBuffer = std::array<char, PrivmsgWord.size() + MaxCountedLength + LineBody.size()>;

std::string_view WriteLinePrefix(PrefixBuffer& buffer)
{
    std::size_t size = 0;
    for (const std::string_view part : {PrivmsgWord, View(ReplyTarget), LineBody}) {
        part.copy(buffer.data() + size, part.size());
        size += part.size();
    }
    return {buffer.data(), size};
}

// The four percentages with their colour codes, uncut.
void AppendReadingText(std::string& out, const Reading& reading, char decimal_separator)
{
    constexpr std::string_view labels[CycleCount] = {PhysicalLabel, EmotionalLabel, IntellectualLabel,
                                                     IntuitiveLabel};
    for (int cycle = Physical; cycle < CycleCount; ++cycle) {
        out += labels[cycle];
        AppendPercentage(out, reading.percentages[cycle], decimal_separator);
        out += cycle + 1 < CycleCount ? ValueSeparator : LastValueEnd;
    }
}

// Each queued line is built in one allocation of its final size.
void QueueTextLine(std::string_view prefix, std::initializer_list<std::string_view> parts)
{
    std::size_t size = prefix.size();
    for (const std::string_view part : parts) size += part.size();
    std::string line;
    line.reserve(size);
    line += prefix;
    for (const std::string_view part : parts) line += part;
    QueueLine(std::move(line));
}

}  // namespace

std::string ReadingLine(const Reading& reading, char decimal_separator)
{
    std::string line;
    line.reserve(MaxCountedLength);
    AppendReadingText(line, reading, decimal_separator);
    if (line.size() > MaxCountedLength) line.resize(MaxCountedLength);
    return line;
}

void ComposeReading(const Reading& reading)
{
    PrefixBuffer buffer;
    const std::string_view prefix = WriteLinePrefix(buffer);
    // The first line is the prefix and its reading, the reading cut to 255
    // characters, as ReadingLine gives it.
    std::string first;
    first.reserve(prefix.size() + MaxCountedLength);
    first += prefix;
    AppendReadingText(first, reading, LocaleSeparators.decimal);
    if (first.size() > prefix.size() + MaxCountedLength) first.resize(prefix.size() + MaxCountedLength);
    QueueLine(std::move(first));
    QueueTextLine(prefix, {reading.band_texts[Physical], " ", reading.band_texts[Emotional]});
    QueueTextLine(prefix, {reading.band_texts[Intellectual], " ", reading.band_texts[Intuitive]});
    if (!reading.WarningText.empty()) QueueTextLine(prefix, {reading.WarningText});
    StartRelease();
}

}  // namespace biocompat
