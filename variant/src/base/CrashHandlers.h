// Handlers that turn a fatal signal or an uncaught exception into a report on standard
// error before the process ends.
#pragma once

#include <csignal>

// Installs onCrashSignal for SIGABRT, SIGBUS, SIGILL, SIGFPE and SIGSEGV and
// onUncaughtException as the terminate handler. Call first thing in main.
void installCrashHandlers();

// Prints the signal, its code and address, the registers and a backtrace, then ends the
// process by the same signal with its default action.
void onCrashSignal(int sig, siginfo_t* info, void* context);

// Prints "Uncaught exception \"<type>\": <message>" and aborts.
[[noreturn]] void onUncaughtException();
