// DOS 8.3 names: validity, the names derived from long names, and DOS
// wildcard patterns.
#pragma once

#include <string>

namespace kestrix::server {

// True when the name, upper-cased, is a valid DOS 8.3 name (1 to 8
// characters, optionally "." and 1 to 3 more, from the DOS character set).
bool is_dos_name(const std::string& name);
// A host name's own DOS name: the name in upper case when it is a valid DOS
// name, else "".
std::string natural_dos_name(const std::string& host_name);

// The 8.3 name derived from a long name (any bytes): the upper-cased DOS
// characters of the base, then hex digits of a hash of the whole long name
// and the attempt number (four digits after four base characters; more
// digits and fewer characters on later attempts), and the first three DOS
// characters of the extension. The same long name and attempt give the same
// name.
std::string derived_dos_name(const std::string& long_name, unsigned attempt);

// DOS wildcard match, the restore's rule (src/restore/name_match.cpp):
// "*" any run, "?" any one character but '.' (or none at a '.' or the end),
// "." a '.', and the high-bit forms AAh, BFh, AEh; a name without an
// extension also matches as if it ended in "." ("*.*", "*." and "NAME.*"
// match it). ASCII letters ignore case.
bool dos_pattern_match(const std::string& pattern, const std::string& name);

}  // namespace kestrix::server
