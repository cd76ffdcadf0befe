// The data path of a LOCAL run without the console: the walk through the
// users file, the rules, and the report, each added in turn, so that what
// each costs can be told apart from the screen and the log.
//
//   bench_data_path [--reps N] TALLY.CFG USERS REPORT
//
// USERS is read as it is (never written); REPORT is rewritten by every
// repetition of the last phase. Prints, per phase, the fastest and the
// median repetition in ms and the fastest in ns per caller.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/ratio_config.h"
#include "policy/decision.h"
#include "report/report_file.h"
#include "users/users_file.h"

namespace {

using namespace tally;

enum class Phase { READ, RULES, REPORT };

struct Totals {
    std::uint64_t callers = 0;
    std::uint64_t moves = 0;
    unsigned levels = 0;  // keeps the read phase from being optimised away
};

bool walk(Phase phase, const RunConfig& config, const RuleIndex& index, const std::string& users_path,
          const std::string& report_path, Totals& totals) {
    std::string why;
    UsersFile users;
    if (!users.open(users_path, UsersOptions{}, why)) {
        std::fprintf(stderr, "bench_data_path: %s\n", why.c_str());
        return false;
    }
    Report report;
    if (phase == Phase::REPORT && !(report.open(config, report_path, {}, why) && report.start(why))) {
        std::fprintf(stderr, "bench_data_path: %s\n", why.c_str());
        return false;
    }
    UserView user;
    RecordRef ref;
    while (users.next(user, ref)) {
        ++totals.callers;
        if (phase == Phase::READ) {
            totals.levels += user.security_level();
            continue;
        }
        const Decision decision = apply_rules_to_user(config, index, user);
        totals.moves += decision.moves;
        if (phase != Phase::REPORT) continue;
        for (std::size_t i = 0; i < decision.step_count; ++i)
            if (decision.steps[i].moved) report.write_line(user);
    }
    const bool ok = !users.failed() && (phase != Phase::REPORT || report.close());
    users.close();
    if (!ok) std::fprintf(stderr, "bench_data_path: %s%s\n", users.failure().c_str(), report.failure().c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 5;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--reps") {
        reps = std::max(1, std::atoi(args[1].c_str()));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: bench_data_path [--reps N] TALLY.CFG USERS REPORT\n");
        return 2;
    }
    RunConfig config;
    std::string why;
    if (!load_config(args[0], config, why)) {
        std::fprintf(stderr, "bench_data_path: %s\n", why.c_str());
        return 1;
    }
    const RuleIndex index = make_rule_index(config);

    struct Named {
        Phase phase;
        const char* name;
    };
    for (const Named& p : {Named{Phase::READ, "read"}, Named{Phase::RULES, "read+rules"},
                           Named{Phase::REPORT, "read+rules+report"}}) {
        std::vector<double> ms;
        Totals totals;
        for (int rep = 0; rep <= reps; ++rep) {  // repetition 0 warms up
            totals = {};
            const auto start = std::chrono::steady_clock::now();
            if (!walk(p.phase, config, index, args[1], args[2], totals)) return 1;
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            if (rep > 0) ms.push_back(took.count());
        }
        std::sort(ms.begin(), ms.end());
        const double fastest = ms.front();
        const double median = ms[ms.size() / 2];
        const double per_caller = totals.callers == 0 ? 0 : fastest * 1e6 / static_cast<double>(totals.callers);
        std::printf("%-18s fastest %9.2f ms  median %9.2f ms  %7.1f ns/caller  (%llu callers, %llu moves)\n", p.name,
                    fastest, median, per_caller, static_cast<unsigned long long>(totals.callers),
                    static_cast<unsigned long long>(totals.moves));
    }
    return 0;
}
