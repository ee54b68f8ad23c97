/*
 * Runs crashing or throwing code in a forked child with the crash handlers installed, collecting
 * the child's standard error through a pipe. Each test checks the report text and that the child
 * still ends by the expected signal. A fatal signal must give a report starting with the signal
 * header, a register dump on x86-64 and a listed backtrace. An uncaught exception must first name
 * its type and message, and then the abort report follows.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "base/CrashHandlers.h"
#include "base/Exception.h"

namespace {

struct ChildResult {
    int status = 0;
    std::string err;
};

// Runs body in a forked child with the crash handlers installed, capturing its standard
// error. A child that survives the body exits with status 0.
ChildResult runInChild(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Flushes stdio buffers before fork so the child does not write out a second copy of pending
    // output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        struct rlimit noCore = {0, 0};
        // A core limit of zero keeps the deliberate crashes from leaving core files.
        setrlimit(RLIMIT_CORE, &noCore);
        installCrashHandlers();
        body();
        // _exit skips exit handlers and the flushing of the stdio state copied from the parent.
        _exit(0);
    }
    // The parent closes its write end so that read sees end of file once the child's copies are
    // gone.
    close(fds[1]);
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

void expectKilledBy(const ChildResult& r, int sig) {
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(WTERMSIG(r.status), sig) << r.err;
}

}  // namespace

TEST(CrashHandlers, FatalSignalPrintsReportAndEndsTheProcessBySignal) {
    // A page with no access: writing to it raises SIGSEGV with code SEGV_ACCERR and the page's
    // address.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    char pageText[32];
    snprintf(pageText, sizeof pageText, "%p", page);

    struct Case {
        const char* name;
        std::function<void()> body;
        int sig;
        std::string header;  // signal number, code and address lines
    } cases[] = {
        {"fault", [page] { *static_cast<volatile int*>(page) = 1; }, SIGSEGV,
         "Signal 11:\n code   " + std::to_string(SEGV_ACCERR) + "\n addr   " + pageText + "\n"},
        {"abort", [] { abort(); }, SIGABRT, "Signal 6:\n"},
        // Sent signals do not recur on return: the handler itself must end the process.
        {"kill SEGV", [] { kill(getpid(), SIGSEGV); }, SIGSEGV, "Signal 11:\n code   0\n"},
        {"kill BUS", [] { kill(getpid(), SIGBUS); }, SIGBUS, "Signal 7:\n code   0\n"},
        {"kill ILL", [] { kill(getpid(), SIGILL); }, SIGILL, "Signal 4:\n code   0\n"},
        {"kill FPE", [] { kill(getpid(), SIGFPE); }, SIGFPE, "Signal 8:\n code   0\n"},
    };
    const std::regex registers(
        "Registers:\n"
        " rax    [0-9a-f]{16}\n rcx    [0-9a-f]{16}\n rdx    [0-9a-f]{16}\n"
        " rbx    [0-9a-f]{16}\n rsp    [0-9a-f]{16}\n rbp    [0-9a-f]{16}\n"
        " rsi    [0-9a-f]{16}\n rdi    [0-9a-f]{16}\n r8     [0-9a-f]{16}\n"
        " r9     [0-9a-f]{16}\n r10    [0-9a-f]{16}\n r11    [0-9a-f]{16}\n"
        " r12    [0-9a-f]{16}\n r13    [0-9a-f]{16}\n r14    [0-9a-f]{16}\n"
        " r15    [0-9a-f]{16}\n rip    [0-9a-f]{16}\n rflags [0-9a-f]{16}\n"
        "Backtrace:\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = runInChild(c.body);
        expectKilledBy(r, c.sig);
        // rfind at position 0 returns 0 only when the output starts with the header.
        EXPECT_EQ(r.err.rfind(c.header, 0), 0u) << r.err;
#if defined(__x86_64__)
        EXPECT_TRUE(std::regex_search(r.err, registers)) << r.err;
#endif
        size_t trace = r.err.find("Backtrace:\n");
        ASSERT_NE(trace, std::string::npos) << r.err;
        // The heading is 11 bytes, so this requires at least two more bytes after it.
        EXPECT_GT(r.err.size(), trace + 12) << "no frames listed";
    }
    munmap(page, 4096);
}

TEST(CrashHandlers, UncaughtExceptionNamesItsTypeAndMessage) {
    struct Case {
        const char* name;
        std::function<void()> toss;
        std::string line;  // empty: no report line expected
    } cases[] = {
        {"runtime_error", [] { throw std::runtime_error("disk on fire"); },
         "Uncaught exception \"std::runtime_error\": disk on fire\n"},
        {"own type", [] { throw InvalidArgument("Bad option --x"); },
         "Uncaught exception \"InvalidArgument\": Bad option --x\n"},
        {"system_error", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); },
         "Uncaught exception \"std::system_error\": " +
             std::make_error_code(std::errc::io_error).message() + "\n"},
        {"not an exception", [] { throw 42; }, "Uncaught exception \"int\": \n"},
        {"nothing in flight", [] { std::terminate(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A thread's top frame has no handler, so the exception reaches terminate.
        ChildResult r = runInChild([&c] { std::thread(c.toss).join(); });
        expectKilledBy(r, SIGABRT);
        if (c.line.empty()) {
            // std::terminate with no exception in flight must not print an exception line.
            EXPECT_EQ(r.err.find("Uncaught exception"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        }
        // After the exception line, the abort still produces the usual signal report.
        EXPECT_NE(r.err.find("Signal 6:\n"), std::string::npos) << r.err;
    }
}
