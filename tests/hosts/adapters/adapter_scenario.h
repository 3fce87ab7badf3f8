// What every adapter's test checks inside the real program: a local ngIRCd,
// the program connected to it with the adapter loaded and #test enabled
// (#off not), and alice, a client of the test's own, in both channels.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bot_harness.h"
#include "services_stack.h"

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

// The project installed with "cmake --install" into a folder of dir, as a
// user installs it into a prefix of their own: its path. Readable by all, so
// that a program run as nobody reads from it wherever the build is.
std::filesystem::path InstalledPrefix(const TempDir& dir);

// How a reading goes out. Its lines are checked at the plug-in's boundary
// (the release probe, WithReleaseProbe): each one the program sent was
// released, more than 2 s after the one before. What alice receives is
// checked for order and completeness, and for min_gap between lines (the
// adapters' gate: nothing bunched up, which a slow machine only widens);
// the time to the first line and the gaps are printed as figures, not
// bounded, since they are the machine's as much as the program's.
struct Pace {
    Seconds min_gap = Seconds(1.95);
    // Whether a request told to wait is answered once the reading before
    // it ends (the fair share's waiting list).
    bool answers_who_waited = true;
};

// Puts the release probe in place of the plug-in installed in prefix, the
// real one beside it, with its log at log (a file the program may write):
// the environment the program must be started with. The readings checked
// from then on are checked against the releases it logs.
std::vector<std::string> WithReleaseProbe(const std::filesystem::path& prefix,
                                          const std::filesystem::path& log);

// alice, once she sees nick in #test and #off (within timeout, as the
// program may take a while to connect and join); throws otherwise.
LineSocket AliceWithBotIn(const Ngircd& server, const std::string& nick, Seconds timeout,
                          const ProgramLog& program);
LineSocket AliceWithBotIn(std::uint16_t port, const std::string& nick, Seconds timeout,
                          const ProgramLog& program);

// The example request in #test with a second and a third one while it is
// answered (one busy notice; the latest answered once the first reading
// ends, when the adapter keeps who waits), a private request, a request in #off, and a bad date: each
// answered as the IRC bot answers it, and the lines of a reading at least min_gap apart.
void ExpectAnswersAsTheBot(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                           const Pace& pace = {});

// The example request in #test, cut after its first line by stop (an unload,
// reload or rehash) and the adapter started again by start: nothing more of
// that reading comes, and the next request is answered whole, paced.
void ExpectNothingAfterStop(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                            const std::function<void()>& stop, const std::function<void()>& start,
                            const Pace& pace = {});

// Waits until the program has sent what it sends after joining and its
// queue is empty: a bad date answered, then nothing from nick for 2.5 s.
void WaitUntilQuiet(LineSocket& alice, const std::string& nick, const ProgramLog& program);

// Requests in #test that begin with formatting (a colour, bold), each
// answered as the plain request is.
void ExpectFormattedRequestsAnswered(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                                     const Pace& pace = {});

// The program's user sends the example request into #test (send_own): alice
// sees it, then its reading, paced (the request itself may take a turn of
// the program's queue before its first line).
void ExpectOwnRequestAnswered(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                              const std::function<void()>& send_own, const Pace& pace = {});

// alice's example request in #test, and the program's user's own (send_own)
// once its first line is out: her reading goes on at its pace, and the
// user's request, told to wait, is answered after it. Where the user sees
// the busy notice is the program's to check.
void ExpectOwnRequestWhileBusy(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                               const std::function<void()>& send_own, const Pace& pace = {});

// bob and carl join #test on the server at port, and prefer (voice, an
// account) sets carl apart; alice's example request in #test, and while its
// reading goes out bob asks in #test (other dates), then carl, 0.5 s later:
// carl's reading comes before bob's, though bob asked first and both joined
// just now.
void ExpectPreferredServedFirst(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                                std::uint16_t port, const std::function<void(LineSocket& carl)>& prefer);

// A network with accounts (InspIRCd with Atheme's services, which announce
// them with account-notify, extended-join and account-tag) on which carl
// has one; IdentifyAsCarl, as carl's prefer above, logs him in to it.
std::unique_ptr<ServicesStack> NetworkWithCarlsAccount(const TempDir& dir, const Certificates& certificates);
void IdentifyAsCarl(LineSocket& carl);

// argv as it must run for a program that refuses root (or makes root wait):
// run by root, it runs as nobody, and dir and all in it become nobody's.
std::vector<std::string> AsNobodyWhenRoot(std::vector<std::string> argv, const std::filesystem::path& dir);

}  // namespace biocompat::adapters::testing
