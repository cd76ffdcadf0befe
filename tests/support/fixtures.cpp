#include "support/fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/run_config.h"
#include "users/mbf.h"

namespace tally::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tally-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void make_folder(const std::string& path) {
    std::filesystem::create_directories(path);
}

UserRecord make_record(const Caller& caller, std::uint32_t pattern_seed) {
    UserRecord record;
    std::uint32_t state = pattern_seed * 2654435761u + 12345u;
    for (auto& byte : record.bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    for (std::size_t i = 0; i < kNameSize; ++i)
        record.bytes[kNameOffset + i] =
            static_cast<std::uint8_t>(i < caller.name.size() ? caller.name[i] : ' ');
    record.bytes[kSecurityLevelOffset] = caller.level;
    record.bytes[kUploadsOffset] = static_cast<std::uint8_t>(caller.uploads & 0xFF);
    record.bytes[kUploadsOffset + 1] = static_cast<std::uint8_t>(caller.uploads >> 8);
    record.bytes[kDownloadsOffset] = static_cast<std::uint8_t>(caller.downloads & 0xFF);
    record.bytes[kDownloadsOffset + 1] = static_cast<std::uint8_t>(caller.downloads >> 8);
    MbfDouble down = mbf_from_double(caller.bytes_downloaded);
    MbfDouble up = mbf_from_double(caller.bytes_uploaded);
    std::memcpy(&record.bytes[kBytesDownloadedOffset], down.bytes.data(), 8);
    std::memcpy(&record.bytes[kBytesUploadedOffset], up.bytes.data(), 8);
    return record;
}

std::string users_file_bytes(const std::vector<Caller>& callers) {
    std::string bytes;
    std::uint32_t seed = 1;
    for (const Caller& caller : callers) {
        UserRecord record = make_record(caller, seed++);
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    return bytes;
}

std::string ratio_config_text(const std::string& board_config_path, const std::string& report_switch,
                              const std::string& report_path, const std::vector<std::string>& colour_codes,
                              const std::vector<RuleLines>& rules, const std::string& line_end) {
    std::string text = board_config_path + line_end + report_switch + line_end + report_path + line_end;
    for (std::size_t i = 0; i < kColourCodeCount; ++i)
        text += (i < colour_codes.size() ? colour_codes[i] : std::string()) + line_end;
    for (const RuleLines& rule : rules)
        text += rule.good + line_end + rule.bad + line_end + rule.kind + line_end + rule.limit + line_end +
                rule.minimum + line_end;
    return text;
}

std::string board_config_text(const std::string& users_path, int line_count) {
    std::string text;
    for (int n = 1; n <= line_count; ++n)
        text += (n == 29 ? users_path : "LINE " + std::to_string(n)) + "\r\n";
    return text;
}

namespace {

void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

}  // namespace

RunningTallyman start_tallyman(const std::vector<std::string>& args, const std::string& working_dir,
                               const std::vector<std::string>& env) {
    const char* program = std::getenv("TALLYMAN");
    if (program == nullptr) throw std::runtime_error("TALLYMAN is not set");
    std::string program_path = std::filesystem::absolute(program).string();
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) ::_exit(126);
        for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        argv.push_back(program_path.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program_path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    return {pid, out_pipe[0], err_pipe[0]};
}

RunResult finish_tallyman(RunningTallyman& running) {
    RunResult result;
    drain(running.out_fd, running.err_fd, result.out, result.err);
    int status = 0;
    ::waitpid(running.pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    running = {};
    return result;
}

RunResult run_tallyman(const std::vector<std::string>& args, const std::string& working_dir,
                       const std::vector<std::string>& env) {
    RunningTallyman running = start_tallyman(args, working_dir, env);
    return finish_tallyman(running);
}

}  // namespace tally::test
