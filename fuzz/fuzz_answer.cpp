// The whole plug-in through Answer, on the fake clock, from load to unload.
//
// An input is a script of lines (LF between them), one event each:
//   M<text>\t<destination>\t<sender>\t<sixth>  a chat message; fields left
//        out are "#chan", "bob" and "bob@example.org"
//   I<sixth>     an idle call: every string empty but Sixth (empty if left out)
//   +<ms>        the clock steps forward by that many milliseconds
//   Y<year>      the calendar year changes (held to 1970 to 9999)
//   S<d><n>      the locale's date and decimal separators (mapped onto the
//                characters a locale can give)
//   any other line is a chat message with the whole line as its text.
// In a field \n, \r, \t, \\ and \xHH stand for one byte, so any byte can be sent.
// After the script the clock runs on and idle calls drain whatever is queued.
//
// After every call the invariants of the boundary are checked: Reply written,
// empty or one PRIVMSG or NOTICE line without byte 0, 10 or 13; the six
// inputs unchanged; QueuePosition 0 exactly when LineQueue is empty; no line
// released within 2000 ms of the previous one; at most four lines for one
// accepted request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_interface/answer.h"
#include "host_interface/line_queue.h"
#include "host_interface/module_state.h"
#include "invariant.h"
#include "support/fake_clock.h"

namespace {

using namespace biocompat;

constexpr std::string_view DatePunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
constexpr std::int64_t StartOfRun = 1'000'000;
constexpr int StartYear = 2026;
constexpr std::size_t MostLinesPerRequest = 4;

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Unescape(std::string_view field)
{
    std::string bytes;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            bytes += field[i];
            continue;
        }
        const char next = field[i + 1];
        if (next == 'n' || next == 'r' || next == 't' || next == '\\') {
            bytes += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
            ++i;
        } else if (next == 'x' && i + 3 < field.size() && HexValue(field[i + 2]) >= 0 &&
                   HexValue(field[i + 3]) >= 0) {
            bytes += static_cast<char>(HexValue(field[i + 2]) * 16 + HexValue(field[i + 3]));
            i += 3;
        } else {
            bytes += field[i];
        }
    }
    return bytes;
}

std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

std::int64_t DecimalValue(std::string_view digits)
{
    std::int64_t value = 0;
    for (std::size_t i = 0; i < digits.size() && i < 9; ++i) {
        if (digits[i] < '0' || digits[i] > '9') break;
        value = value * 10 + (digits[i] - '0');
    }
    return value;
}

// An input buffer of exactly length + 1 bytes in its own heap block, so that
// ASan reports any read past what the plug-in was promised.
class Input {
public:
    explicit Input(std::string_view text)
        : length_(text.size() > 255 ? 255 : text.size()), bytes_(new unsigned char[length_ + 1])
    {
        bytes_[0] = static_cast<unsigned char>(length_);
        std::memcpy(bytes_.get() + 1, text.data(), length_);
        original_.assign(reinterpret_cast<const char*>(bytes_.get()), length_ + 1);
    }
    const CountedString* get() const { return reinterpret_cast<const CountedString*>(bytes_.get()); }
    bool Unchanged() const { return std::memcmp(bytes_.get(), original_.data(), original_.size()) == 0; }

private:
    std::size_t length_;
    std::unique_ptr<unsigned char[]> bytes_;
    std::string original_;
};

struct Call {
    std::string text, destination, sender, sixth;
};

class Session {
public:
    Session() : now_(StartOfRun)
    {
        testing::InstallFakeClock(now_, StartYear);
        PluginLoad();
        LocaleSeparators = {'.', ','};
    }
    ~Session() { PluginUnload(); }

    void Step(std::int64_t milliseconds)
    {
        now_ += milliseconds;
        testing::SetClock(now_);
    }

