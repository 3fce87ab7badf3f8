// The C interface over ChatAdapter, with the plug-in it loads.
#include "hosts/driver/driver.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/common/chat_adapter.h"
#include "hosts/common/module_location.h"
#include "hosts/common/plugin_library.h"
#include "hosts/common/text_encoding.h"

using biocompat::host::ChatAdapter;
using biocompat::host::LineRole;
using biocompat::host::MessageOutcome;

// biocompat_driver_message_from and biocompat_driver_take_line hand these enums to C by a plain
// cast, so the numbers must match the constants in driver.h. A renumbered enum stops the build
// here instead of giving hosts wrong results.
static_assert(static_cast<int>(MessageOutcome::Chat) == BIOCOMPAT_CHAT);
static_assert(static_cast<int>(MessageOutcome::Answered) == BIOCOMPAT_ANSWERED);
static_assert(static_cast<int>(MessageOutcome::ReadingBegun) == BIOCOMPAT_READING_BEGUN);
static_assert(static_cast<int>(MessageOutcome::Busy) == BIOCOMPAT_BUSY);
static_assert(static_cast<int>(LineRole::Reply) == BIOCOMPAT_LINE_REPLY);
static_assert(static_cast<int>(LineRole::BusyNotice) == BIOCOMPAT_LINE_BUSY_NOTICE);
static_assert(static_cast<int>(LineRole::Reading) == BIOCOMPAT_LINE_READING);

// The state behind one handle. Members are destroyed in reverse order, so adapter, whose callback
// holds a bare pointer to library, goes first. lines queues what the adapter produced until the
// host takes it.
struct biocompat_driver {
    std::unique_ptr<biocompat::host::PluginLibrary> library;
    std::unique_ptr<ChatAdapter> adapter;
    std::deque<biocompat::host::RoutedLine> lines;
};

namespace {

// A time in milliseconds becomes a point counted from the clock's epoch: 1500 is 1.5 s after it.
// Negative values read the clock now, so a host must not mix both forms unless its own times come
// from biocompat_driver_now.
ChatAdapter::Clock::time_point At(long long now_ms)
{
    if (now_ms < 0) return ChatAdapter::Clock::now();
    return ChatAdapter::Clock::time_point(std::chrono::milliseconds(now_ms));
}

// Building a string_view from a null char pointer is undefined, so optional C arguments pass
// through here; null and "" then look the same to the code behind.
std::string_view Or(const char* text)
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}

// Cuts text to fit and ends it with a NUL: "abcdef" into a buffer of 4 becomes "abc". With no
// buffer or size 0 nothing is written, not even the NUL.
void Copy(std::string_view text, char* out, std::size_t size)
{
    if (out == nullptr || size == 0) return;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// "key=value" lines; an unknown key or a value that is no number is an error.
bool ReadSettings(std::string_view text, biocompat::host::DriverSettings& settings,
                  ChatAdapter::Clock::duration& settled, std::string& problem)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::size_t equals = line.find('=');
        const std::string key(line.substr(0, equals));
        const std::string value(equals == std::string_view::npos ? "" : line.substr(equals + 1));
        char* rest = nullptr;
        const long number = std::strtol(value.c_str(), &rest, 10);
        // *rest is the first character strtol did not take, so "12x" stops at 'x' and is refused.
        // A value too large for long comes back as LONG_MAX, which the upper limit refuses too.
        if (value.empty() || *rest != '\0' || number < 0 || number > 86400) {
            // Earlier lines have been applied by now; biocompat_driver_open throws the half-filled
            // settings away.
            problem = "setting " + key + ": not a whole number from 0 to 86400: " + value;
            return false;
        }
        if (key == "reports_sent") {
            settings.host_reports_sent = number != 0;
        } else if (key == "wait_seconds") {
            settings.fair.wait = std::chrono::seconds(number);
        } else if (key == "cooldown_seconds") {
            settings.fair.reading_cooldown = std::chrono::seconds(number);
        } else if (key == "most_waiting") {
            settings.fair.most_waiting = static_cast<std::size_t>(number);
        } else if (key == "prefer_accounts") {
            settings.fair.prefer_accounts = number != 0;
        } else if (key == "settled_minutes") {
            settled = std::chrono::minutes(number);
        } else {
            problem = "unknown setting: " + key;
            return false;
        }
    }
    return true;
}

// Only its address matters: it lies inside this library, which lets InstalledPluginFor find the
// plug-in installed beside it.
void Installed() {}

// Appends at the back while biocompat_driver_take_line removes from the front, so lines leave in
// the order the adapter gave them.
void Keep(biocompat_driver* driver, std::vector<biocompat::host::RoutedLine> lines)
{
    for (auto& line : lines) driver->lines.push_back(std::move(line));
}

}  // namespace

