// "halvorix.Context": fetching, reference, depth and temporary files for a script, and the
// read-window protocol with the engine. The lock is dropped around all read-cache, reference
// and counting work.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "algo/Algo.h"
#include "algo/python/PythonModule.h"
#include "base/Exception.h"
#include "base/TempFile.h"
#include "base/TextParse.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadCache.h"

namespace {

// The types are set by initHalvorixModule; newContextObject creates instances of the first, and
// coverage checks its elements against the second.
PyTypeObject* gContextType = nullptr;
PyTypeObject* gReadType = nullptr;

// Reads without secondary, QC-failed and duplicate flags.
constexpr uint32_t kDefaultFetchMask = 0x704;

// Valid only for instances of gContextType, whose layout is ContextObject.
ContextObject* asContext(PyObject* self) { return reinterpret_cast<ContextObject*>(self); }

// Error-message text such as "chr1:100-200".
std::string range(const char* contig, uint32_t start, uint32_t end) {
    return std::string(contig) + ":" + std::to_string(start) + "-" + std::to_string(end);
}

// When the walker has set a contig it owns the read window; otherwise fetch_reads moves the cache
// itself.
bool hasCurrentContig(const ContextObject* c) { return c->algoContext->contig != nullptr; }

// Raises a Python error for a C++ failure met while the lock was dropped, and keeps the cause
// for the driver's message.
PyObject* raiseCause(PyObject* type, const std::string& message) {
    // The message is stored for the driver's report as well as being raised in Python.
    pyrt::setFailureCause(message);
    PyErr_SetString(type, message.c_str());
    return nullptr;
}

// Each read group becomes a read-only mapping of its attributes. Keys and values are decoded as
// Latin-1, so any bytes decode.
PyObject* buildReadGroups(AlgoContext& ctx) {
    const auto& groups = ctx.readCache->header().readGroups;
    PyObject* tuple = PyTuple_New(Py_ssize_t(groups.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < groups.size(); ++i) {
        PyObject* dict = PyDict_New();
        if (!dict) goto fail;
        for (const auto& kv : groups[i].attributes) {
            PyObject* value = latin1(kv.second.data(), Py_ssize_t(kv.second.size()));
            PyObject* key = latin1(kv.first.data(), Py_ssize_t(kv.first.size()));
            // rc is -1 whenever either decode failed, which abandons the whole tuple.
            int rc = key && value ? PyDict_SetItem(dict, key, value) : -1;
            Py_XDECREF(key);
            Py_XDECREF(value);
            if (rc != 0) {
                Py_DECREF(dict);
                goto fail;
            }
        }
        // The proxy holds the dict, so dropping the local reference leaves the proxy as its owner.
        PyObject* proxy = PyDictProxy_New(dict);
        Py_DECREF(dict);
        if (!proxy) goto fail;
        PyTuple_SET_ITEM(tuple, Py_ssize_t(i), proxy);
    }
    return tuple;
// The error is printed and cleared here, so the context gets no read groups and read_groups
// returns None.
fail:
    Py_DECREF(tuple);
    PyErr_Print();
    return nullptr;
}

PyObject* contextAdvance(PyObject* self, PyObject* args) {
    uint32_t pos;
    if (!PyArg_ParseTuple(args, "O&", toUint32, &pos)) return nullptr;
    // exec reads this value back after step, so a step can set where the next window starts.
    asContext(self)->position = pos;
    Py_RETURN_NONE;
}

// Parses ([contig,] start, end) and more; the contig comes from the context when it has one.
bool parseRange(ContextObject* c, PyObject* args, const char*& contig, uint32_t& start,
                uint32_t& end, uint32_t* mask) {
    // With a current contig the script passes (start, end[, mask]); otherwise it passes (contig,
    // start, end[, mask]), and contig then points into the argument string.
    if (hasCurrentContig(c)) {
        contig = c->algoContext->shard.contig;
        if (mask) return PyArg_ParseTuple(args, "O&O&|O&", toUint32, &start, toUint32, &end,
                                          toUint32, mask);
        return PyArg_ParseTuple(args, "O&O&", toUint32, &start, toUint32, &end);
    }
    if (mask) return PyArg_ParseTuple(args, "sO&O&|O&", &contig, toUint32, &start, toUint32,
                                      &end, toUint32, mask);
    return PyArg_ParseTuple(args, "sO&O&", &contig, toUint32, &start, toUint32, &end);
}

bool checkOrder(uint32_t start, uint32_t end) {
    // start equal to end is accepted and means an empty range.
    if (end >= start) return true;
    PyErr_Format(PyExc_ValueError, "The end %u is before the start %u", end, start);
    return false;
}

PyObject* contextFetchRef(PyObject* self, PyObject* args) {
    ContextObject* c = asContext(self);
    const char* contig = nullptr;
    uint32_t start = 0, end = 0;
    if (!parseRange(c, args, contig, start, end, nullptr)) return nullptr;
    FAHandle* reference = c->algoContext->reference;
    // Without a reference the result is None, and this happens before the order check.
    if (!reference) Py_RETURN_NONE;
    if (!checkOrder(start, end)) return nullptr;
    std::string buffer;
    try {
        // One byte per position: for example, start 100 and end 150 reserve 50 bytes. A failed
        // allocation becomes MemoryError.
        buffer.assign(end - start, '\0');
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    int32_t count;
    Py_BEGIN_ALLOW_THREADS
    count = reference->fetch(contig, start, end, buffer.data());
    Py_END_ALLOW_THREADS
    if (count < 0)
        return raiseCause(PyExc_RuntimeError, "Cannot read the reference " + range(contig, start, end) +
                                                  " (unknown contig or unreadable reference)");
    return latin1(buffer.data(), count);
}

PyObject* contextFetchReads(PyObject* self, PyObject* args) {
    ContextObject* c = asContext(self);
    const char* contig = nullptr;
    uint32_t start = 0, end = 0, mask = kDefaultFetchMask;
    if (!parseRange(c, args, contig, start, end, &mask)) return nullptr;
    ReadCache* cache = c->algoContext->readCache;
    if (!cache) Py_RETURN_NONE;
    if (!checkOrder(start, end)) return nullptr;
    // When the script drives the window, this context's earlier batches are dropped before the
    // cache is moved to the new contig and range.
    const bool ownWindow = !hasCurrentContig(c);
    if (ownWindow) purgeContext(self);
    auto batch = std::make_shared<ReadBatch>();
    std::string failure;
    bool unknown = false;
    Py_BEGIN_ALLOW_THREADS
    try {
        if (ownWindow) {
            if (!cache->setContig(contig))
                unknown = true;
            else
                cache->advance(start, end);
        }
        if (!unknown) cache->fetch(start, end, mask, *batch);
    } catch (const std::exception& e) {
        failure = e.what();
        // Removes the 7-character "Error: " prefix so the raised message does not carry it twice.
        if (startsWith(failure, "Error: ")) failure.erase(0, 7);
    }
    Py_END_ALLOW_THREADS
    if (unknown)
        return raiseCause(PyExc_ValueError, std::string("Cannot fetch reads of ") + contig +
                                                ": the contig is not in the inputs' header");
    if (!failure.empty())
        return raiseCause(PyExc_RuntimeError,
                          "Cannot fetch reads of " + range(contig, start, end) + ": " + failure);
    PyObject* list = PyList_New(Py_ssize_t(batch->size()));
    // An empty batch returns an empty list and is not kept.
    if (!list || batch->empty()) return list;
    for (size_t i = 0; i < batch->size(); ++i) {
        // Each read object refers to the batch and its index within it.
        PyObject* read = newReadObject(c, batch, uint32_t(i));
        if (!read) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, Py_ssize_t(i), read);
    }
    // The batch is kept in the context until the next purge, which bounds how long these reads
    // stay valid.
    c->batches->push_back(std::move(batch));
    return list;
}

// Each reference position p in a match block adds one at counts[p - start]. For example, with
// start 100, a block over positions 102 to 104 increments counts[2], counts[3] and counts[4].
void countDepth(const std::vector<Read*>& reads, uint32_t start, uint32_t end,
                std::vector<uint32_t>& counts) {
    for (const Read* read : reads) {
        ReadBlockIterator it;
        ReadBlockIterator::init(*read, it, start, end, READ_BLOCK_MATCH);
        while (ReadBlockIterator::next(*read, it))
            for (uint32_t p = it.refStart; p < it.refPos; ++p) ++counts[p - start];
    }
}

PyObject* contextCoverage(PyObject* self, PyObject* args) {
    ContextObject* c = asContext(self);
    uint32_t start = 0, end = 0;
    PyObject* items = nullptr;
    if (!PyArg_ParseTuple(args, "O&O&O", toUint32, &start, toUint32, &end, &items))
        return nullptr;
    if (!checkOrder(start, end)) return nullptr;
    if (!PySequence_Check(items)) {
        PyErr_SetString(PyExc_TypeError, "The third argument is not a sequence");
        return nullptr;
    }
    // The fast sequence owns a reference, which every exit path below releases.
    PyObject* fast = PySequence_Fast(items, "The third argument is not a sequence");
    if (!fast) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
    std::vector<Read*> reads;
    std::vector<uint32_t> counts;
    bool allOwn = true;
    try {
        reads.reserve(size_t(n));
        // One counter per position from start to end, all zero.
        counts.assign(end - start, 0);
    } catch (const std::bad_alloc&) {
        Py_DECREF(fast);
        return PyErr_NoMemory();
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(fast, i);
        // Elements are checked one by one; the first non-Read element ends the call with
        // TypeError.
        if (!PyObject_TypeCheck(item, gReadType)) {
            Py_DECREF(fast);
            PyErr_Format(PyExc_TypeError, "Element %zd is not a Read object", i);
            return nullptr;
        }
        ReadObject* r = reinterpret_cast<ReadObject*>(item);
        // A read that can no longer be resolved ends the call with null.
        Read* read = resolveRead(r);
        if (!read) {
            Py_DECREF(fast);
            return nullptr;
        }
        // allOwn stays true only while every read belongs to this context.
        allOwn = allOwn && r->owner == c;
        reads.push_back(read);
    }
    Py_DECREF(fast);
    // Another context's reads may be purged and freed by its engine as soon as the lock is
    // dropped; only this context's own reads are safe without it.
    if (allOwn) {
        Py_BEGIN_ALLOW_THREADS
        countDepth(reads, start, end, counts);
        Py_END_ALLOW_THREADS
    } else {
        countDepth(reads, start, end, counts);
    }
    // The result has one integer per position, in order from start.
    PyObject* tuple = PyTuple_New(Py_ssize_t(counts.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < counts.size(); ++i) {
        PyObject* v = PyLong_FromUnsignedLong(counts[i]);
        if (!v) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, Py_ssize_t(i), v);
    }
    return tuple;
}

// Creates a temporary file from a name and an optional suffix length, in the context's temporary
// directory or ".", and returns its path.
PyObject* contextTempfile(PyObject* self, PyObject* args) {
    ContextObject* c = asContext(self);
    const char* name = nullptr;
    int slen = 0;
    if (!PyArg_ParseTuple(args, "s|i", &name, &slen)) return nullptr;
    std::string base(name);
    const size_t slash = base.rfind('/');
    // The suffix length is checked against the part of the name after its last '/'.
    if (slash != std::string::npos) base.erase(0, slash + 1);
    // The length must leave at least one character: for "out/x.vcf.gz", whose base is 8 characters
    // long, 7 is accepted and 8 is refused.
    if (slen < 0 || size_t(slen) >= base.size()) {
        PyErr_Format(PyExc_ValueError,
                     "The suffix length %d is outside 0 to %d for the file name '%s'", slen,
                     int(base.size()) - 1, base.c_str());
        return nullptr;
    }
    const std::string dir = c->algoContext->tempDir.empty() ? "." : c->algoContext->tempDir;
    try {
        std::string path = tempfile(dir, name, slen);
        return PyUnicode_DecodeFSDefault(path.c_str());
    } catch (const std::exception& e) {
        std::string message = e.what();
        if (startsWith(message, "Error: ")) message.erase(0, 7);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        PyErr_SetString(PyExc_OSError, message.c_str());
        return nullptr;
    }
}

PyObject* getExtension(PyObject* self, void*) {
    ContextObject* c = asContext(self);
    return Py_BuildValue("(II)", c->extensionBefore, c->extensionAfter);
}

// The value must be a 2-tuple of integers, each from 0 to 4294967295; deleting the attribute is
// refused.
int setExtension(PyObject* self, PyObject* value, void*) {
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete the extension attribute");
        return -1;
    }
    if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
        PyErr_SetString(PyExc_TypeError, "The extension attribute value must be a tuple of size 2");
        return -1;
    }
    uint32_t v[2];
    for (int i = 0; i < 2; ++i) {
        PyObject* item = PyTuple_GET_ITEM(value, i);
        if (!PyLong_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "The extension attribute values must be integers");
            return -1;
        }
        if (!toUint32(item, &v[i])) return -1;
    }
    // Both values are stored only after both passed, so a failure leaves the old extension.
    asContext(self)->extensionBefore = v[0];
    asContext(self)->extensionAfter = v[1];
    return 0;
}

