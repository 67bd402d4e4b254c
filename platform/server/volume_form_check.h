// Does a volume hold Macintosh data in a form its workstation lines do not
// give it? Such data is still read whole (a resource fork in either form,
// names in either form), but it says the lines do not match the share: a
// resource stream on a "file" volume, a "._" file's resource fork on a
// "stream" volume, private-use names on a native volume, or the characters
// they stand for on a private one.
#pragma once

#include <string>
#include <vector>

namespace kestrix::server {

struct VolumeFormSettings {
  bool resource_stream = false;
  bool private_names = false;
};

// What a look at up to kFormCheckEntries files and directories of the
// volume (breadth first) found, one line each: what was found, an example
// (a path below the volume root), and the setting it points to; empty when
// nothing disagrees.
constexpr size_t kFormCheckEntries = 2000;
std::vector<std::string> volume_form_mismatches(const std::string& root,
                                                const VolumeFormSettings& settings);

}  // namespace kestrix::server
