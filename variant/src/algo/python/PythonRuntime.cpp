/*
 * Reference-counts the users of one embedded interpreter. The first acquireInterpreter registers
 * the halvorix module, once per process, then starts Python and gives up the interpreter lock by
 * saving the main thread state. The last releaseInterpreter restores that state, flushes the
 * standard streams and finalises. A generation counter grows with each start so objects can be
 * tied to the interpreter that made them. Failure reporting keeps a per-thread C++ cause, which
 * reportFailure appends to its text and then clears.
 */
#include "algo/python/PythonRuntime.h"

#include <mutex>

#include "algo/python/PythonModule.h"
#include "base/Exception.h"

namespace pyrt {
namespace {

std::mutex gMutex;  // guards the counters; never held while waiting for the interpreter lock
int gUsers = 0;
unsigned long gGeneration = 0;
// The thread state saved right after start; finalisation must run on it, so releaseInterpreter
// restores it first.
PyThreadState* gMainState = nullptr;
thread_local std::string tCause;

// Errors from flush are cleared so a failing stream never leaves an exception pending for the
// caller.
void flushStream(const char* name) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (!stream || stream == Py_None) return;
    PyObject* r = PyObject_CallMethod(stream, "flush", nullptr);
    if (!r) PyErr_Clear();
    Py_XDECREF(r);
}

// Writes the pending error's traceback with one write, so that engines failing together do
// not interleave their lines (the stream drops the lock between writes).
void printTraceback() {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    // Attaches the traceback to the exception value so that format_exception sees it.
    if (value && trace) PyException_SetTraceback(value, trace);
    PyObject* module = PyImport_ImportModule("traceback");
    PyObject* lines = module ? PyObject_CallMethod(module, "format_exception", "OOO", type,
                                                   value ? value : Py_None,
                                                   trace ? trace : Py_None)
                             : nullptr;
    PyObject* empty = PyUnicode_FromString("");
    PyObject* text = lines && empty ? PyUnicode_Join(empty, lines) : nullptr;
    PyObject* stream = PySys_GetObject("stderr");  // borrowed
    const bool written = text && stream && stream != Py_None &&
                         PyFile_WriteObject(text, stream, Py_PRINT_RAW) == 0;
    Py_XDECREF(text);
    Py_XDECREF(empty);
    Py_XDECREF(lines);
    Py_XDECREF(module);
    // On success the fetched references belong to us and are released; otherwise any error raised
    // while formatting is cleared, the original is put back and Python's own printer writes it.
    if (written) {
        flushStream("stderr");
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
        return;
    }
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
    PyErr_PrintEx(0);
}

}  // namespace

void acquireInterpreter() {
    std::lock_guard<std::mutex> guard(gMutex);
    // Only the first user starts the interpreter; later callers only raise the count.
    if (gUsers++ > 0) return;
    // The inittab can only be extended before initialisation and its entries last for the process,
    // so the module is appended once even across interpreter restarts.
    static bool tableAdded = false;
    if (!tableAdded) {
        if (PyImport_AppendInittab("halvorix", &initHalvorixModule) != 0)
            throw RuntimeError("Python: cannot register the halvorix module");
        tableAdded = true;
    }
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // Python installs no signal handlers, so the host keeps its own; argv is not parsed.
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        // The count is undone so that a later call tries the start again.
        --gUsers;
        throw RuntimeError(formatMessage("Python: cannot start the interpreter: %s",
                                         status.err_msg ? status.err_msg : "unknown error"));
    }
    ++gGeneration;
    // Releases the interpreter lock held since start so that other threads can enter through Lock.
    gMainState = PyEval_SaveThread();
}

void releaseInterpreter() {
    std::lock_guard<std::mutex> guard(gMutex);
    // Extra releases at zero are ignored; only the call that brings the count to zero finalises.
    if (gUsers <= 0 || --gUsers > 0) return;
    PyEval_RestoreThread(gMainState);
    flushStream("stdout");
    flushStream("stderr");
    Py_FinalizeEx();
    gMainState = nullptr;
}

unsigned long generation() {
    std::lock_guard<std::mutex> guard(gMutex);
    // Returns 0 while no interpreter runs; since gGeneration is incremented before any use, 0
    // never names a live interpreter.
    return Py_IsInitialized() ? gGeneration : 0;
}

void setFailureCause(const std::string& cause) { tCause = cause; }

// For SystemExit the exit code is read from its code attribute: sys.exit(3) gives " (the script
// called sys.exit with status 3)", and a None code gives "None". A recorded cause is appended
// after ": " and cleared, so it cannot leak into the next failure on this thread.
std::string reportFailure() {
    std::string extra;
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        PyObject* code = value ? PyObject_GetAttrString(value, "code") : nullptr;
        PyObject* text = code && code != Py_None ? PyObject_Str(code) : nullptr;
        const char* s = text ? PyUnicode_AsUTF8(text) : nullptr;
        extra = std::string(" (the script called sys.exit with status ") + (s ? s : "None") + ")";
        Py_XDECREF(text);
        Py_XDECREF(code);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
        PyErr_Clear();
    } else if (PyErr_Occurred()) {
        printTraceback();
    }
    if (!tCause.empty()) {
        extra += ": " + tCause;
        tCause.clear();
    }
    return extra;
}

}  // namespace pyrt
