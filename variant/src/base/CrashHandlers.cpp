/*
 * Reports fatal signals and uncaught exceptions, removes temporary paths, and ends the process by
 * the original signal. onCrashSignal writes the signal code and address, the registers and a
 * backtrace to stderr through ReportWriter, which uses a fixed buffer and write(2) because
 * allocating or locking inside a handler may deadlock. Both signal handlers call
 * endTemporaryPathsInSignal and then reraise, so the parent sees the real cause of death. None of
 * this applies until installCrashHandlers has run.
 */
#include "base/CrashHandlers.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <typeinfo>

#include "base/TemporaryFiles.h"

namespace {

constexpr int kCrashSignals[] = {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV};
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
constexpr int kMaxFrames = 256;

// Builds report text without allocating or locking, so it can run inside a signal handler.
class ReportWriter {
public:
    ~ReportWriter() { flush(); }

    ReportWriter& text(const char* s) {
        while (*s) put(*s++);
        return *this;
    }
    // Left-justified in a field of the given width.
    ReportWriter& padded(const char* s, size_t width) {
        size_t n = strlen(s);
        text(s);
        for (; n < width; ++n) put(' ');
        return *this;
    }
    ReportWriter& dec(long v) {
        // Subtracting from 0UL gives the magnitude of a negative value without overflow, LONG_MIN
        // included.
        unsigned long u =
            v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        char digits[24];
        int n = 0;
        // Digits come out least significant first and are written back in reverse; the do-while
        // prints 0 as "0".
        do digits[n++] = static_cast<char>('0' + u % 10);
        while ((u /= 10) != 0);
        if (v < 0) put('-');
        while (n) put(digits[--n]);
        return *this;
    }
    ReportWriter& hex(uint64_t v, int minWidth) {
        char digits[16];
        int n = 0;
        // Example: hex(255, 4) writes 00ff.
        do digits[n++] = "0123456789abcdef"[v & 15];
        while ((v >>= 4) != 0);
        for (int i = n; i < minWidth; ++i) put('0');
        while (n) put(digits[--n]);
        return *this;
    }
    // As printf's "%p" prints it.
    ReportWriter& pointer(const void* p) {
        if (!p) return text("(nil)");
        return text("0x").hex(reinterpret_cast<uintptr_t>(p), 1);
    }
    void flush() {
        size_t done = 0;
        while (done < len_) {
            ssize_t w = ::write(STDERR_FILENO, buf_ + done, len_ - done);
            // A failed or empty write drops the rest, since a handler has no other outlet.
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        len_ = 0;
    }

private:
    void put(char c) {
        // A full buffer is written out first, so text of any length fits.
        if (len_ == sizeof buf_) flush();
        buf_[len_++] = c;
    }
    char buf_[1024];
    size_t len_ = 0;
};

void writeRegisters(ReportWriter& out, const ucontext_t* uc) {
#if defined(__x86_64__)
    // The REG_ constants index gregs in the saved machine context.
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = {
        {"rax", REG_RAX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},    {"rbx", REG_RBX}, {"rsp", REG_RSP},
        {"rbp", REG_RBP}, {"rsi", REG_RSI}, {"rdi", REG_RDI},    {"r8", REG_R8},   {"r9", REG_R9},
        {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12},    {"r13", REG_R13}, {"r14", REG_R14},
        {"r15", REG_R15}, {"rip", REG_RIP}, {"rflags", REG_EFL},
    };
    out.text("Registers:\n");
    for (const auto& r : kRegisters) {
        out.text(" ").padded(r.name, 6).text(" ");
        out.hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[r.index]), 16).text("\n");
    }
#elif defined(__aarch64__)
    static const char* const kNames[] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                         "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                         "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                         "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
    const auto& mc = uc->uc_mcontext;
    out.text("Registers:\n");
    // x0 to x30 are the 31 general registers; sp, pc and pstate are separate fields.
    for (int i = 0; i < 31; ++i)
        out.text(" ").padded(kNames[i], 6).text(" ").hex(mc.regs[i], 16).text("\n");
    out.text(" ").padded("sp", 6).text(" ").hex(mc.sp, 16).text("\n");
    out.text(" ").padded("pc", 6).text(" ").hex(mc.pc, 16).text("\n");
    out.text(" ").padded("pstate", 6).text(" ").hex(mc.pstate, 16).text("\n");
#else
    (void)out;
    (void)uc;
#endif
}

// Ends the process by this signal even when it was sent with kill(), where returning from
// the handler would not make it recur. The signal is blocked while its handler runs: raise
// it with the default action, then unblock it.
[[noreturn]] void reraise(int sig) {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // The default action must be restored first, or raise would only re-enter this handler.
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Reached only if the signal did not end the process; 128 + sig is the shell's exit code for
    // death by that signal.
    _exit(128 + sig);
}

}  // namespace

void installCrashHandlers() {
    // Load the unwinder now: loading it inside a crashing process may not work.
    void* none[1];
    backtrace(none, 0);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onCrashSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on entry, so a second fault inside the handler ends
    // the process instead of recursing.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    for (int sig : kCrashSignals) sigaction(sig, &action, nullptr);
    action.sa_sigaction = onStopSignal;
    for (int sig : kStopSignals) sigaction(sig, &action, nullptr);

    // An uncaught exception is reported before abort, which then raises SIGABRT.
    std::set_terminate(onUncaughtException);
}

void onCrashSignal(int sig, siginfo_t* info, void* context) {
    {
        // The inner scope lets the destructor flush the report before paths are removed and the
        // signal is raised again.
        ReportWriter out;
        if (info) {
            out.text("Signal ").dec(info->si_signo).text(":\n");
            out.text(" code   ").dec(info->si_code).text("\n");
            out.text(" addr   ").pointer(info->si_addr).text("\n");
        }
        if (context) writeRegisters(out, static_cast<const ucontext_t*>(context));
        void* frames[kMaxFrames];
        int n = backtrace(frames, kMaxFrames);
        if (n > 0) {
            out.text("Backtrace:\n");
            // Flushed first so the report text comes before the frames, which backtrace_symbols_fd
            // writes straight to the descriptor.
            out.flush();
            backtrace_symbols_fd(frames, n, STDERR_FILENO);
        }
    }

    endTemporaryPathsInSignal();
    reraise(sig);
}

void onStopSignal(int sig, siginfo_t*, void*) {
    endTemporaryPathsInSignal();
    reraise(sig);
}

void onUncaughtException() {
    // With no exception in flight, as when terminate is called directly, the process just aborts.
    if (std::exception_ptr inFlight = std::current_exception()) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        std::string message;
        try {
            std::rethrow_exception(inFlight);
        } catch (const std::system_error& e) {
            // A system_error with an empty what() is described by its error code's message.
            message = *e.what() ? e.what() : e.code().message();
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        const char* raw = type ? type->name() : "";
        int status = -1;
        // Falls back to the raw type name unless demangling succeeded with status 0.
        char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
        fprintf(stderr, "Uncaught exception \"%s\": %s\n",
                status == 0 && demangled ? demangled : raw, message.c_str());
        free(demangled);
        fflush(stderr);
    }
    abort();
}
