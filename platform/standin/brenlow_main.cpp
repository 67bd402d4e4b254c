// The program as the workstation loads it: the stand-in starts, installs its
// platform record, and hands over to the system's entry.
#include <cstdio>
#include <string>

#include "frontend/run_driver.h"
#include "platform/standin/standin.h"

int main(int argc, char** argv) {
  std::string error;
  if (!kestrix::start_standin(&error)) {
    std::fprintf(stderr, "brenlow: %s\n", error.c_str());
    return 1;
  }
  install_platform(kestrix::standin_record());
  brenlow_main(argc, argv);
}
