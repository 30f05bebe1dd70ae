#include "input/messages.h"

#include <unistd.h>

#include <cstdarg>

namespace kelvast {

namespace {

std::FILE* warnings = stdout;
std::FILE* errors = stdout;
void (*beforeMessage)(void*) = nullptr;
void* beforeContext = nullptr;
// The last stream a message went to, when it is a terminal.
std::FILE* terminal = nullptr;
thread_local std::FILE* captured = nullptr;

void print(std::FILE* stream, const char* format, std::va_list args) {
    if (!stream) return;
    if (captured) {
        std::vfprintf(captured, format, args);
        return;
    }
    if (beforeMessage) beforeMessage(beforeContext);
    std::vfprintf(stream, format, args);
    terminal = ::isatty(::fileno(stream)) ? stream : nullptr;
    // A terminal's line buffer would keep the text after the leading line
    // feed until the next message: shown now, before any progress line.
    if (terminal) std::fflush(stream);
}

}  // namespace

void setMessageStreams(std::FILE* warningStream, std::FILE* errorStream) {
    warnings = warningStream;
    errors = errorStream;
}

void captureMessages(std::FILE* stream) { captured = stream; }

void setBeforeMessage(void (*hook)(void*), void* context) {
    beforeMessage = hook;
    beforeContext = context;
}

void printWarning(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    print(warnings, format, args);
    va_end(args);
}

void printError(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    print(errors, format, args);
    va_end(args);
}

bool messageOnTerminal() { return terminal != nullptr; }

void endMessages() {
    if (!terminal) return;
    std::fputc('\n', terminal);
    std::fflush(terminal);
    terminal = nullptr;
}

}  // namespace kelvast
