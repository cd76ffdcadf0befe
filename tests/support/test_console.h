#pragma once

// A console without a terminal for in-process tests: what the run would
// show goes into strings that the test reads.

#include <string>

#include "console/console.h"

namespace tally::test {

class TestConsole {
public:
    TestConsole() : console_(make_console(options(out_, err_))) {}
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;
    Console& get() { return console_; }
    const std::string& output() const { return out_; }
    const std::string& errors() const { return err_; }

private:
    static ConsoleOptions options(std::string& out, std::string& err) {
        ConsoleOptions options;
        options.out.text = &out;
        options.err.text = &err;
        return options;
    }
    // Declared before console_, which writes into them.
    std::string out_;
    std::string err_;
    Console console_;
};

}  // namespace tally::test
