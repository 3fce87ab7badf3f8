// What every adapter's test checks inside the real program: a local ngIRCd,
// the program connected to it with the adapter loaded and #test enabled
// (#off not), and alice, a client of the test's own, in both channels.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bot_harness.h"

namespace biocompat::adapters::testing {

using namespace biocompat::bot::testing;

// What the program under test has logged so far, for failure messages.
using ProgramLog = std::function<std::string()>;

// The path CMake gives the test: the built plug-in.
std::string PluginPath();
// A copy of the built plug-in at path, for a test to change under the program.
std::string CopyOfPlugin(const std::filesystem::path& path);
// Cuts the file at path to nothing in place, as a botched upgrade would: a
// program that has loaded it goes on as before.
void CutShort(const std::filesystem::path& path);

// alice, once she sees nick in #test and #off (within timeout, as the
// program may take a while to connect and join); throws otherwise.
LineSocket AliceWithBotIn(const Ngircd& server, const std::string& nick, Seconds timeout,
                          const ProgramLog& program);

// The example request in #test with a second one while it is answered,
// a private request, a request in #off, and a bad date: each answered as the
// IRC bot answers it, and the lines of a reading at least min_gap apart.
void ExpectAnswersAsTheBot(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                           Seconds min_gap = Seconds(1.95));

// argv as it must run for a program that refuses root (or makes root wait):
// run by root, it runs as nobody, and dir and all in it become nobody's.
std::vector<std::string> AsNobodyWhenRoot(std::vector<std::string> argv, const std::filesystem::path& dir);

}  // namespace biocompat::adapters::testing