PyObject* getFragment(PyObject* self, void*) {
    const AlgoContext& ctx = *asContext(self)->algoContext;
    // None unless the walker has set both a contig and a shard contig.
    if (!ctx.contig || !ctx.shard.contig) Py_RETURN_NONE;
    return Py_BuildValue("(sII)", ctx.shard.contig, ctx.shard.start, ctx.shard.end);
}

PyObject* getContig(PyObject* self, void*) {
    const GenomeRegion* contig = asContext(self)->algoContext->contig;
    if (!contig || !contig->contig) Py_RETURN_NONE;
    return Py_BuildValue("(sII)", contig->contig, contig->start, contig->end);
}

// The traversal modes are named "unsharded" and "sharded", and non-traversal "passthru"; any other
// mode gives None.
PyObject* getMode(PyObject* self, void*) {
    switch (asContext(self)->algoContext->mode) {
        case MODE_TRAVERSAL: return PyUnicode_FromString("unsharded");
        case MODE_SHARDED: return PyUnicode_FromString("sharded");
        case MODE_NON_TRAVERSAL: return PyUnicode_FromString("passthru");
        case MODE_HELP: return PyUnicode_FromString("help");
        default: Py_RETURN_NONE;
    }
}

PyObject* getReadGroups(PyObject* self, void*) {
    PyObject* groups = asContext(self)->readGroups;
    if (!groups) Py_RETURN_NONE;
    // The getter returns a new reference to the shared tuple.
    Py_INCREF(groups);
    return groups;
}

