/*
 * Implements the LMDB-backed name set. open creates the environment, checks the file against
 * truncation and opens the unnamed database in a short transaction. Every later query or insert
 * runs in a transaction of its own. Any LMDB error goes through fail, which logs the call and
 * throws, and a failure inside open first closes the environment. In write mode, insert regrows
 * the map by closing and reopening with twice the size, and retries its transaction until the name
 * fits.
 */
#include <lmdb.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/Exception.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/StringSet.h"

namespace {

const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

StringMdbSet::StringMdbSet(const std::string& path, const std::string& mode, uint64_t mapSize)
    : path_(path), mode_(mode), mapSize_(mapSize) {
    if (mode_ != "r" && mode_ != "w")
        throw InvalidArgument(formatMessage("Invalid mode %s for the name database %s\n",
                                            mode_.c_str(), path_.c_str()));
    open();
}

StringMdbSet::~StringMdbSet() { close(); }

void StringMdbSet::fail(int rc, const char* call, int line) const {
    // The failing call as written, for whoever debugs it; the exception is the user's message.
    readFilterLog().log(Logger::kError, "%s:%d: %s: %s", baseName(__FILE__), line, call,
                        mdb_strerror(rc));
    // The exception names only the function, the call text up to its first '('.
    const std::string function(call, strcspn(call, "("));
    throw RuntimeError(formatMessage("mdb failed on %s: %s: %s\n", path_.c_str(), function.c_str(),
                                     mdb_strerror(rc)));
}

void StringMdbSet::open() {
    const bool ro = readOnly();
    // The size the file had before LMDB could extend it, to catch a truncated database
    // before its missing pages are touched through the map.
    struct stat st;
    // -1 when stat fails, as for a file that mode "w" has yet to create; that case and an empty
    // file skip the size check below.
    const int64_t fileSize = ::stat(path_.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;

    MDB_txn* txn = nullptr;
    // Any failure while opening aborts a live transaction and closes the environment before
    // throwing, so a failed open leaves env_ null and later calls hit requireOpen.
    auto guard = [&](int rc, const char* call, int line) {
        if (rc == 0) return;
        if (txn) mdb_txn_abort(txn);
        close();
        fail(rc, call, line);
    };
    const unsigned flags =
        MDB_NOSYNC | MDB_NOSUBDIR | MDB_NOLOCK | (ro ? MDB_RDONLY : MDB_WRITEMAP);
    guard(mdb_env_create(&env_), "mdb_env_create(&env)", __LINE__);
    guard(mdb_env_set_maxreaders(env_, 257), "mdb_env_set_maxreaders(env, 256+1)", __LINE__);
    // mapSize_ is applied only when writing; grow changes it before reopening.
    if (!ro)
        guard(mdb_env_set_mapsize(env_, mapSize_), "mdb_env_set_mapsize(env, mapsize)", __LINE__);
    guard(mdb_env_set_maxdbs(env_, 4), "mdb_env_set_maxdbs(env, 4)", __LINE__);
    guard(mdb_env_open(env_, path_.c_str(), flags, 0664),
          "mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664)",
          __LINE__);

    if (fileSize > 0) {
        MDB_envinfo info;
        MDB_stat stat;
        guard(mdb_env_info(env_, &info), "mdb_env_info(env, &info)", __LINE__);
        guard(mdb_env_stat(env_, &stat), "mdb_env_stat(env, &stat)", __LINE__);
        // The bytes the last used page reaches: with me_last_pgno 9 and 4096-byte pages, 40960
        // bytes, so a 32768-byte file is reported as truncated.
        const uint64_t needed = (uint64_t(info.me_last_pgno) + 1) * stat.ms_psize;
        if (needed > uint64_t(fileSize)) {
            close();
            throw RuntimeError(
                formatMessage("Name database %s is truncated: %lld bytes, its pages need %llu\n",
                              path_.c_str(), (long long)fileSize, (unsigned long long)needed));
        }
    }

    guard(mdb_txn_begin(env_, nullptr, ro ? MDB_RDONLY : 0, &txn),
          "mdb_txn_begin(env, NULL, (rw_mode == \"r\") ? MDB_RDONLY : 0, &txn)", __LINE__);
    guard(mdb_dbi_open(txn, nullptr, ro ? 0 : MDB_CREATE, &dbi_),
          "mdb_dbi_open(txn, NULL, (rw_mode == \"r\") ? 0 : MDB_CREATE, &dbi)", __LINE__);
    // txn is cleared before the check so that the guard does not abort a transaction the commit
    // already freed.
    const int rc = mdb_txn_commit(txn);  // frees the transaction whatever it answers
    txn = nullptr;
    guard(rc, "mdb_txn_commit(txn)", __LINE__);
    // Caches LMDB's key-length limit, which contains and insert compare names against.
    maxKeySize_ = size_t(mdb_env_get_maxkeysize(env_));
}

void StringMdbSet::close() {
    if (!env_) return;
    // Also runs from the destructor and from the guard in open; the env_ test makes a second call
    // do nothing.
    mdb_dbi_close(env_, dbi_);
    mdb_env_close(env_);
    env_ = nullptr;
}

void StringMdbSet::requireOpen() const {
    // Only a failed regrowth leaves the set closed.
    if (!env_) throw RuntimeError(formatMessage("Name database %s is closed\n", path_.c_str()));
}

uint64_t StringMdbSet::mapSize() const {
    requireOpen();
    MDB_envinfo info;
    check(mdb_env_info(env_, &info), "mdb_env_info(env, &info)", __LINE__);
    return info.me_mapsize;
}

// Doubles the current map size, for example 10 MiB to 20 MiB, through a full close and reopen.
void StringMdbSet::grow() {
    const uint64_t before = mapSize();
    mapSize_ = before * 2;
    close();
    open();
    // A reopen that does not enlarge the map would loop forever in insert, so it throws instead.
    if (mapSize() <= before) {
        throw RuntimeError(
            formatMessage("Failed to grow the map of the name database %s\n", path_.c_str()));
    }
}

bool StringMdbSet::contains(const char* name) const {
    const size_t len = strlen(name);
    // Checked before requireOpen, so such names answer false even on a closed set.
    if (len == 0 || len > maxKeySize_) return false;  // such names are never stored
    requireOpen();
    MDB_txn* txn;
    check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn),
          "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)", __LINE__);
    MDB_val key{len, const_cast<char*>(name)};
    MDB_val value;
    const int rc = mdb_get(txn, dbi_, &key, &value);
    if (rc != 0 && rc != MDB_NOTFOUND) {
        // A damaged database must not pass for a missing name.
        mdb_txn_abort(txn);
        fail(rc, "mdb_get(txn, dbi, &key, &data)", __LINE__);
    }
    // Even a read-only transaction is committed here, which also releases it.
    check(mdb_txn_commit(txn), "mdb_txn_commit(txn)", __LINE__);
    return rc == 0;
}

