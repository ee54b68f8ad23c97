// Sealed model files: '#' header lines, then the model's JSON text compressed, encrypted
// under a fresh AES-128 key sealed to an RSA key pair, and Base64-encoded. The pair is never
// part of the program: the private key and the certificate are read from the files named by
// the settings HALVORIX_MODEL_KEY and HALVORIX_MODEL_CERT (PEM or DER).
#pragma once

#include <string>

// Reads a model file: header lines appended to `header`, the JSON text into `content`.
// Logs one message and returns false on any failure.
bool loadModelFile(const std::string& path, std::string& header, std::string& content);
// Writes a model file sealed to the certificate's public key. Logs one message and returns
// false on any failure, leaving no file.
bool saveModelFile(const std::string& path, const std::string& header, const std::string& content);
