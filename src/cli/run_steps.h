// The steps of a run that a run over many games shares with a single
// conversion: opening the input, naming it in messages, the thread count.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cli/run_settings.h"
#include "cli/standard_streams.h"
#include "input/byte_source.h"

namespace kelvast {

// How a path is named in messages: `stream` for "-".
std::string shownName(const std::string& path, const char* stream);

// The message and status of an input that stopped short: damaged compressed
// data, or a file that could not be read.
int inputFailure(const std::string& name, const ByteSource* source);

// The threads the run uses: -j, or by default one per core.
unsigned threadsFor(const RunSettings& s);

// Opens the input for reading (standard input for "-"); prints why it cannot
// be and returns -1.
int openInput(const RunSettings& s, const StandardStreams& streams, const std::string& inputName,
              struct stat& inputStat);
void closeInput(const RunSettings& s, int input);

}  // namespace kelvast
