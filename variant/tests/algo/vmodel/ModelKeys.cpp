/*
 * Makes a throw-away self-signed RSA pair with openssl in the given directory, and points
 * HALVORIX_MODEL_KEY and HALVORIX_MODEL_CERT at it until the object is destroyed.
 */
#include "ModelKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>

ModelKeys::ModelKeys(const hxtest::TempDir& dir) {
    const hxtest::CommandResult r = hxtest::run(
        "openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=model -days 2 -keyout " +
        hxtest::shellQuote(dir.file("model-key.pem")) + " -out " +
        hxtest::shellQuote(dir.file("model-cert.pem")) + " 2>&1");
    // A failed openssl run fails the test, but the variables are still set to the paths.
    EXPECT_EQ(r.status, 0) << r.out;
    setenv("HALVORIX_MODEL_KEY", dir.file("model-key.pem").c_str(), 1);
    setenv("HALVORIX_MODEL_CERT", dir.file("model-cert.pem").c_str(), 1);
}

ModelKeys::~ModelKeys() {
    unsetenv("HALVORIX_MODEL_KEY");
    unsetenv("HALVORIX_MODEL_CERT");
}
