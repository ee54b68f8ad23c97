/*
 * Hosts a class from a user's Python script as an algo. The constructor takes the interpreter,
 * runs the script in a fresh namespace and builds the class instance with a root context and the
 * extra words; which modes are supported then depends on whether the instance has engine and run.
 * init checks the mode and calls open. newEngine gives each walker a child context and an engine
 * object whose start, step and stop the Engine calls around a shard, and the results go back
 * through accumulate. finish calls run (non-traversal only) and close. All Python work happens
 * under pyrt::Lock, and the reads each call fetched are purged as soon as it returns.
 */
#include "algo/python/PythonAlgo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/python/PythonModule.h"
#include "base/Exception.h"

namespace {

TemplateAlgoBuilder<PythonAlgo> registerPythonAlgo("Python");

const char* modeName(int mode) {
    switch (mode) {
        case MODE_TRAVERSAL: return "traversal";
        case MODE_SHARDED: return "sharded traversal";
        case MODE_NON_TRAVERSAL: return "non-traversal";
        default: return "unknown";
    }
}

}  // namespace

class PythonAlgo::Result : public Algo::Result {
public:
    // The generation recorded here lets the destructor tell whether the interpreter the object was
    // made in is still current; if not, the reference is left untouched.
    explicit Result(PyObject* object) : object_(object), generation_(pyrt::generation()) {}
    // A result accumulate did not take (an abandoned run) still releases its reference, under
    // the lock of the interpreter it was made in.
    ~Result() override {
        if (!object_ || generation_ != pyrt::generation()) return;
        pyrt::Lock lock;
        Py_CLEAR(object_);
    }
    // Hands the reference to the caller and leaves the destructor nothing to release.
    PyObject* take() {
        PyObject* o = object_;
        object_ = nullptr;
        return o;
    }

private:
    PyObject* object_;
    unsigned long generation_;
};

class PythonAlgo::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, PythonAlgo& algo, PyObject* context, PyObject* engineObject)
        : Algo::Engine(walkerCtx, algo), context_(context), engineObject_(engineObject) {}

    // The reads fetched through the context are dropped before the engine object and the context
    // are released.
    ~Engine() override {
        pyrt::Lock lock;
        purgeContext(context_);
        Py_CLEAR(engineObject_);
        Py_CLEAR(context_);
    }

    void begin() override {
        Algo::Engine::begin();
        pyrt::Lock lock;
        // start runs before the range is computed, so a start method that sets context.extension
        // changes this shard's range.
        callAndPurge("start", nullptr);
        const ContextObject* c = reinterpret_cast<ContextObject*>(context_);
        const uint32_t start = ctx.shard.start, end = ctx.shard.end;
        // For a shard from 1000 to 2000 with extension (200, 300), needStart is 800 and needEnd is
        // 2300 unless the contig ends earlier. An extension of 1500 before gives needStart 0
        // instead of a wrapped value.
        needStart = c->extensionBefore >= start ? 0 : start - c->extensionBefore;
        uint64_t wanted = uint64_t(end) + c->extensionAfter;
        if (ctx.contig) wanted = std::min<uint64_t>(wanted, ctx.contig->end);
        // Clamped to the contig end when there is a contig, and always to the 32-bit limit.
        needEnd = uint32_t(std::min<uint64_t>(wanted, 0xFFFFFFFFu));
        reinterpret_cast<ContextObject*>(context_)->position = needStart;
    }

    void exec(uint32_t start, uint32_t end) override {
        pyrt::Lock lock;
        ContextObject* c = reinterpret_cast<ContextObject*>(context_);
        // position defaults to the step's end. A step that calls context.advance(p) leaves p
        // there, and that value becomes needStart.
        c->position = end;
        callAndPurge("step", Py_BuildValue("(II)", start, end));
        needStart = c->position;
    }

    std::unique_ptr<Algo::Result> end() override {
        pyrt::Lock lock;
        // Only stop's return value is kept; it goes into a Result that accumulate later consumes.
        PyObject* object = callAndPurge("stop", nullptr, true);
        return std::make_unique<PythonAlgo::Result>(object);
    }

private:
    // The reads a call fetched die with it: the walker's cache may free them as soon as the
    // call returns.
    PyObject* callAndPurge(const char* method, PyObject* args, bool keep = false) {
        // These engines are created only by PythonAlgo::newEngine, so algo is always a PythonAlgo.
        PythonAlgo& python = static_cast<PythonAlgo&>(algo);
        PyObject* result = nullptr;
        try {
            result = python.call(engineObject_, method, args);
        } catch (...) {
            // Reads are purged on failure too, before the error propagates.
            purgeContext(context_);
            throw;
        }
        purgeContext(context_);
        if (keep) return result;
        // call throws on a null result, so result is non-null here.
        Py_DECREF(result);
        return nullptr;
    }

    PyObject* context_;
    PyObject* engineObject_;
};

