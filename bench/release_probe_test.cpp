// The release probe between a host and the plug-in: it passes every call on
// unchanged and notes chat events, answers and releases, and nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_interface/answer.h"

namespace {

CountedString Counted(const std::string& text)
{
    CountedString s;
    std::memset(&s, 0, sizeof s);
    s.length = static_cast<unsigned char>(text.size());
    std::memcpy(s.text, text.data(), text.size());
    return s;
}

class ReleaseProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/biocompat-probe-test-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        log_ = name;
        setenv("BIOCOMPAT_PROBE_PLUGIN", BIOCOMPAT_LIBRARY, 1);
        setenv("BIOCOMPAT_PROBE_LOG", log_.c_str(), 1);
        library_ = dlopen(BIOCOMPAT_PROBE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        answer_ = reinterpret_cast<AnswerFunction>(dlsym(library_, "Answer"));
        ASSERT_NE(answer_, nullptr);
    }
    void TearDown() override
    {
        if (library_ != nullptr) dlclose(library_);
        unlink(log_.c_str());
    }

    std::string Call(const std::string& text, const std::string& sixth)
    {
        CountedString reply;
        std::memset(&reply, 0x55, sizeof reply);
        const CountedString t = Counted(text), d = Counted("#chan"), s = Counted("bob"), fifth = Counted(""),
                            six = Counted(sixth), seventh = Counted("");
        answer_(&reply, &t, &d, &s, &fifth, &six, &seventh);
        return {reply.text, reply.length};
    }

    // The kinds of the notes so far, in order.
    std::vector<std::string> Notes() const
    {
        std::ifstream log(log_);
        std::vector<std::string> kinds;
        long long nanoseconds = 0;
        std::string kind;
        while (log >> nanoseconds >> kind) kinds.push_back(kind);
        return kinds;
    }

    std::string log_;
    void* library_ = nullptr;
    AnswerFunction answer_ = nullptr;
};

TEST_F(ReleaseProbe, PassesCallsOnAndNotesEventsAnswersAndReleases)
{
    EXPECT_EQ(Call("hello", "bob@example.org"), "");
    EXPECT_EQ(Call("!CP", "bob@example.org").rfind("PRIVMSG #chan :", 0), 0u);
    EXPECT_EQ(Call("", ""), "");
    EXPECT_EQ(Notes(), (std::vector<std::string>{"event", "event", "answer"}));

    // The plug-in's own clock paces the first line: it goes out on an idle
    // call more than 2 s after the plug-in was loaded.
    EXPECT_EQ(Call("!CP 11.11.1981 12.12.1980", "bob@example.org"), "");
    std::string released;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (released.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = Call("", "");
    }
    EXPECT_EQ(released.rfind("PRIVMSG #chan :", 0), 0u);
    EXPECT_EQ(Notes(), (std::vector<std::string>{"event", "event", "answer", "event", "release"}));
}

}  // namespace
