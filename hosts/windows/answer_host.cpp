// answer-host: a 32-bit Windows host for biocompat.dll that loads and calls
// the plug-in as the bots it was written for do. It plays a script of chat
// messages and idle periods against the plug-in and prints every non-empty
// reply, one line each, in the plug-in's own bytes (Windows-1251).
//
// Script lines (blank lines and lines starting with '#' are skipped):
//   say DESTINATION SENDER SIXTH TEXT   a chat event; TEXT runs to the line end
//   idle MILLISECONDS                   idle calls every 50 ms for that long
//
// Besides playing, it checks what a host can see of the plug-in's manners:
// that no input buffer is written, that the x87 control word it set is still
// in force after loading and after each call, and (--check-stack) that each
// call removed its seven arguments and kept the registers a caller relies on.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "answer.h"

static_assert(sizeof(void*) == 4, "answer-host is a 32-bit program");

namespace {

constexpr DWORD IdleTickMilliseconds = 50;
constexpr int StdcallArgumentBytes = 7 * sizeof(void*);

// Calls Answer exactly as a __stdcall caller does (the seven pointers pushed
// from last to first) and returns how many bytes of arguments the callee
// took off the stack: 28 for a __stdcall Answer, 0 for a __cdecl one. It
// returns -1 when the callee did not keep EBX and ESI, which a caller may
// rely on across the call.
extern "C" int MeasuredAnswerCall(AnswerFunction answer, CountedString* const* arguments);
asm(R"(
    .text
    .globl _MeasuredAnswerCall
    .def _MeasuredAnswerCall; .scl 2; .type 32; .endef
_MeasuredAnswerCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl $0x5eb1c0de, %ebx
    movl $6, %ecx
1:  pushl (%esi,%ecx,4)
    decl %ecx
    jns 1b
    movl %esp, %edi
    call *8(%ebp)
    cmpl $0x5eb1c0de, %ebx
    jne 2f
    cmpl 12(%ebp), %esi
    jne 2f
    movl %esp, %eax
    subl %edi, %eax
    jmp 3f
2:  movl $-1, %eax
3:  leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

unsigned short ReadX87ControlWord()
{
    unsigned short control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    return control;
}

std::string Hexadecimal(unsigned short control)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", control);
    return text;
}

void WriteX87ControlWord(unsigned short control) { __asm__ volatile("fldcw %0" : : "m"(control)); }

// Precision control is bits 8 and 9: 00 for 24 bits, 10 for 53, 11 for 64.
void SetX87Precision(int bits)
{
    const unsigned short field = bits == 24 ? 0x0000 : bits == 53 ? 0x0200 : 0x0300;
    WriteX87ControlWord(static_cast<unsigned short>((ReadX87ControlWord() & ~0x0300) | field));
}

struct Options {
    std::string library = "biocompat.dll";
    std::string script;
    int x87_precision = 0;  // 0: leave the control word as the run-time set it
    std::string c_locale;   // empty: leave the C run-time in the "C" locale
    bool check_stack = false;
};

void PrintUsage(std::FILE* to)
{
    std::fputs(
        "Usage: answer-host [--dll PATH] [--x87-precision 24|53|64] [--c-locale NAME]\n"
        "                   [--check-stack] SCRIPT\n"
        "Loads the plug-in DLL (biocompat.dll by default), plays SCRIPT against its\n"
        "Answer and prints every non-empty reply on a line of its own.\n"
        "\n"
        "  --dll PATH              the plug-in to load\n"
        "  --x87-precision BITS    set the x87 precision control before loading it\n"
        "  --c-locale NAME         set the C run-time's locale (setlocale) before\n"
        "                          loading it, e.g. English or Russian\n"
        "  --check-stack           make each call through a thunk that checks the\n"
        "                          callee removed its 28 bytes of arguments\n"
        "  --help                  show this text\n"
        "\n"
        "Script lines ('#' starts a comment line):\n"
        "  say DESTINATION SENDER SIXTH TEXT   a chat event (SIXTH must not be blank)\n"
        "  idle MILLISECONDS                   idle calls every 50 ms for that long\n",
        to);
}

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--help") {
            PrintUsage(stdout);
            std::exit(0);
        } else if (argument == "--dll" && has_value) {
            options.library = argv[++i];
        } else if (argument == "--x87-precision" && has_value) {
            const std::string_view bits = argv[++i];
            if (bits != "24" && bits != "53" && bits != "64") {
                std::fprintf(stderr, "answer-host: the x87 precision is 24, 53 or 64 bits, not %s\n",
                             argv[i]);
                return std::nullopt;
            }
            options.x87_precision = std::atoi(argv[i]);
        } else if (argument == "--c-locale" && has_value) {
            options.c_locale = argv[++i];
        } else if (argument == "--check-stack") {
            options.check_stack = true;
        } else if (!argument.starts_with("--") && options.script.empty()) {
            options.script = argv[i];
        } else {
            std::fprintf(stderr, "answer-host: unexpected argument %s (try --help)\n", argv[i]);
            return std::nullopt;
        }
    }
    if (options.script.empty()) {
        std::fputs("answer-host: no script given (try --help)\n", stderr);
        return std::nullopt;
    }
    return options;
}

CountedString Counted(std::string_view text)
{
    CountedString s;
    std::memset(&s, 0x5A, sizeof s);  // bytes past the length must not matter
    s.length = static_cast<unsigned char>(text.size() > 255 ? 255 : text.size());
    std::memcpy(s.text, text.data(), s.length);
    return s;
}

class Host {
public:
    Host(AnswerFunction answer, const Options& options, unsigned short control_word)
        : answer_(answer), options_(options), control_word_(control_word)
    {
    }