    void Make(const Call& call)
    {
        const Input text(call.text), destination(call.destination), sender(call.sender), fifth("PRIVMSG"),
            sixth(call.sixth), seventh(":bob!bob@example.org");
        auto reply = std::make_unique<CountedString>();
        std::memset(reply.get(), 'x', sizeof(CountedString));
        reply->length = 200;  // stale: Answer must write it on every call
        const std::size_t position_before = QueuePosition;

        Answer(reply.get(), text.get(), destination.get(), sender.get(), fifth.get(), sixth.get(),
               seventh.get());

        const std::string_view line(reply->text, reply->length);
        CheckReply(line);
        BIOCOMPAT_REQUIRE(text.Unchanged() && destination.Unchanged() && sender.Unchanged() &&
                              fifth.Unchanged() && sixth.Unchanged() && seventh.Unchanged(),
                          "an input was written");
        BIOCOMPAT_REQUIRE((QueuePosition == 0) == LineQueue.empty(),
                          "QueuePosition is 0 other than exactly when LineQueue is empty");
        CheckRelease(position_before, line);
    }

    bool Draining() const { return QueuePosition != 0; }

private:
    static void CheckReply(std::string_view line)
    {
        if (line.empty()) return;
        BIOCOMPAT_REQUIRE(line.starts_with("PRIVMSG ") || line.starts_with("NOTICE "),
                          "Reply is not written, or neither a PRIVMSG nor a NOTICE line");
        BIOCOMPAT_REQUIRE(line.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos,
                          "Reply holds a byte 0, 10 or 13");
    }

    void CheckRelease(std::size_t position_before, std::string_view line)
    {
        if (position_before == 0 && QueuePosition != 0) {
            BIOCOMPAT_REQUIRE(LineQueue.size() <= MostLinesPerRequest,
                              "more than four lines queued for a request");
            lines_of_request_ = 0;
        }
        // While a request is in progress, a reply other than the busy notice
        // is a released line.
        if (position_before == 0 || line.empty() || line.starts_with("NOTICE ")) return;
        if (last_release_) {
            BIOCOMPAT_REQUIRE(now_ - *last_release_ > ReleaseSpacingMilliseconds,
                              "a line released within 2000 ms of the previous one");
        }
        last_release_ = now_;
        ++lines_of_request_;
        BIOCOMPAT_REQUIRE(lines_of_request_ <= MostLinesPerRequest,
                          "more than four lines released for a request");
    }

    std::int64_t now_;
    std::optional<std::int64_t> last_release_;
    std::size_t lines_of_request_ = 0;
};

Call Message(std::string_view record)
{
    const auto fields = Split(record, '\t');
    Call call{Unescape(fields[0]), "#chan", "bob", "bob@example.org"};
    if (fields.size() > 1) call.destination = Unescape(fields[1]);
    if (fields.size() > 2) call.sender = Unescape(fields[2]);
    if (fields.size() > 3) call.sixth = Unescape(fields[3]);
    return call;
}

void Play(Session& session, std::string_view record)
{
    if (record.empty()) return;
    const char op = record.front();
    const std::string_view rest = record.substr(1);
    switch (op) {
        case 'M':
            session.Make(Message(rest));
            break;
        case 'I':
            session.Make({"", "", "", Unescape(rest)});
            break;
        case '+':
            session.Step(DecimalValue(rest));
            break;
        case 'Y': {
            const std::int64_t year = DecimalValue(rest);
            testing::SetClockYear(static_cast<int>(year < 1970 ? 1970 : year > 9999 ? 9999 : year));
            break;
        }
        case 'S':
            if (rest.size() >= 2) {
                LocaleSeparators.date =
                    DatePunctuation[static_cast<unsigned char>(rest[0]) % DatePunctuation.size()];
                LocaleSeparators.decimal = static_cast<char>('!' + static_cast<unsigned char>(rest[1]) % 94);
            }
            break;
        default:
            session.Make(Message(record));
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Session session;
    for (const std::string_view record : Split({reinterpret_cast<const char*>(data), size}, '\n'))
        Play(session, record);
    // A request of n lines takes n + 1 qualifying idle calls to drain.
    for (std::size_t i = 0; i <= MostLinesPerRequest + 1 && session.Draining(); ++i) {
        session.Step(ReleaseSpacingMilliseconds + 1);
        session.Make({});
    }
    BIOCOMPAT_REQUIRE(!session.Draining(), "idle calls more than 2 seconds apart do not drain the queue");
    return 0;
}
