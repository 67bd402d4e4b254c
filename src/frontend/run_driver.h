// The run driver: command line, run sequence and the one way to end.
#pragma once

#include <cstddef>
#include <cstdint>

struct RunState;

constexpr size_t kArgumentMax = 127;

// Exit statuses: every selected file processed; an abnormal ending (a
// stop, no space left, a fault of the run); the run ended normally but a
// file was not processed or a directory was passed over for an error.
constexpr uint16_t kStatusComplete = 0;
constexpr uint16_t kStatusAbnormal = 1;
constexpr uint16_t kStatusIncomplete = 2;

// The program entry; never returns.
[[noreturn]] void brenlow_main(int argc, char** argv);
// The run the signal handlers stop: set as the run begins, cleared as the
// process ends (nullptr between runs).
void set_stoppable_run(RunState* run);
RunState* stoppable_run();
// Ctrl-Break: the stop question (ask_to_stop), then the handler again.
int on_break(int signal);
// Terminate request: the abort flag without a question.
int on_terminate(int signal);
// Abnormal termination line for kStatusAbnormal, preferred connection set
// back, copy buffer released, exit with the code.
[[noreturn]] void end_run(RunState& run, uint16_t code);
// Banner, usage text and example; exit status 1.
[[noreturn]] void show_usage(RunState& run);
// The summary lines: the files not processed (when there are any) and the
// completion line of the operation.
void show_summary(RunState& run);
// The status a run that reached its summary ends with.
uint16_t run_status(RunState& run);
bool match_option_word(const char* argument, const char* word, size_t minimum_length);

// Steps of the run, also used on their own by the tests.
// Operator (argument 2) and option words (arguments 4 on); the usage for a
// word that names none.
void read_operator_and_options(RunState& run, int argc, char** argv);
// Opens the log for appending (a torn last record is cut first) or creates
// it; "Can't create file" ends the run.
void open_archive_log(RunState& run, const char* log_path);
// Opens the log for reading; "Can't open file" ends the run.
void open_restore_log(RunState& run, const char* log_path);
