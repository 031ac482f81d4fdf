#pragma once
// The shell start-up file every terminal pane's bash reads with --rcfile: it
// sources the user's own ~/.bashrc and wraps the prompt in the semantic-prompt
// marks that tty mode and execution rely on.
//
// The file lives in a directory only this user can enter: a fixed name in the
// shared temporary directory could be created first by another local user
// (whose text every shell would then run) or be a planted symbolic link that
// a truncating open follows. So it goes into $XDG_RUNTIME_DIR/tolvik/ when
// that directory is ours with mode 0700, or else into a fresh mkdtemp
// directory, is created exclusively without following links, and is removed
// at exit, also when a signal ends the run. Files of earlier runs whose
// process is gone (ended by SIGKILL or a crash) are removed from the runtime
// directory at start. When it cannot be written the shells start without it.

#include <cstddef>
#include <string_view>

namespace tolvik::workspace {

inline constexpr std::string_view kShellStartupText =
    "[ -f \"$HOME/.bashrc\" ] && source \"$HOME/.bashrc\"\n"
    "PS1='\\[\\e]133;A;cl=line\\a\\]'\"$PS1\"'\\[\\e]133;B\\a\\]'\n"
    "PROMPT_COMMAND='printf \"\\e]133;D\\a\"'\"${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"\n"
    "trap 'printf \"\\e]133;C\\a\"' DEBUG\n";
static_assert(kShellStartupText.size() == 207);

inline constexpr std::size_t kShellStartupPathMax = 4096;

// Where the file was written, and whether its directory is ours to remove.
struct ShellStartupFile {
  char path[kShellStartupPathMax] = {};
  char directory[kShellStartupPathMax] = {};
  bool written = false;
  bool remove_directory = false; // a mkdtemp directory of this run
};

// Writes the file. `runtime_dir` is $XDG_RUNTIME_DIR (may be null) and
// `tmp_dir` the temporary directory (null: /tmp). Never fails loudly: when
// nothing could be written, `written` stays false.
ShellStartupFile writeShellStartupFile(const char* runtime_dir, const char* tmp_dir) noexcept;
// Removes the file and a directory made for it (and forgets the removal on
// signals).
void removeShellStartupFile(ShellStartupFile& file) noexcept;
// Has a restore signal remove the file and its directory too (the host
// layer's emergency path). `file` must stay where it is until removed.
void removeShellStartupFileOnSignal(const ShellStartupFile& file) noexcept;
// Removes the "osc133-<pid>.bash" files of `directory` whose process no
// longer exists; returns how many.
std::size_t removeStaleShellStartupFiles(const char* directory) noexcept;

// The file the next shells read (null: none), set by the start-up.
const char* shellStartupPath() noexcept;
void setShellStartupPath(const char* path) noexcept;

} // namespace tolvik::workspace
