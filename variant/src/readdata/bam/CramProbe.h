// Recognising a CRAM file by its first bytes.
#pragma once

// True when the file begins with the 26-byte CRAM file definition ("CRAM", version, file
// id); false when it cannot be opened or is shorter.
bool cram_file_probe(const char* path);
