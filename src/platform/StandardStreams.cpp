// Standard output and error in the system's code page: on Windows the console and whatever
// reads a redirected stream (sqlcmd, a log collector) expect the ANSI code page, as the files do.
#include "platform/Platform.h"

#ifdef _WIN32
#include <iostream>
#include <streambuf>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>

namespace Platform {

namespace {
// -1: ask the system; 0 or 1: a test's answer.
std::atomic<int> terminalForTest{-1};
}  // namespace

bool StandardErrorIsTerminal() {
    if (const int answer = terminalForTest.load(); answer >= 0) return answer == 1;
#ifdef _WIN32
    // A console answers GetConsoleMode; a redirected handle (file, pipe, NUL) does not.
    DWORD mode = 0;
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    return error != nullptr && error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

void SetStandardErrorTerminalForTest(std::optional<bool> Terminal) {
    terminalForTest = Terminal ? (*Terminal ? 1 : 0) : -1;
}

#ifdef _WIN32
namespace {

// The length of Text's longest prefix that does not end inside a UTF-8 sequence.
std::size_t completePrefix(const std::string& Text) {
    std::size_t end = Text.size();
    std::size_t back = 0;
    while (back < 4 && back < end && (static_cast<unsigned char>(Text[end - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back < end) {
        const unsigned char lead = static_cast<unsigned char>(Text[end - 1 - back]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length > back + 1) return end - 1 - back;
    }
    return end;
}

// Takes UTF-8 and hands the target the same text in the ANSI code page. Holds back only the
// start of a character that is not complete yet; a line end or a flush passes the rest on.
class SystemTextBuffer : public std::streambuf {
public:
    explicit SystemTextBuffer(std::streambuf* target) : Target(target) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        Pending += traits_type::to_char_type(c);
        if (c == '\n') Pass();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        Pending.append(s, static_cast<std::size_t>(n));
        if (Pending.find('\n') != std::string::npos || Pending.size() > 4096) Pass();
        return n;
    }
    int sync() override {
        Pass();
        return Target->pubsync();
    }

private:
    void Pass() {
        const std::size_t end = completePrefix(Pending);
        const std::string text = ToSystemText(Pending.substr(0, end));
        Target->sputn(text.data(), static_cast<std::streamsize>(text.size()));
        Pending.erase(0, end);
    }

    std::streambuf* Target;
    std::string Pending;
};

}  // namespace

void UseSystemTextOnStandardStreams() {
    // The buffers live as long as the process: the streams are flushed at its very end.
    static SystemTextBuffer* output = new SystemTextBuffer(std::cout.rdbuf());
    static SystemTextBuffer* error = new SystemTextBuffer(std::cerr.rdbuf());
    std::cout.rdbuf(output);
    std::cerr.rdbuf(error);
}

#else

void UseSystemTextOnStandardStreams() {}

#endif

}  // namespace Platform
