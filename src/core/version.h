#pragma once

// The release, as `meioscan --version` prints it and the outputs' headers
// carry it; also the version of the companion executables.
extern const char* const kVersion;
