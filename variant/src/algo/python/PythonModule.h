// The built-in module "halvorix": run contexts ("halvorix.Context") and read views
// ("halvorix.Read") handed to user scripts.
#pragma once

#include "algo/python/PythonRuntime.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "algo/AlgoContext.h"

class Read;

// The reads of one fetch. Reads point into their context's read cache; the batch lives until
// the context is purged, which happens before that cache may free them.
using ReadBatch = std::vector<Read*>;

struct ContextObject {
    PyObject_HEAD
    AlgoContext* algoContext;  // borrowed
    uint32_t extensionBefore;
    uint32_t extensionAfter;
    uint32_t position;
    PyObject* readGroups;  // tuple of read-only mappings, or null
    std::vector<std::shared_ptr<ReadBatch>>* batches;
};

struct ReadObject {
    PyObject_HEAD
    ContextObject* owner;
    std::weak_ptr<ReadBatch> batch;  // constructed in place
    uint32_t index;
    PyObject* basesCache;
    PyObject* qualsCache;
    PyObject* blocksCache;
};

// Module initialiser for the inittab.
extern "C" PyObject* initHalvorixModule();

// The types, valid while the module lives (set by the initialiser).
PyTypeObject* contextType();
PyTypeObject* readType();
// The description the Read type is made from.
PyType_Spec* readTypeSpec();

// A new context for ctx; with a parent it inherits the extension and the read groups.
// Needs the lock. Null with a Python error set on failure.
PyObject* newContextObject(PyObject* parent, AlgoContext& ctx);
// Drops every batch the context fetched: its reads can no longer be resolved. Needs the lock.
void purgeContext(PyObject* context);
// Makes a Read object for read i of a batch owned by the context. Needs the lock.
PyObject* newReadObject(ContextObject* owner, const std::shared_ptr<ReadBatch>& batch,
                        uint32_t index);
// The read behind a Read object, or null with RuntimeError "The read has been purged".
Read* resolveRead(ReadObject* read);

// Argument converter for "O&": an int in [0, 2^32 - 1] into a uint32_t; OverflowError else.
int toUint32(PyObject* value, void* out);
// Text whose every byte survives: decoded as latin-1.
PyObject* latin1(const char* text, Py_ssize_t size);
