// "halvorix.Read": a read-only view of one read of a fetched batch. Fields are converted on
// demand; bases, qualities and blocks are cached. Every access first resolves the read, which
// fails once its context has been purged.
#include <cstring>
#include <new>
#include <vector>

#include "algo/python/PythonModule.h"
#include "readdata/bam/BamAux.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

// A plain cast with no type check, so it is valid only inside the Read type's own slots and
// methods.
ReadObject* asRead(PyObject* self) { return reinterpret_cast<ReadObject*>(self); }

// Copies through memcpy because aux values sit at arbitrary, possibly unaligned offsets; the bytes
// are read in host byte order.
template <typename T>
T loadValue(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One value of a fixed-size type at p.
PyObject* scalarValue(char type, const uint8_t* p) {
    // Integer letters keep their signedness, and 'I' uses the unsigned conversion so values above
    // 2^31 - 1 stay positive; 'A' gives a one-character string, and both cases of f and d are
    // accepted.
    switch (type) {
        case 'A': return latin1(reinterpret_cast<const char*>(p), 1);
        case 'c': return PyLong_FromLong(loadValue<int8_t>(p));
        case 'C': return PyLong_FromLong(loadValue<uint8_t>(p));
        case 's': return PyLong_FromLong(loadValue<int16_t>(p));
        case 'S': return PyLong_FromLong(loadValue<uint16_t>(p));
        case 'i': return PyLong_FromLong(loadValue<int32_t>(p));
        case 'I': return PyLong_FromUnsignedLong(loadValue<uint32_t>(p));
        case 'f':
        case 'F': return PyFloat_FromDouble(loadValue<float>(p));
        case 'd':
        case 'D': return PyFloat_FromDouble(loadValue<double>(p));
        // An unknown letter returns null with TypeError set, which every caller passes on.
        default: return PyErr_Format(PyExc_TypeError, "Unknown auxiliary data type '%c'", type);
    }
}

// The value of a field whose type letter is at p (its size was checked by the aux walk).
PyObject* auxValue(const uint8_t* p) {
    const char type = char(p[0]);
    // 'Z' and 'H' are NUL-terminated text after the letter; both come back as latin-1 strings, and
    // hex text is not decoded.
    if (type == 'Z' || type == 'H') {
        const char* text = reinterpret_cast<const char*>(p + 1);
        return latin1(text, Py_ssize_t(std::strlen(text)));
    }
    if (type != 'B') return scalarValue(type, p + 1);
    const char sub = char(p[1]);
    // Array layout: 'B', the subtype letter, an int32 count, then count values of the subtype's
    // size, so values start at p + 6.
    const int32_t count = loadValue<int32_t>(p + 2);
    const int size = bam_aux_type_size(sub);
    if (size == 0) return PyErr_Format(PyExc_TypeError, "Unknown auxiliary data type '%c'", sub);
    // The result is (subtype, count, v0, v1, ...): a 'B' array of three 'C' bytes 1, 2, 3 gives
    // ('C', 3, 1, 2, 3).
    PyObject* tuple = PyTuple_New(Py_ssize_t(count) + 2);
    if (!tuple) return nullptr;
    // Both head items are made and stored before either is checked, so decref'ing the tuple frees
    // whichever succeeded; tuple deallocation tolerates null slots.
    PyObject* head[2] = {latin1(&sub, 1), PyLong_FromLong(count)};
    PyTuple_SET_ITEM(tuple, 0, head[0]);
    PyTuple_SET_ITEM(tuple, 1, head[1]);
    if (!head[0] || !head[1]) {
        Py_DECREF(tuple);
        return nullptr;
    }
    const uint8_t* values = p + 6;
    // If any element fails, the partial tuple is dropped; its unfilled slots are still null.
    for (int32_t i = 0; i < count; ++i) {
        PyObject* v = scalarValue(sub, values + size_t(i) * size_t(size));
        if (!v) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, Py_ssize_t(i) + 2, v);
    }
    return tuple;
}

