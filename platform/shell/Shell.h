#pragma once

#include <functional>
#include <string>
#include <vector>

// Opening a web address or a file with the desktop's default handler, and the temporary folder.
// Main thread only.

// Starts a program given as an argument vector (argv[0] is looked up on PATH) without waiting
// for it and without any shell in between. True when the program was started.
using TShellLauncher = std::function<bool(const std::vector<std::string>& argv)>;

// Opens `target` (a web address or a file) with xdg-open; `parameters` are split into further
// arguments with SplitParameters. True when the handler was started.
bool ShellOpen(const std::string& target, const std::string& parameters = {});

// Replaces the launcher ShellOpen uses, so a test can record the call; an empty function
// restores SpawnDetached.
void SetShellLauncher(TShellLauncher launcher);

// The default launcher: posix_spawnp with the vector as it stands. Children that have ended are
// reaped at the next call.
bool SpawnDetached(const std::vector<std::string>& argv);

// Splits a command-line text at blanks; double quotes group blanks into one argument and are
// removed. Nothing else is interpreted.
std::vector<std::string> SplitParameters(const std::string& text);

// $TMPDIR when it names a folder, else /tmp; with a trailing "/". Empty when neither exists.
std::string TempFolder();
