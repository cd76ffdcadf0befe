// Another program's open of a file, for the black-box tests under Wine: a
// viewer or an editor that holds the file without sharing it as Tally
// needs.
//
//   hold_file.exe PATH read|none
//
// Opens PATH for reading, sharing reading only (read: a viewer that
// denies writing) or nothing (none), says "held" on a line of its own and
// then reads one line: a number N lets the file go N ms later; the end of
// the input lets it go at once. It says "released" once it has, and ends
// with 0; 1 when the file could not be opened.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hold_file PATH read|none\n");
        return 2;
    }
    const DWORD share = std::strcmp(argv[2], "read") == 0 ? FILE_SHARE_READ : 0;
    const HANDLE file =
        ::CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: cannot open %s: error %lu\n", argv[1], ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char line[64] = "";
    if (std::fgets(line, sizeof line, stdin) != nullptr) ::Sleep(static_cast<DWORD>(std::strtoul(line, nullptr, 10)));
    ::CloseHandle(file);
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