// With a tag, returns that field's value, or None if it is absent or the tag is not exactly two
// characters; without a tag, returns a list of (tag, value) pairs in the order bam_aux_list yields
// them.
PyObject* readAux(PyObject* self, PyObject* args) {
    const char* tag = nullptr;
    if (!PyArg_ParseTuple(args, "|s", &tag)) return nullptr;
    Read* read = resolveRead(asRead(self));
    if (!read) return nullptr;
    const BAMRead* bamRead = dynamic_cast<const BAMRead*>(read);
    // Reads that are not BAMRead objects have no aux data here, so they give None rather than an
    // error.
    if (!bamRead) Py_RETURN_NONE;
    if (tag) {
        if (std::strlen(tag) != 2) Py_RETURN_NONE;
        const uint8_t* field = bam_aux_find(&bamRead->bam, tag);
        if (!field) Py_RETURN_NONE;
        return auxValue(field);
    }
    std::vector<uint8_t*> fields;
    bam_aux_list(&bamRead->bam, fields);
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    for (const uint8_t* field : fields) {
        // Listed fields start at their two tag characters while auxValue expects the type letter,
        // hence field + 2.
        PyObject* value = auxValue(field + 2);
        // "N" hands the value's reference to the pair, so it is not released here; the tag is the
        // field's first two bytes.
        PyObject* pair = value ? Py_BuildValue("(s#N)", reinterpret_cast<const char*>(field),
                                               Py_ssize_t(2), value)
                               : nullptr;
        if (!pair || PyList_Append(list, pair) < 0) {
            Py_XDECREF(pair);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(pair);
    }
    return list;
}

// A null C name becomes None, anything else latin-1 text so every byte round-trips.
PyObject* optionalName(const char* name) {
    if (!name) Py_RETURN_NONE;
    return latin1(name, Py_ssize_t(std::strlen(name)));
}

// The new object gets a second reference, one held by the cache and one returned; a failed (null)
// result leaves the cache null, so the next access tries again.
PyObject* cached(PyObject*& cache, PyObject* made) {
    cache = made;
    Py_XINCREF(made);
    return made;
}

// Every getter resolves the read first, so each attribute raises RuntimeError once the context is
// purged; r serves the bodies that use caches or the owner, and the void cast covers the rest.
#define READ_GETTER(fn, body)                   \
    PyObject* fn(PyObject* self, void*) {       \
        ReadObject* r = asRead(self);           \
        const Read* read = resolveRead(r);      \
        if (!read) return nullptr;              \
        (void)r;                                \
        body                                    \
    }

// Positions pass through uint32_t, so a stored -1 reads as 4294967295. Bases, quals and
// cigar_blocks are built on first access and kept for the object's life; a zero-length read gives
// None for bases and quals without caching. group looks up the read group's index in the owner's
// readGroups tuple and gives None when either is missing or the index is out of range.
READ_GETTER(getName, return optionalName(read->name);)
READ_GETTER(getFlags, return PyLong_FromLong(read->flag);)
READ_GETTER(getChr, return optionalName(read->getContigName());)
READ_GETTER(getMateChr, return optionalName(read->getMateContigName());)
READ_GETTER(getStart, return PyLong_FromUnsignedLong(uint32_t(read->pos));)
READ_GETTER(getEnd, return PyLong_FromUnsignedLong(uint32_t(read->end));)
READ_GETTER(getMateStart, return PyLong_FromUnsignedLong(uint32_t(read->mpos));)
READ_GETTER(getInsertSize, return PyLong_FromLong(read->isize);)
READ_GETTER(getMapQual, return PyLong_FromLong(read->mapq);)
READ_GETTER(getCigar, {
    const std::string text = read->getCigarString();
    return latin1(text.data(), Py_ssize_t(text.size()));
})
READ_GETTER(getBases, {
    if (r->basesCache) return Py_NewRef(r->basesCache);
    if (read->len <= 0) Py_RETURN_NONE;
    return cached(r->basesCache, latin1(read->getBases(), read->len));
})
READ_GETTER(getQuals, {
    if (r->qualsCache) return Py_NewRef(r->qualsCache);
    if (read->len <= 0) Py_RETURN_NONE;
    return cached(r->qualsCache,
                  PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(read->getQuals()),
                                                read->len));
})
READ_GETTER(getGroup, {
    PyObject* groups = r->owner->readGroups;
    if (!groups || !read->readGroup || read->readGroup->index < 0 ||
        read->readGroup->index >= PyTuple_GET_SIZE(groups))
        Py_RETURN_NONE;
    return Py_NewRef(PyTuple_GET_ITEM(groups, read->readGroup->index));
})
READ_GETTER(getCigarBlocks, {
    if (r->blocksCache) return Py_NewRef(r->blocksCache);
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    ReadBlockIterator it;
    ReadBlockIterator::init(*read, it, 0, 0xFFFFFFFFu, READ_BLOCK_ALL);
    while (ReadBlockIterator::next(*read, it)) {
        // Walks every block of the read over the whole reference range 0 to 0xFFFFFFFF; each
        // becomes (op letter, refStart, refPos, queryStart, queryPos).
        const char letter = char(it.op);
        PyObject* block = Py_BuildValue("(s#IIII)", &letter, Py_ssize_t(1), it.refStart,
                                        it.refPos, uint32_t(it.queryStart), uint32_t(it.queryPos));
        // On failure the partial list is dropped and nothing is cached, so a later access rebuilds
        // it.
        if (!block || PyList_Append(list, block) < 0) {
            Py_XDECREF(block);
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_Append takes its own reference, so ours is released.
        Py_DECREF(block);
    }
    r->blocksCache = list;
    return Py_NewRef(list);
})

void readDealloc(PyObject* self) {
    // The weak_ptr was placement-constructed in memory CPython allocated, so its destructor is run
    // explicitly; the owner reference taken in newReadObject is released here.
    ReadObject* r = asRead(self);
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(r->basesCache);
    Py_CLEAR(r->qualsCache);
    Py_CLEAR(r->blocksCache);
    r->batch.~weak_ptr();
    Py_CLEAR(r->owner);
    type->tp_free(self);
    // Instances of a heap type hold a reference to their type, dropped only after tp_free has been
    // read from it.
    Py_DECREF(type);
}

// aux is the only method; every other field is a read-only attribute with no setter.
PyMethodDef readMethods[] = {
    {"aux", readAux, METH_VARARGS, "Auxiliary data"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef readGetSet[] = {
    {"name", getName, nullptr, "read name", nullptr},
    {"group", getGroup, nullptr, "read group", nullptr},
    {"bases", getBases, nullptr, "bases", nullptr},
    {"quals", getQuals, nullptr, "quals", nullptr},
    {"flags", getFlags, nullptr, "flags", nullptr},
    {"cigar", getCigar, nullptr, "cigar", nullptr},
    {"cigar_blocks", getCigarBlocks, nullptr, "cigar blocks", nullptr},
    {"chr", getChr, nullptr, "chr", nullptr},
    {"start", getStart, nullptr, "start", nullptr},
    {"end", getEnd, nullptr, "end", nullptr},
    {"mate_chr", getMateChr, nullptr, "mate_chr", nullptr},
    {"mate_start", getMateStart, nullptr, "mate_start", nullptr},
    {"insert_size", getInsertSize, nullptr, "insert_size", nullptr},
    {"map_qual", getMapQual, nullptr, "map_qual", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot readSlots[] = {
    {Py_tp_doc, const_cast<char*>("Read objects")},
    {Py_tp_dealloc, reinterpret_cast<void*>(readDealloc)},
    {Py_tp_methods, readMethods},
    {Py_tp_getset, readGetSet},
    {0, nullptr},
};

// Scripts cannot create Read objects directly; they come only from newReadObject.
PyType_Spec readSpec = {"halvorix.Read", sizeof(ReadObject), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, readSlots};

}  // namespace

PyType_Spec* readTypeSpec() { return &readSpec; }

PyObject* newReadObject(ContextObject* owner, const std::shared_ptr<ReadBatch>& batch,
                        uint32_t index) {
    // PyObject_New leaves fields uninitialised, so the weak_ptr is placement-constructed and each
    // cache nulled before return. Only a weak reference to the batch is kept, so the read stops
    // resolving when the context drops its batches, while the owner reference keeps the context
    // itself alive.
    ReadObject* r = PyObject_New(ReadObject, readType());
    if (!r) return nullptr;
    new (&r->batch) std::weak_ptr<ReadBatch>(batch);
    r->owner = owner;
    Py_INCREF(owner);
    r->index = index;
    r->basesCache = r->qualsCache = r->blocksCache = nullptr;
    return reinterpret_cast<PyObject*>(r);
}

// Locking fails once the context has released the batch, and the index check rejects a position
// past its end; the shared_ptr is dropped on return, so the pointer relies on the context still
// holding the batch.
Read* resolveRead(ReadObject* read) {
    std::shared_ptr<ReadBatch> batch = read->batch.lock();
    if (!batch || read->index >= batch->size()) {
        PyErr_SetString(PyExc_RuntimeError, "The read has been purged");
        return nullptr;
    }
    return (*batch)[read->index];
}