PythonAlgo::PythonAlgo(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    // Traversal only, until loadScript sets the modes from the methods the script's object has.
    supportedModes = 1u << MODE_TRAVERSAL;
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        const std::string usage = "Usage for " + name +
                                  ":\n  driver -r reference.fasta [driver_options] \\\n"
                                  "         --algo " + name + " script.py [class [args]]\n";
        std::fputs(usage.c_str(), stderr);
        return;
    }
    // Any word starting with '-' is an option, and this algo has none; the script's own
    // arguments therefore cannot start with '-'.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0')
                throw InvalidArgument(formatMessage("%s: unknown option", name.c_str()));
    // A lone "-" passes the option scan and can serve as the script path.
    if (argc < 2) throw InvalidArgument(formatMessage("%s: missing script file", name.c_str()));
    scriptPath_ = argv[1];
    std::vector<std::string> extra;
    if (argc > 2) {
        // Without a second word the class name keeps its default; the words after it become extra
        // constructor arguments.
        className_ = argv[2];
        extra.assign(argv + 3, argv + argc);
    }
    pyrt::acquireInterpreter();
    // Marks that this algo holds a user count of the interpreter, which the destructor gives back;
    // help mode never sets it.
    interpreter_ = true;
    std::string failure;
    bool loaded;
    {
        pyrt::Lock lock;
        // The lock scope ends before the failure is thrown.
        loaded = loadScript(extra, failure);
    }
    if (!loaded)
        throw RuntimeError(
            formatMessage("%s: Error loading script file%s", name.c_str(), failure.c_str()));
}

PythonAlgo::~PythonAlgo() {
    if (!interpreter_) return;
    {
        pyrt::Lock lock;
        purgeContext(context_);
        Py_CLEAR(scriptObject_);
        Py_CLEAR(context_);
        // Clearing the namespace first drops the references that the script's functions hold back
        // to it, before the dictionary itself is released.
        if (globals_) PyDict_Clear(globals_);
        Py_CLEAR(globals_);
    }
    pyrt::releaseInterpreter();
}

bool PythonAlgo::loadScript(const std::vector<std::string>& extra, std::string& failure) {
    FILE* file = fopen(scriptPath_.c_str(), "r");
    if (!file) {
        failure = ": Failed to open script file " + scriptPath_ + ", " + strerror(errno);
        return false;
    }
    globals_ = PyDict_New();
    PyObject* result = nullptr;
    // Setting __builtins__, and __name__ to "__main__", makes the script run as a main module, so
    // an if __name__ == "__main__" block executes.
    if (globals_ && PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins()) == 0 &&
        PyDict_SetItemString(globals_, "__name__", PyUnicode_FromString("__main__")) == 0) {
        PyObject* file_name = PyUnicode_DecodeFSDefault(scriptPath_.c_str());
        if (file_name) {
            PyDict_SetItemString(globals_, "__file__", file_name);
            Py_DECREF(file_name);
        }
        // Globals and locals are the same dictionary, so top-level names, including the class,
        // land in globals_.
        result = PyRun_FileExFlags(file, scriptPath_.c_str(), Py_file_input, globals_, globals_,
                                   0, nullptr);
    }
    fclose(file);
    if (!result) {
        failure = pyrt::reportFailure();
        return false;
    }
    Py_DECREF(result);
    PyObject* cls = PyDict_GetItemString(globals_, className_.c_str());  // borrowed
    if (!cls) {
        // A NameError is raised here so that reportFailure reports a missing class the same way it
        // reports script errors.
        PyErr_Format(PyExc_NameError, "name '%s' is not defined in %s", className_.c_str(),
                     scriptPath_.c_str());
        failure = pyrt::reportFailure();
        return false;
    }
    if (!PyCallable_Check(cls)) {
        failure = ": " + className_ + " is not callable";
        return false;
    }
    context_ = newContextObject(nullptr, ctx);
    PyObject* args = context_ ? PyTuple_New(Py_ssize_t(extra.size()) + 1) : nullptr;
    if (!args) {
        failure = pyrt::reportFailure();
        return false;
    }
    // PyTuple_SET_ITEM steals a reference; the extra one keeps context_ owned by the algo as well.
    Py_INCREF(context_);
    PyTuple_SET_ITEM(args, 0, context_);
    for (size_t i = 0; i < extra.size(); ++i) {
        PyObject* word = PyUnicode_DecodeFSDefault(extra[i].c_str());
        if (!word) {
            // Dropping the tuple also releases the context reference and any words already placed
            // in it.
            Py_DECREF(args);
            failure = pyrt::reportFailure();
            return false;
        }
        PyTuple_SET_ITEM(args, Py_ssize_t(i) + 1, word);
    }
    scriptObject_ = PyObject_CallObject(cls, args);
    Py_DECREF(args);
    if (!scriptObject_) {
        failure = pyrt::reportFailure();
        return false;
    }
    // engine enables both traversal modes and run enables non-traversal. For example, a class with
    // only run ends with just the non-traversal bit, because the initial traversal bit is cleared.
    const uint32_t traversal = 1u << MODE_TRAVERSAL | 1u << MODE_SHARDED;
    if (PyObject_HasAttrString(scriptObject_, "engine"))
        supportedModes |= traversal;
    else
        supportedModes &= ~traversal;
    if (PyObject_HasAttrString(scriptObject_, "run"))
        supportedModes |= 1u << MODE_NON_TRAVERSAL;
    else
        supportedModes &= ~(1u << MODE_NON_TRAVERSAL);
    return true;
}

