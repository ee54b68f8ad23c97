// A throw-away RSA key pair for sealing model files in a test, named to the model-file code
// (and to driver runs, which inherit the environment) while the object lives.
#pragma once

#include "support/TestSupport.h"

class ModelKeys {
public:
    // Fails the calling test when openssl cannot make the pair.
    explicit ModelKeys(const hxtest::TempDir& dir);
    ~ModelKeys();
    ModelKeys(const ModelKeys&) = delete;
    ModelKeys& operator=(const ModelKeys&) = delete;
};
