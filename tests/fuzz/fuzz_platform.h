// What the fuzz targets that run the system share: a platform record whose
// every entry refuses (requests fail, DOS calls fail, output is dropped), for
// a target to take over the entries it needs, and the way a target stops on
// a broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/platform.h"

namespace fuzz {

// Thrown by the record's dos_exit: the system's end of the run, caught by the target.
struct RunEnded {
  int status;
};

// Every request and DOS call fails, the console and printer drop their
// text, keys read as 'N', dos_exit throws RunEnded.
Platform refusing_platform();

// Prints the broken property and what broke it, then aborts (the fuzzer
// keeps the input as a crash).
[[noreturn]] void broken(const char* property, const std::string& detail);

// A finding already reported, whose reproducer lies in crashes/: true (pass
// the input over, so that the fuzzer looks further) unless the environment
// sets FUZZ_KNOWN_FINDINGS=report, which lets the reproducer break the
// property again.
bool skip_known_finding();

// Bytes as C escapes in quotes, for a detail.
std::string quoted(const void* bytes, size_t length);
std::string quoted(const std::string& text);

}  // namespace fuzz
