// The program's messages: warnings and errors, each beginning with a line
// feed and none ending with one, printed as they arise. The run decides where
// each kind goes (standard output, standard error, or nowhere with --quiet);
// until then both go to standard output.
#pragma once

#include <cstdio>

namespace kelvast {

// Where warnings and errors go; null drops them.
void setMessageStreams(std::FILE* warnings, std::FILE* errors);

// Called before each message is printed, as long as it is set (null clears
// it): a progress line on the terminal is cleared so.
void setBeforeMessage(void (*hook)(void* context), void* context);

// On the calling thread, until called again with null: the messages that
// would be printed (warnings only where they are printed at all) go to
// `stream` instead, as a worker's messages wait for their turn.
void captureMessages(std::FILE* stream);

[[gnu::format(printf, 1, 2)]] void printWarning(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void printError(const char* format, ...);

// Whether a message has been printed to a terminal: the cursor then stands
// at the end of its line.
bool messageOnTerminal();

// Ends the last message with a line feed where it went to a terminal, so that
// the shell's prompt starts a line of its own.
void endMessages();

}  // namespace kelvast