// Deleting the batch list releases its batches. The type is released last because heap-type
// instances hold a reference to their type.
void contextDealloc(PyObject* self) {
    ContextObject* c = asContext(self);
    PyTypeObject* type = Py_TYPE(self);
    delete c->batches;
    Py_CLEAR(c->readGroups);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef contextMethods[] = {
    {"advance", contextAdvance, METH_VARARGS, "Advance the read cache"},
    {"fetch_ref", contextFetchRef, METH_VARARGS, "Fetch the reference sequence"},
    {"fetch_reads", contextFetchReads, METH_VARARGS, "Fetch reads"},
    {"coverage", contextCoverage, METH_VARARGS, "Compute depth coverage"},
    {"tempfile", contextTempfile, METH_VARARGS, "Create a temporary file"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef contextGetSet[] = {
    {"extension", getExtension, setExtension, "Read cache extension", nullptr},
    {"fragment", getFragment, nullptr, "Current fragment", nullptr},
    {"contig", getContig, nullptr, "Current contig", nullptr},
    {"mode", getMode, nullptr, "Job mode", nullptr},
    {"read_groups", getReadGroups, nullptr, "List of all read groups", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot contextSlots[] = {
    {Py_tp_doc, const_cast<char*>("Context objects")},
    {Py_tp_dealloc, reinterpret_cast<void*>(contextDealloc)},
    {Py_tp_methods, contextMethods},
    {Py_tp_getset, contextGetSet},
    {0, nullptr},
};

// Instances cannot be created from Python; they come only from newContextObject, which fills the C
// fields.
PyType_Spec contextSpec = {"halvorix.Context", sizeof(ContextObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, contextSlots};

// An m_size of -1 gives the module no per-module state; the types live in this file's globals
// instead.
PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "halvorix", "Halvorix builtin module", -1,
                         nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" PyObject* initHalvorixModule() {
    // If a later step fails, the types already made are released, and null is returned with the
    // Python error set.
    PyObject* context = PyType_FromSpec(&contextSpec);
    if (!context) return nullptr;
    PyObject* read = PyType_FromSpec(readTypeSpec());
    if (!read) {
        Py_DECREF(context);
        return nullptr;
    }
    PyObject* module = PyModule_Create(&moduleDef);
    if (!module) {
        Py_DECREF(context);
        Py_DECREF(read);
        return nullptr;
    }
    // Each interpreter start makes the types anew; they are kept here, not as attributes.
    gContextType = reinterpret_cast<PyTypeObject*>(context);
    gReadType = reinterpret_cast<PyTypeObject*>(read);
    return module;
}

PyTypeObject* contextType() { return gContextType; }
PyTypeObject* readType() { return gReadType; }

PyObject* newContextObject(PyObject* parent, AlgoContext& ctx) {
    // If the type does not exist yet, the module is imported first; an import failure returns null
    // with its error set.
    if (!gContextType) {
        PyObject* module = PyImport_ImportModule("halvorix");
        if (!module) return nullptr;
        Py_DECREF(module);
    }
    ContextObject* c = PyObject_New(ContextObject, gContextType);
    if (!c) return nullptr;
    c->algoContext = &ctx;
    // Every field is set before the batch allocation, so the Py_DECREF on failure deallocates null
    // members only.
    c->extensionBefore = c->extensionAfter = c->position = 0;
    c->readGroups = nullptr;
    c->batches = new (std::nothrow) std::vector<std::shared_ptr<ReadBatch>>();
    if (!c->batches) {
        Py_DECREF(c);
        return PyErr_NoMemory();
    }
    // A child context shares its parent's read-groups tuple and copies its extension; a root
    // context builds the tuple only when there is a read cache.
    if (parent) {
        ContextObject* p = asContext(parent);
        c->extensionBefore = p->extensionBefore;
        c->extensionAfter = p->extensionAfter;
        c->readGroups = p->readGroups;
        Py_XINCREF(c->readGroups);
    } else if (ctx.readCache) {
        c->readGroups = buildReadGroups(ctx);
    }
    return reinterpret_cast<PyObject*>(c);
}

void purgeContext(PyObject* context) {
    // Clearing drops the context's shared pointers to its batches; a null context is ignored.
    if (context) asContext(context)->batches->clear();
}

// Converter for the "O&" parse format: returns 1 on success and 0 with a Python error set. For
// example, -1 and 4294967296 both raise OverflowError.
int toUint32(PyObject* value, void* out) {
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "an integer is required (got type %s)",
                     Py_TYPE(value)->tp_name);
        return 0;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    // A return of -1 alongside a set error means the conversion itself failed.
    if (v == -1 && PyErr_Occurred()) return 0;
    if (overflow != 0 || v < 0 || v > 0xFFFFFFFFLL) {
        PyErr_SetString(PyExc_OverflowError, "the value is outside the range 0 to 4294967295");
        return 0;
    }
    *static_cast<uint32_t*>(out) = uint32_t(v);
    return 1;
}

PyObject* latin1(const char* text, Py_ssize_t size) {
    // Latin-1 maps each byte to one code point, so any byte content decodes.
    return PyUnicode_DecodeLatin1(text, size, nullptr);
}