uint64_t StringMdbSet::count() const {
    requireOpen();
    MDB_txn* txn;
    check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn),
          "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)", __LINE__);
    MDB_stat stat;
    const int rc = mdb_stat(txn, dbi_, &stat);
    if (rc != 0) {
        mdb_txn_abort(txn);
        fail(rc, "mdb_stat(txn, dbi, &mst)", __LINE__);
    }
    check(mdb_txn_commit(txn), "mdb_txn_commit(txn)", __LINE__);
    return stat.ms_entries;
}

bool StringMdbSet::insert(const char* name) {
    const size_t len = strlen(name);
    // Counted as added without touching the database, which is why contains never finds it.
    if (len == 0) return true;  // LMDB has no empty key
    if (len > maxKeySize_) {
        throw RuntimeError(formatMessage(
            "Read name of %zu bytes is longer than the %zu bytes the name database %s can hold\n",
            len, maxKeySize_, path_.c_str()));
    }
    for (;;) {
        requireOpen();
        MDB_txn* txn;
        check(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin(env, NULL, 0, &txn)", __LINE__);
        MDB_val key{len, const_cast<char*>(name)};
        MDB_val value{0, nullptr};
        int rc = mdb_put(txn, dbi_, &key, &value, MDB_NODUPDATA);
        // An existing key is taken as the name being present already: the transaction is dropped
        // and the call succeeds.
        if (rc == MDB_KEYEXIST) {
            mdb_txn_abort(txn);
            return true;
        }
        // A full map at put or at commit triggers grow, then a fresh transaction retries the same
        // name.
        if (rc == MDB_MAP_FULL) {
            mdb_txn_abort(txn);
            grow();
            continue;
        }
        if (rc != 0) {
            mdb_txn_abort(txn);
            fail(rc, "mdb_put(txn, dbi, &key, &data, MDB_NODUPDATA)", __LINE__);
        }
        rc = mdb_txn_commit(txn);
        // A failed commit has already freed the transaction, so unlike the put failures there is
        // no abort here.
        if (rc == MDB_MAP_FULL) {
            grow();
            continue;
        }
        check(rc, "mdb_txn_commit(txn)", __LINE__);
        return true;
    }
}
