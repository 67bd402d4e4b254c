// The stand-in's platform record (first version: not yet wired).
#include "standin.h"

namespace kestrix {

bool start_standin(std::string* error) {
  if (error != nullptr) *error = "the stand-in is not built yet";
  return false;
}
bool start_standin_with(const WorkstationConfig&, std::string* error) {
  return start_standin(error);
}
void stop_standin() {}
const Platform* standin_record() {
  return nullptr;
}

}  // namespace kestrix
