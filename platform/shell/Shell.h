#pragma once

#include "Outcome.h"

#include <functional>
#include <string>
#include <vector>

// Opening a web address or a file with the desktop's default handler, and the temporary folder.
// Main thread only.

// Starts a program given as an argument vector (argv[0] is looked up on PATH), without any shell
// in between, or says why it did not.
using TShellLauncher = std::function<TOutcome<>(const std::vector<std::string>& argv)>;

// Opens `target` (a web address or a file) with xdg-open, which takes exactly this one argument.
// Succeeds when the opener started and did not report a failure within `waitMs`. A caller that
// reports no failure passes 0 and does not wait at all.
TOutcome<> ShellOpen(const std::string& target, int waitMs = 3000);

// Replaces the launcher ShellOpen uses, so a test can record the call; an empty function
// restores Launch.
void SetShellLauncher(TShellLauncher launcher);

// The default launcher: posix_spawnp with the vector as it stands, then up to `waitMs` for the
// program to end, so that an opener that fails at once is reported with its exit status. A
// program still running after the wait counts as started; it is reaped at a later call.
TOutcome<> Launch(const std::vector<std::string>& argv, int waitMs = 3000);

// $TMPDIR when it names a folder, else /tmp; with a trailing "/". Empty when neither exists.
std::string TempFolder();
