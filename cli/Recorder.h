#pragma once

#include "CommandLine.h"

// Exit statuses of zeltosonaro-rec.
constexpr int exitRecorded = 0;  // also: a wait ended before any file was made
constexpr int exitFailed = 1;    // the recording failed; the message names what and which file
constexpr int exitBadUsage = 2;  // the command line was wrong; nothing was created or touched
constexpr int exitSoundLost = 3; // the file was finished, but the device dropped sound

// Records as the options say, on this (the main) thread's own loop: the waits, the writer's
// events, the status line and the stop on Ctrl+C all run here. Prints the errors, the status
// line and a summary of each file on stderr; returns the exit status.
int Record(const TRecOptions& options);