    // One call; prints the reply unless it is empty. False on a fault.
    bool Call(std::string_view text, std::string_view destination, std::string_view sender,
              std::string_view sixth)
    {
        CountedString in[6] = {Counted(text), Counted(destination), Counted(sender),
                               Counted(""),   Counted(sixth),       Counted("")};
        CountedString before[6];
        std::memcpy(before, in, sizeof in);
        CountedString reply;
        std::memset(&reply, 0x77, sizeof reply);
        ++calls_;

        if (options_.check_stack) {
            CountedString* const arguments[7] = {&reply, &in[0], &in[1], &in[2], &in[3], &in[4], &in[5]};
            const int removed = MeasuredAnswerCall(answer_, arguments);
            if (removed < 0) return Fault("Answer did not keep EBX and ESI");
            if (removed != StdcallArgumentBytes)
                return Fault("Answer removed " + std::to_string(removed) + " bytes of arguments, not 28");
        } else {
            answer_(&reply, &in[0], &in[1], &in[2], &in[3], &in[4], &in[5]);
        }

        const unsigned short control_word = ReadX87ControlWord();
        if (control_word != control_word_)
            return Fault("the x87 control word changed to " + Hexadecimal(control_word));
        if (std::memcmp(before, in, sizeof in) != 0) return Fault("Answer wrote an input buffer");
        if (reply.length == 0x77 && reply.text[0] == 0x77) return Fault("Answer left Reply unwritten");
        if (reply.length != 0) {
            std::fwrite(reply.text, 1, reply.length, stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        return true;
    }

    bool Idle(DWORD milliseconds)
    {
        const ULONGLONG end = GetTickCount64() + milliseconds;
        while (GetTickCount64() < end) {
            Sleep(IdleTickMilliseconds);
            if (!Call("", "", "", "")) return false;
        }
        return true;
    }

    unsigned long Calls() const { return calls_; }

private:
    bool Fault(const std::string& what)
    {
        std::fprintf(stderr, "answer-host: call %lu: %s\n", calls_, what.c_str());
        return false;
    }

    AnswerFunction answer_;
    const Options& options_;
    unsigned short control_word_;
    unsigned long calls_ = 0;
};

// Splits off the next word of a script line; empty at the end.
std::string_view NextWord(std::string_view& rest)
{
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

bool PlayScript(Host& host, std::istream& script)
{
    std::string line;
    for (int number = 1; std::getline(script, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view rest = line;
        const std::string_view verb = NextWord(rest);
        if (verb.empty() || verb.front() == '#') continue;
        if (verb == "say") {
            const std::string_view destination = NextWord(rest), sender = NextWord(rest),
                                   sixth = NextWord(rest);
            if (!rest.empty()) rest.remove_prefix(1);  // the blank before the text
            if (sixth.empty()) {
                std::fprintf(stderr, "answer-host: script line %d: say needs DESTINATION SENDER SIXTH TEXT\n",
                             number);
                return false;
            }
            if (!host.Call(rest, destination, sender, sixth)) return false;
        } else if (verb == "idle") {
            const std::string milliseconds(NextWord(rest));
            char* end = nullptr;
            const unsigned long value = std::strtoul(milliseconds.c_str(), &end, 10);
            if (milliseconds.empty() || *end != '\0' || value > 600000) {
                std::fprintf(stderr, "answer-host: script line %d: idle needs milliseconds (up to 600000)\n",
                             number);
                return false;
            }
            if (!host.Idle(value)) return false;
        } else {
            std::fprintf(stderr, "answer-host: script line %d: unknown step '%.*s'\n", number,
                         static_cast<int>(verb.size()), verb.data());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = ParseOptions(argc, argv);
    if (!options) return 2;
    std::ifstream script(options->script, std::ios::binary);
    if (!script) {
        std::fprintf(stderr, "answer-host: cannot read the script %s\n", options->script.c_str());
        return 2;
    }
    // Replies go out as they are: no LF to CR LF translation.
    _setmode(_fileno(stdout), _O_BINARY);

    // A host's own settings, which the plug-in must neither depend on nor change.
    if (!options->c_locale.empty() && std::setlocale(LC_ALL, options->c_locale.c_str()) == nullptr) {
        std::fprintf(stderr, "answer-host: the C run-time knows no locale %s\n", options->c_locale.c_str());
        return 2;
    }
    if (options->x87_precision != 0) SetX87Precision(options->x87_precision);
    const unsigned short control_word = ReadX87ControlWord();

    HMODULE library = LoadLibraryA(options->library.c_str());
    if (library == nullptr) {
        std::fprintf(stderr, "answer-host: cannot load %s (error %lu)\n", options->library.c_str(),
                     GetLastError());
        return 1;
    }
    if (ReadX87ControlWord() != control_word) {
        std::fprintf(stderr, "answer-host: loading the plug-in changed the x87 control word to %s\n",
                     Hexadecimal(ReadX87ControlWord()).c_str());
        return 1;
    }
    const FARPROC found = GetProcAddress(library, "Answer");
    if (found == nullptr) {
        std::fprintf(stderr, "answer-host: %s exports no Answer\n", options->library.c_str());
        return 1;
    }
    AnswerFunction answer;
    static_assert(sizeof answer == sizeof found);
    std::memcpy(&answer, &found, sizeof answer);

    Host host(answer, *options, control_word);
    const bool played = PlayScript(host, script);
    FreeLibrary(library);
    if (!played) return 1;
    std::fprintf(stderr, "answer-host: %lu calls%s, x87 control word %s kept\n", host.Calls(),
                 options->check_stack ? ", each removed its 28 bytes of arguments" : "",
                 Hexadecimal(control_word).c_str());
    return 0;
}
