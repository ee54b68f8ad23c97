// The driver program: command line, start-up, and the run of the algos.
#pragma once

// The whole program after the crash handlers are in place; returns the exit status. Ends
// the process at once with status 255 where a failure leaves nothing safe to unwind.
int runDriver(int argc, char** argv);

// Prints an exception's message on its own line of standard error.
void printExceptionMessage(const char* message);

// Removes the run's temporary files, flushes the standard streams and ends the process at
// once, without running destructors or waiting for other threads.
[[noreturn]] void exitAtOnce(int status);

// Ends the run from a walker or the merge thread while an exception is being handled (call
// it from a catch block): the system's own and library exceptions print their message and
// exit with status 255 at once; anything else is a crash for the terminate handler.
[[noreturn]] void endRunOnException();
