/*
 * Validates model parameters from a name-to-value map and stores them in the caller's fields. An
 * absent key leaves the field alone and succeeds. A rejected value is logged as an error through
 * the pair-HMM logger, leaves the field unchanged and returns false.
 */
#include "algo/vcall/PairHMMParams.h"

#include <cmath>

#include "algo/vcall/PairHMMLog.h"

namespace {

void reject(const char* key, double value, const char* why) {
    pairHMMLog().log(Logger::kError, "PairHMM param %s value %.6f %s", key, value, why);
}

template <class Int>
bool readInteger(const std::map<std::string, double>& params, const char* key, Int& field,
                 double lo, double hi) {
    auto it = params.find(key);
    if (it == params.end()) return true;
    const double v = it->second;
    if (std::isnan(v)) {
        reject(key, v, "is not a number");
        return false;
    }
    // Rounding and then measuring the distance tolerates tiny float error: 3.0000000001 becomes 3,
    // while 2.5 is rejected as not an integer.
    const double whole = std::round(v);
    if (std::fabs(v - whole) > 1e-9) {
        reject(key, v, "is not an integer");
        return false;
    }
    // The range check uses the rounded value, so 255.0000000001 is stored as 255 in a uint8_t
    // field.
    if (whole < lo || whole > hi) {
        reject(key, whole, "is out of range");
        return false;
    }
    field = static_cast<Int>(whole);
    return true;
}

}  // namespace

bool readPairHMMParam(const std::map<std::string, double>& params, const char* key,
                      uint8_t& field) {
    return readInteger(params, key, field, 0, 255);
}

bool readPairHMMParam(const std::map<std::string, double>& params, const char* key,
                      int32_t& field) {
    return readInteger(params, key, field, -2147483648.0, 2147483647.0);
}

bool readPairHMMParam(const std::map<std::string, double>& params, const char* key, double& field) {
    auto it = params.find(key);
    if (it == params.end()) return true;
    const double v = it->second;
    if (std::isnan(v)) {
        reject(key, v, "is not a number");
        return false;
    }
    // NaN is caught first so it gets its own message; infinities are the only values left that
    // fail here.
    if (!std::isfinite(v)) {
        reject(key, v, "is out of range");
        return false;
    }
    field = v;
    return true;
}
