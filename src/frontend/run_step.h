// How an operation of the system fails: by its result, after it has told
// the user itself. A result left unread is a compile error.
//
// What a step of the run tells its caller. A step that cannot go on shows
// its own message first and says so by its result: the caller then does
// nothing more and passes the result up to the run driver, which alone ends
// the run (abnormally).
#pragma once

#include <cstdint>

// (clang-format takes the attribute for an initializer)
// clang-format off
enum class [[nodiscard]] RunStep : uint8_t {
  kGoesOn,       // done (or passed over as told); the run goes on
  kEndsRunTold,  // the message is shown; the run ends abnormally
};

// What a step of the file (or directory) in hand tells a walk. A step that
// leaves the item has said why itself (or the user declined the item at
// its question) and has counted it as its comment says: the caller does
// nothing more with it and goes on with the next.
enum class [[nodiscard]] WalkStep : uint8_t {
  kDone,         // this step is done; the item goes on
  kNotDoneTold,  // the item is left, told; the walk goes on
};
// clang-format on

inline bool not_done(WalkStep step) {
  return step == WalkStep::kNotDoneTold;
}

inline bool ends_run(RunStep step) {
  return step == RunStep::kEndsRunTold;
}
