// The "Python" algo: runs a class of a user's script in the walk. Scripts share the process's
// one interpreter, each in its own module namespace (extension modules such as numpy do not
// support sub-interpreters). Python runs only under the interpreter lock, taken with the
// calling thread's own thread state; the module drops it around read and reference work.
#pragma once

#include "algo/python/PythonRuntime.h"

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "base/Exception.h"

class PythonAlgo : public Algo {
public:
    class Engine;
    class Result;

    PythonAlgo(AlgoContext& ctx, int argc, char** argv);
    ~PythonAlgo() override;

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    // Calls a method of obj with a new argument tuple (stolen; null for none) under the lock
    // the caller holds; throws RuntimeError on failure. Returns the new result.
    PyObject* call(PyObject* obj, const char* method, PyObject* args) const;

    // The error of a failed call, after reporting the Python error. Needs the lock.
    RuntimeError executionError() const;

private:
    // Runs the script in a fresh namespace and builds the class instance; false on failure
    // (the cause already printed).
    bool loadScript(const std::vector<std::string>& extra, std::string& failure);

    bool interpreter_ = false;  // this algo holds a user count of the interpreter
    PyObject* globals_ = nullptr;
    PyObject* scriptObject_ = nullptr;
    PyObject* context_ = nullptr;
    std::string scriptPath_;
    std::string className_ = "Algo";
};