extern "C" {

// Exceptions must not cross into C, so failures end here as a null result with the text in error.
// Until release, unique_ptr owns the half-built driver and frees it if a later step throws.
biocompat_driver* biocompat_driver_open(const char* plugin_path, const char* settings_text, char* error,
                                        size_t error_size)
{
    try {
        biocompat::host::DriverSettings settings;
        std::string problem;
        ChatAdapter::Clock::duration settled = ChatAdapter::DefaultSettled;
        if (!ReadSettings(Or(settings_text), settings, settled, problem)) {
            Copy(problem, error, error_size);
            return nullptr;
        }
        std::string path(Or(plugin_path));
        if (path.empty())
            path = biocompat::host::InstalledPluginFor(reinterpret_cast<const void*>(&Installed), 0);
        auto driver = std::make_unique<biocompat_driver>();
        driver->library = std::make_unique<biocompat::host::PluginLibrary>(path);
        // The captured pointer stays valid after release: the PluginLibrary sits on the heap, and
        // only ownership of the driver around it passes to the caller.
        driver->adapter = std::make_unique<ChatAdapter>(
            [library = driver->library.get()](const biocompat::host::PluginCall& call) {
                return library->Call(call);
            },
            ChatAdapter::Clock::now(), settings);
        driver->adapter->SetSettledAfter(settled);
        return driver.release();
    } catch (const std::exception& failure) {
        Copy(failure.what(), error, error_size);
        return nullptr;
    }
}

void biocompat_driver_close(biocompat_driver* driver) { delete driver; }

void biocompat_driver_network(biocompat_driver* driver, const char* route, const char* key, const char* value)
{
    if (driver == nullptr) return;
    driver->adapter->NetworkSays(std::string(Or(route)), Or(key), Or(value));
}

int biocompat_driver_message(biocompat_driver* driver, long long now_ms, const char* route,
                             const char* destination, const char* nick, const char* user_host,
                             const char* account, const char* text)
{
    // Without knowledge of the sender the message counts as not voiced and in no shared channel.
    return biocompat_driver_message_from(driver, now_ms, route, destination, nick, user_host, account, text,
                                         0, BIOCOMPAT_IN_NO_CHANNEL);
}

int biocompat_driver_message_from(biocompat_driver* driver, long long now_ms, const char* route,
                                  const char* destination, const char* nick, const char* user_host,
                                  const char* account, const char* text, int voiced,
                                  long long in_channel_since_ms)
{
    if (driver == nullptr || route == nullptr || destination == nullptr || nick == nullptr || text == nullptr)
        return BIOCOMPAT_ERROR;
    std::optional<ChatAdapter::Clock::time_point> since;
    // Both markers are the extreme values of long long and are tested before the conversion, so
    // neither is taken for a time. since stays empty for a sender in no shared channel.
    if (in_channel_since_ms == BIOCOMPAT_SINCE_JOINED)
        since = ChatAdapter::SinceJoined;
    else if (in_channel_since_ms != BIOCOMPAT_IN_NO_CHANNEL)
        since = ChatAdapter::Clock::time_point(std::chrono::milliseconds(in_channel_since_ms));
    try {
        biocompat::host::MessageOutcome outcome = biocompat::host::MessageOutcome::Chat;
        // The lines go into the queue and only the outcome is returned, so a host goes on to
        // biocompat_driver_take_line after this call.
        Keep(driver, driver->adapter->OnMessage({.text = text,
                                                 .destination = destination,
                                                 .nick = nick,
                                                 .user_host = Or(user_host),
                                                 .account = Or(account),
                                                 .trusted = voiced != 0,
                                                 .in_channel_since = since},
                                                route, At(now_ms), &outcome));
        return static_cast<int>(outcome);
    } catch (const std::exception&) {
        return BIOCOMPAT_ERROR;  // out of memory: the message is lost, nothing else
    }
}

void biocompat_driver_idle(biocompat_driver* driver, long long now_ms)
{
    if (driver == nullptr) return;
    try {
        Keep(driver, driver->adapter->OnIdle(At(now_ms)));
    } catch (const std::exception&) {
    }
}

int biocompat_driver_next_call(const biocompat_driver* driver, long long* at_ms)
{
    if (driver == nullptr) return 0;
    const auto next = driver->adapter->NextIdle();
    // *at_ms is left as it was whenever the result is 0, so a host must look at the result first.
    if (!next) return 0;
    // Rounded up: a call at the millisecond given is never before it is due.
    if (at_ms != nullptr)
        *at_ms = std::chrono::ceil<std::chrono::milliseconds>(next->time_since_epoch()).count();
    return 1;
}

int biocompat_driver_take_line(biocompat_driver* driver, char* route, size_t route_size, char* line,
                               size_t line_size, int* role)
{
    if (driver == nullptr || driver->lines.empty()) return 0;
    const biocompat::host::RoutedLine next = std::move(driver->lines.front());
    driver->lines.pop_front();
    // Each buffer needs one byte more than its text for the NUL: a line of 100 bytes needs 101.
    // Both sizes are checked before either buffer is written.
    if (line == nullptr || line_size <= next.line.size() || route == nullptr ||
        route_size <= next.route.size())
        return 0;
    Copy(next.line, line, line_size);
    Copy(next.route, route, route_size);
    if (role != nullptr) *role = static_cast<int>(next.role);
    return 1;
}

void biocompat_driver_line_sent(biocompat_driver* driver, long long now_ms)
{
    if (driver != nullptr) driver->adapter->LineSent(At(now_ms));
}

void biocompat_driver_network_stopped(biocompat_driver* driver, const char* route)
{
    if (driver == nullptr) return;
    const std::string stopped(Or(route));
    driver->adapter->EndRoute(stopped);
    // Lines already queued here have left the adapter, so ending the route there does not reach
    // them; they are removed separately, while other routes keep theirs in order.
    std::erase_if(driver->lines,
                  [&](const biocompat::host::RoutedLine& line) { return line.route == stopped; });
}

size_t biocompat_driver_waiting(biocompat_driver* driver, long long now_ms)
{
    return driver != nullptr ? driver->adapter->waiting(At(now_ms)) : 0;
}

long long biocompat_driver_now(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(ChatAdapter::Clock::now().time_since_epoch())
        .count();
}

int biocompat_driver_is_request(const char* text)
{
    if (text == nullptr) return 0;
    try {
        // The check runs on Windows-1251 text, so the UTF-8 is converted first; no driver needs to
        // be open.
        return biocompat::host::IsPluginRequest(biocompat::host::Utf8ToCp1251(text)) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // extern "C"