// A missing method leaves function null, so its AttributeError is reported through executionError.
PyObject* PythonAlgo::call(PyObject* obj, const char* method, PyObject* args) const {
    PyObject* function = PyObject_GetAttrString(obj, method);
    PyObject* result = function ? PyObject_CallObject(function, args) : nullptr;
    Py_XDECREF(function);
    Py_XDECREF(args);
    if (!result) throw executionError();
    return result;
}

RuntimeError PythonAlgo::executionError() const {
    const std::string extra = pyrt::reportFailure();
    return RuntimeError(formatMessage("%s: python execution error%s", name.c_str(), extra.c_str()));
}

void PythonAlgo::init() {
    const int mode = ctx.mode;
    // The 0..31 bound keeps the shift defined; for example, mode 40 is reported as an unknown
    // mode.
    if (mode < 0 || mode > 31 || !(supportedModes & (1u << mode))) {
        char text[256];  // the message is cut at 255 characters
        if (mode > MODE_NON_TRAVERSAL || mode < 0)
            snprintf(text, sizeof text, "%s unknown mode %d", className_.c_str(), mode);
        else
            snprintf(text, sizeof text, "%s does not support %s mode, %s.%s() method is not defined",
                     className_.c_str(), modeName(mode), className_.c_str(),
                     mode == MODE_NON_TRAVERSAL ? "run" : "engine");
        throw RuntimeError(formatMessage("%s", text));
    }
    Algo::init();
    pyrt::Lock lock;
    // open runs only after the mode check and the base init; its return value is discarded.
    Py_DECREF(call(scriptObject_, "open", nullptr));
}

Algo::Engine* PythonAlgo::newEngine(AlgoContext& walkerCtx) {
    pyrt::Lock lock;
    // The engine's context inherits the root context's extension and read groups.
    PyObject* context = newContextObject(context_, walkerCtx);
    if (!context) throw executionError();
    PyObject* engineObject = nullptr;
    try {
        Py_INCREF(context);
        // On success the count ends back at the one reference the Engine takes over, since call
        // releases the tuple. On failure the tuple is already released, and the two DECREFs below
        // free the context entirely.
        engineObject = call(scriptObject_, "engine", PyTuple_Pack(1, context));
        Py_DECREF(context);
    } catch (...) {
        Py_DECREF(context);
        Py_DECREF(context);
        throw;
    }
    return new Engine(walkerCtx, *this, context, engineObject);
}

void PythonAlgo::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    if (!result) return;
    // Every result handed here comes from Engine::end, so it is a PythonAlgo::Result.
    auto* own = static_cast<PythonAlgo::Result*>(result.get());
    pyrt::Lock lock;
    PyObject* object = own->take();
    // The tuple holds its own reference, so the taken one is dropped right after packing.
    PyObject* args = object ? PyTuple_Pack(1, object) : nullptr;
    Py_XDECREF(object);
    if (!args) throw executionError();
    Py_DECREF(call(scriptObject_, "accumulate", args));
}

void PythonAlgo::finish() {
    pyrt::Lock lock;
    // run is called only in non-traversal mode; close is called in every mode.
    if (ctx.mode == MODE_NON_TRAVERSAL) Py_DECREF(call(scriptObject_, "run", nullptr));
    Py_DECREF(call(scriptObject_, "close", nullptr));
}
