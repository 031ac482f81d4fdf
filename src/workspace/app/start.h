#pragma once
// The program's start code: runs the workspace with the command line and the
// environment; an error it ends with is logged and told to the user on
// standard error, and the exit status is then 1.

#include "core/error.h"

#include <string_view>
#include <unistd.h>

namespace tolvik::workspace {

// Runs the program; returns its exit status (0, or 1 after an error).
int start(int argc, const char* const* argv, const char* const* environment) noexcept;

// What the user is told about an error the start ended with, in plain words.
std::string_view explainError(Error error) noexcept;

// Logs "[err] default: error.<name>" and writes one line to `fd`:
// "tolvik: " followed by the explanation and the error's name in brackets.
void reportStartError(Error error, int fd = STDERR_FILENO) noexcept;

} // namespace tolvik::workspace
