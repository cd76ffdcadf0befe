/*
 * Parses a command line, points a console's text outputs at the strings of a RunResult and calls
 * run_tally directly, so a test gets the same kind of result as from a started process. The two
 * public functions share one helper and differ in the console choice and the lock wait budget they
 * pass. The current folder belongs to the whole process: it is changed for the length of a run and
 * put back after it, so runs must not overlap on several threads.
 */
#include "support/in_process.h"

#include <filesystem>
#include <stdexcept>

#include "run/command_line.h"
#include "run/run.h"

namespace tally::test {

namespace {

// In folder while it lives.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() {
        // The form with an error_code does not throw on a failed change of folder; an exception
        // leaving a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::current_path(before_, ignored);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path before_;
};

RunResult run_request_in_process(const std::vector<std::string>& args, const std::string& folder,
                                 const ConsoleChoice& choice, int lock_wait_budget_ms) {
    const CommandLine command = parse_command_line(args);
    if (command.kind != CommandKind::RUN) throw std::runtime_error("run_in_process: no run on that command line");
    RunResult result;
    ConsoleOptions options;
    options.choice = choice;
    options.out.text = &result.out;
    options.err.text = &result.err;
    options.key_fd = -1;
    options.real_terminal = false;
    options.clock = [] { return 0LL; };
    // Declared before the console and so destroyed after it: the old folder comes back last, also
    // when run_tally throws.
    InFolder in_folder(folder);
    Console console = make_console(options);
    RunRequest request = run_request(command);
    request.lock_wait_budget_ms = lock_wait_budget_ms;
    result.status = run_tally(request, console);
    return result;
}

}  // namespace

RunResult run_in_process(const std::vector<std::string>& args, const std::string& folder, const ConsoleChoice& choice) {
    return run_request_in_process(args, folder, choice, kLockWaitBudgetMs);
}

RunResult run_in_process_with_lock_budget(const std::vector<std::string>& args, const std::string& folder,
                                          int lock_wait_budget_ms) {
    return run_request_in_process(args, folder, {}, lock_wait_budget_ms);
}

}  // namespace tally::test
