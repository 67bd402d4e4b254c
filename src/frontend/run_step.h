// What a step of the run tells its caller. A step that cannot go on shows
// its own message first and says so by its result: the caller then does
// nothing more and passes the result up to the run driver, which alone ends
// the run (abnormally). A result left unread is a compile error.
#pragma once

#include <cstdint>

// (clang-format takes the attribute for an initializer)
// clang-format off
enum class [[nodiscard]] RunStep : uint8_t {
  kGoesOn,       // done (or passed over as told); the run goes on
  kEndsRunTold,  // the message is shown; the run ends abnormally
};
// clang-format on

inline bool ends_run(RunStep step) {
  return step == RunStep::kEndsRunTold;
}
