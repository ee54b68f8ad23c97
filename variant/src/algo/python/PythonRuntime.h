// The embedded interpreter shared by every Python algo of the process: one main interpreter,
// entered by each OS thread through a thread state made on that thread.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

namespace pyrt {

// Starts the interpreter (with the halvorix module) for one more user; thread-safe.
void acquireInterpreter();
// One user fewer: the last one flushes the standard streams and finalises the interpreter,
// once, at the end of the run. Call without holding the interpreter lock.
void releaseInterpreter();
// Counts interpreter starts, so that objects made under an earlier interpreter are never
// released into a later one.
unsigned long generation();

// Holds the interpreter lock with the calling thread's own thread state.
class Lock {
public:
    Lock() : state_(PyGILState_Ensure()) {}
    ~Lock() { PyGILState_Release(state_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    PyGILState_STATE state_;
};

// Records why a module call failed in C++ (read or reference errors), for the driver's message.
void setFailureCause(const std::string& cause);

// Handles the pending Python error of a failed call: a SystemExit is cleared unprinted (it must
// never end the process), anything else is printed with its traceback. Returns text to append
// to the run's error message: the exit status, or the C++ cause recorded during the call.
std::string reportFailure();

}  // namespace pyrt
