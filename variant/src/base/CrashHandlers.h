// Handlers that turn a fatal signal or an uncaught exception into a report on standard
// error before the process ends, and that remove the run's temporary files on any signal
// that ends it.
#pragma once

#include <csignal>

// Installs onCrashSignal for SIGABRT, SIGBUS, SIGILL, SIGFPE and SIGSEGV, onStopSignal for
// SIGINT and SIGTERM, and onUncaughtException as the terminate handler. Call first thing in
// main.
void installCrashHandlers();

// Prints the signal, its code and address, the registers and a backtrace, removes the
// temporary files, then ends the process by the same signal with its default action.
void onCrashSignal(int sig, siginfo_t* info, void* context);

// Removes the temporary files, then ends the process by the same signal with its default
// action.
void onStopSignal(int sig, siginfo_t* info, void* context);

// Prints "Uncaught exception \"<type>\": <message>" and aborts.
[[noreturn]] void onUncaughtException();
