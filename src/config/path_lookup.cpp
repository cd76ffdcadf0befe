#include "config/path_lookup.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "os/file.h"

namespace tally {

namespace {

// A stored path taken apart: where its lookup starts and the names below.
struct StoredPath {
    enum class Start {
        CURRENT,     // relative to the current folder
        HOST_ROOT,   // starts with '/', or with '\\' while the board's drive is unknown
        DRIVE,       // on a DOS drive, below its root
    } start = Start::CURRENT;
    char drive = '\0';  // DRIVE: the upper-case letter
    std::vector<std::string> components;
    bool ends_in_separator = false;
};

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::size_t drive_index(char letter) {
    return static_cast<std::size_t>(upper(letter) - 'A');
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool has_drive(std::string_view stored) {
    return stored.size() >= 2 && is_ascii_letter(stored[0]) && stored[1] == ':';
}

// "C:MAIN\USERS": a drive, and a path from that drive's current folder, which
// DOS keeps for each drive and nothing here can know. "C:" alone names the
// folder itself, and is refused as a folder where a file is needed.
bool is_drive_relative(std::string_view stored) {
    if (!has_drive(stored)) return false;
    const std::string_view rest = stored.substr(2);
    if (rest.empty() || is_separator(rest.front())) return false;
    return rest.find_first_not_of(' ') != std::string_view::npos;
}

std::string drive_relative_reason(std::string_view stored) {
    const std::string drive = std::string(1, upper(stored[0])) + ":";
    return "no \\ after " + drive + " means drive " + drive + "'s current folder, which Tally cannot know: write " +
           drive + "\\ and the path from the drive's root";
}

// DOS paths are tried as they stand only where they are the system's own
// (Windows); elsewhere "C:\PCB\USERS" is one odd name in the current folder.
bool is_dos_rooted(std::string_view stored) {
    return has_drive(stored) || (!stored.empty() && stored.front() == '\\');
}

// DOS drops trailing blanks and a trailing dot of a name ("TALLY.RPT   ",
// "USERS."); "." and ".." keep theirs.
std::string dos_name(std::string name) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != "." && name != ".." && !name.empty() && name.back() == '.') name.pop_back();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// board_drive: where a path that starts with '\' belongs ('\0': the host's root).
StoredPath split_stored(std::string_view stored, char board_drive) {
    StoredPath path;
    if (has_drive(stored)) {
        path.start = StoredPath::Start::DRIVE;
        path.drive = upper(stored[0]);
        stored.remove_prefix(2);
    } else if (!stored.empty() && stored.front() == '\\' && board_drive != '\0') {
        path.start = StoredPath::Start::DRIVE;
        path.drive = board_drive;
    } else if (!stored.empty() && is_separator(stored.front())) {
        path.start = StoredPath::Start::HOST_ROOT;
    }
    std::size_t i = 0;
    while (i < stored.size()) {
        while (i < stored.size() && is_separator(stored[i])) ++i;
        std::size_t j = i;
        while (j < stored.size() && !is_separator(stored[j])) ++j;
        if (j > i) path.components.emplace_back(stored.substr(i, j - i));
        i = j;
    }
    if (!path.components.empty()) {
        path.components.back() = dos_name(std::move(path.components.back()));
        if (path.components.back().empty()) path.components.pop_back();
    }
    // "NEWDIR\." and "PCB\.." name folders, wherever "." and ".." lead.
    const bool ends_in_dots =
        !path.components.empty() && (path.components.back() == "." || path.components.back() == "..");
    path.ends_in_separator =
        !stored.empty() && (is_separator(stored.back()) || path.components.empty() || ends_in_dots);
    if (path.start == StoredPath::Start::DRIVE) {
        // On a drive, "." stays and ".." goes up, never above the root.
        std::vector<std::string> kept;
        for (std::string& name : path.components) {
            if (name == ".") continue;
            if (name == "..") {
                if (!kept.empty()) kept.pop_back();
                continue;
            }
            kept.push_back(std::move(name));
        }
        path.components = std::move(kept);
    }
    return path;
}

// "" stands for the current folder, so that a relative path stays relative.
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (os::is_path_separator(folder.back())) return folder + name;
    return folder + os::kPathSeparator + name;
}

std::string as_folder(const std::string& folder) {
    return folder.empty() ? std::string(".") : folder;
}

os::PathKind kind_of(const std::string& path) {
    return os::inspect_path(as_folder(path)).kind;
}

// The components as the stored path wrote them, `\` between them.
std::string dos_text(const std::vector<std::string>& components) {
    std::string text;
    for (const std::string& name : components) {
        if (!text.empty()) text += '\\';
        text += name;
    }
    return text;
}

// The folder as an absolute path without "." and "..", then every folder
// above it, up to the host's root.
std::vector<std::string> folders_from(const std::string& base) {
    std::string absolute = base;
    if (os::path_root_length(absolute) == 0) {
        std::string current;
        if (!os::current_folder(current)) return {as_folder(base)};
        absolute = join(current, base);
    }
    // A folder the system gave us: only its separators separate (on POSIX
    // a backslash is part of a name).
    const std::size_t root_length = os::path_root_length(absolute);
    const std::string root = absolute.substr(0, root_length);
    std::vector<std::string> parts;
    for (std::size_t i = root_length; i < absolute.size();) {
        std::size_t j = i;
        while (j < absolute.size() && !os::is_path_separator(absolute[j])) ++j;
        const std::string part = absolute.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::vector<std::string> folders;
    for (std::size_t count = parts.size() + 1; count-- > 0;) {
        std::string folder = root;
        for (std::size_t i = 0; i < count; ++i) folder = join(folder, parts[i]);
        folders.push_back(std::move(folder));
    }
    return folders;
}

// Entries of folder that equal name apart from letter case, in byte order;
// the exact name is left out (the caller tries it first).
std::vector<std::string> case_variants(const std::string& folder, const std::string& name) {
    std::vector<std::string> names;
    if (!os::list_folder(as_folder(folder), names)) return {};
    std::vector<std::string> variants;
    for (std::string& entry : names)
        if (entry != name && equal_ignoring_case(entry, name)) variants.push_back(std::move(entry));
    std::sort(variants.begin(), variants.end());
    return variants;
}

// How far the deepest try of a lookup got, for the reason it gives.
struct Miss {
    std::size_t index = 0;  // the first component not found
    std::string folder;     // the folder it was looked for in
    bool reached = false;
    // "PATH: the system's text" when a name there could not be reached for
    // a reason of its own (a loop of links, a name too long), not for
    // lack of it.
    std::string why;
};

void note_miss(Miss& miss, std::size_t index, const std::string& folder) {
    if (miss.reached && index <= miss.index) return;
    miss = {index, folder, true, {}};
}

void note_unreachable(Miss& miss, std::size_t index, const std::string& path, const std::string& why) {
    if (why.empty() || !miss.why.empty() || !miss.reached || miss.index != index) return;
    miss.why = path + ": " + why;
}

bool same_file(const std::string& a, const std::string& b) {
    const os::PathInfo first = os::inspect_path(as_folder(a));
    return first.kind != os::PathKind::MISSING && first.id == os::inspect_path(as_folder(b)).id;
}

// Walks components[index..] down from folder. A wrong turn (a folder that
// differs only in case but lacks the rest) is given up for the next
// candidate, so the first path that exists in this order is the one found.
// With twins, every other name met on the way that leads to another file
// (not one more name of the same) is added to it as the path it leads to:
// the emulator may open that one, since DOS knows no letter case.
bool descend(const std::string& folder, const std::vector<std::string>& components, std::size_t index,
             bool want_folder, std::string& found, Miss& miss, std::vector<std::string>* twins) {
    if (index == components.size()) {
        const os::PathKind kind = kind_of(folder);
        if (kind == os::PathKind::MISSING || (want_folder && kind != os::PathKind::DIRECTORY)) return false;
        found = folder;
        return true;
    }
    const std::string& name = components[index];
    if (name == "." || name == "..")
        return descend(join(folder, name), components, index + 1, want_folder, found, miss, twins);
    // Only a folder can hold the rest; a file of that name is passed over.
    auto usable = [&](const std::string& path) {
        const os::PathInfo info = os::inspect_path(as_folder(path));
        if (info.kind == os::PathKind::MISSING) {
            note_unreachable(miss, index, path, info.why);
            return false;
        }
        return index + 1 == components.size() || info.kind == os::PathKind::DIRECTORY;
    };
    note_miss(miss, index, folder);
    const std::string exact = join(folder, name);
    std::vector<std::string> candidates;
    std::size_t chosen = 0;
    if (usable(exact) && descend(exact, components, index + 1, want_folder, found, miss, twins)) {
        // Without twins to look for, the folder need not be listed.
        if (twins == nullptr) return true;
        candidates.push_back(exact);
    }
    for (const std::string& variant : case_variants(folder, name)) candidates.push_back(join(folder, variant));
    if (candidates.empty() || candidates.front() != exact) {
        chosen = candidates.size();
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (usable(candidates[i]) &&
                descend(candidates[i], components, index + 1, want_folder, found, miss, twins)) {
                chosen = i;
                break;
            }
        }
        if (chosen == candidates.size()) return false;
    }
    if (twins == nullptr) return true;
    for (std::size_t i = chosen + 1; i < candidates.size(); ++i) {
        std::string twin;
        Miss ignored;
        if (usable(candidates[i]) &&
            descend(candidates[i], components, index + 1, want_folder, twin, ignored, nullptr) &&
            !same_file(twin, found))
            twins->push_back(std::move(twin));
    }
    return true;
}

// The folder as the reason shows it: the host's path, the current folder's too.
std::string shown_folder(const std::string& folder) {
    if (os::path_root_length(folder) > 0) return folder;
    std::string current;
    if (!os::current_folder(current)) return folder.empty() ? std::string("the current folder") : folder;
    return folder.empty() ? current : join(current, folder);
}

std::string miss_reason(const std::vector<std::string>& components, const Miss& miss, bool last_is_folder) {
    if (!miss.why.empty()) return miss.why;
    if (!miss.reached || components.empty()) return "not found";
    const std::string& name = components[miss.index];
    const bool folder = miss.index + 1 < components.size() || last_is_folder;
    return (folder ? "folder " : "") + name + " not found " + (folder ? "below " : "in ") + shown_folder(miss.folder);
}

std::string unknown_drive_reason(char drive) {
    const std::string letter(1, drive);
    return "drive " + letter + ": has no folder here; add --drive " + letter + "=FOLDER";
}

// Where the lookup of path starts, or false with the reason.
bool start_folder(const StoredPath& path, const DriveRoots& roots, std::string& folder, std::string& why) {
    switch (path.start) {
    case StoredPath::Start::DRIVE:
        folder = roots.folders[drive_index(path.drive)];
        if (folder.empty()) {
            why = unknown_drive_reason(path.drive);
            return false;
        }
        return true;
    case StoredPath::Start::HOST_ROOT:
        folder = std::string(1, os::kPathSeparator);
        return true;
    case StoredPath::Start::CURRENT:
        folder = "";
        return true;
    }
    return false;
}

Found not_found(std::string why) {
    Found result;
    result.why = std::move(why);
    return result;
}

constexpr std::string_view kNamesAFolder = "it names a folder, not a file";

// The devices DOS finds in every folder, whatever the extension: a report
// named NUL.TXT goes nowhere on the board's DOS, and CON to its screen.
// The device's name, or "" when name is a file's.
std::string dos_device(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = upper(c);
    static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (std::string_view device : kDevices)
        if (base == device) return base;
    const bool numbered = base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
                          base[3] >= '1' && base[3] <= '9';
    return numbered ? base : std::string();
}

// Whether the stored text is tried as it stands before it is looked up:
// a host path is; a DOS path only where it is the system's own (Windows),
// and not on a drive whose root is known (--drive, or found from the
// board configuration), which is the board's drive wherever the system's
// own drive of that letter is.
bool tried_as_it_stands(std::string_view stored, const StoredPath& path, const DriveRoots& roots) {
    if (!is_dos_rooted(stored)) return true;
    if (!os::kDosPathsAreNative) return false;
    return path.start != StoredPath::Start::DRIVE || roots.folders[drive_index(path.drive)].empty();
}

Found found_at(std::string path, const StoredPath* on_drive = nullptr, const std::string& root = "") {
    Found result;
    result.found = true;
    result.path = std::move(path);
    if (on_drive != nullptr && on_drive->start == StoredPath::Start::DRIVE) {
        result.drive = on_drive->drive;
        result.root = root;
    }
    return result;
}

// The first folder, from folder upward, below which path (on a drive)
// exists: the drive's root, and the file found there.
struct RootFound {
    std::string first;  // folder itself, as an absolute path
    std::string root;   // "" when no folder holds it
    std::string path;
    std::vector<std::string> twins;
};

RootFound find_root(const std::string& folder, const StoredPath& path) {
    RootFound result;
    const std::vector<std::string> candidates = folders_from(folder);
    result.first = candidates.front();
    for (const std::string& candidate : candidates) {
        std::string found;
        Miss miss;
        std::vector<std::string> twins;
        if (descend(candidate, path.components, 0, false, found, miss, &twins)) {
            result.root = candidate;
            result.path = as_folder(found);
            result.twins = std::move(twins);
            return result;
        }
    }
    return result;
}

// Where DOS paths are the system's own: the system's file of that name
// (native) and the one below the drive's root found from the ratio
// configuration (below) are two files.
std::string two_files_reason(const std::string& native, std::string_view stored, const std::string& below,
                             const std::string& root, char drive) {
    const std::string letter(1, drive);
    const std::string own = native == stored ? "the PC's own file of that name" : "the PC's own " + native;
    return own + " and " + below + ", below " + root + " (drive " + letter +
           ": as found from the ratio configuration's folder), are two files; --drive " + letter +
           "=FOLDER settles which is the board's";
}

// Where DOS paths are the system's own: false, with the reason, when the
// path found below the root of the drive found from the configuration
// exists as it stands too, as another file. A board's stale copy at the
// system's C:\PCB and the real one in DOSBox's folder cannot be told
// apart here; --drive settles it.
bool native_is_elsewhere(std::string_view stored, const StoredPath& path, const DriveRoots& roots, const Found& found,
                         std::string& why) {
    if (!os::kDosPathsAreNative || path.start != StoredPath::Start::DRIVE || path.drive != roots.found_drive)
        return true;
    const std::string native =
        has_drive(stored) ? std::string(stored) : std::string(1, path.drive) + ":" + std::string(stored);
    if (os::inspect_path(native).kind == os::PathKind::MISSING) return true;
    if (os::inspect_path(found.path).kind == os::PathKind::MISSING || same_file(native, found.path)) return true;
    why = two_files_reason(native, stored, found.path, found.root, path.drive);
    return false;
}

// The report named name in folder: the entry of that name, or else the
// first that differs only in case, or else name for a new file. With
// twins, the other entries that differ only in case and are other files.
std::string report_in(const std::string& folder, const std::string& name, std::vector<std::string>* twins) {
    std::string chosen = join(folder, name);
    const std::vector<std::string> variants = case_variants(folder, name);
    std::size_t next = 0;
    if (kind_of(chosen) == os::PathKind::MISSING && !variants.empty()) chosen = join(folder, variants[next++]);
    if (twins == nullptr) return chosen;
    for (; next < variants.size(); ++next) {
        std::string other = join(folder, variants[next]);
        if (!same_file(other, chosen)) twins->push_back(std::move(other));
    }
    return chosen;
}

}  // namespace

bool add_drive_root(DriveRoots& roots, std::string_view mapping, std::string& why) {
    if (mapping.size() < 3 || !is_ascii_letter(mapping[0]) || mapping[1] != '=') {
        why = "--drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c";
        return false;
    }
    const char letter = upper(mapping[0]);
    std::string& folder = roots.folders[drive_index(letter)];
    if (!folder.empty()) {
        why = "drive " + std::string(1, letter) + ": is given twice";
        return false;
    }
    const std::string dir(mapping.substr(2));
    if (os::inspect_path(dir).kind != os::PathKind::DIRECTORY) {
        why = "--drive " + std::string(1, letter) + "=" + dir + ": no such folder";
        return false;
    }
    folder = dir;
    return true;
}

std::string folder_of(std::string_view path) {
    const std::size_t root = os::path_root_length(path);
    while (path.size() > std::max<std::size_t>(root, 1) && os::is_path_separator(path.back())) path.remove_suffix(1);
    std::size_t slash = std::string_view::npos;
    for (std::size_t i = path.size(); i-- > root;) {
        if (os::is_path_separator(path[i])) {
            slash = i;
            break;
        }
    }
    if (slash == std::string_view::npos) return root > 0 ? std::string(path.substr(0, root)) : std::string(".");
    std::string_view folder = path.substr(0, slash);
    while (folder.size() > root && os::is_path_separator(folder.back())) folder.remove_suffix(1);
    if (folder.size() <= root) return std::string(path.substr(0, root));
    return std::string(folder);
}

Found find_board_config(std::string_view stored, const std::string& config_path, DriveRoots& roots) {
    if (is_drive_relative(stored)) return not_found(drive_relative_reason(stored));
    if (!has_drive(stored)) return find_existing_file(stored, roots);
    const StoredPath path = split_stored(stored, '\0');
    roots.board_drive = path.drive;
    std::string& root = roots.folders[drive_index(path.drive)];
    if (!root.empty()) return find_existing_file(stored, roots);
    const std::string as_stored(stored);
    const bool native = os::kDosPathsAreNative && os::inspect_path(as_stored).kind != os::PathKind::MISSING;
    if (path.components.empty()) return native ? found_at(as_stored) : not_found("it names no file");
    // The drive's root is the first folder, nearest first, that holds the
    // rest of the path; it stays the drive's root for every other path.
    // It is looked for from the configuration's real folder, where the
    // file is, and from its folder as written: a link to the board's
    // folder may lie beside another board (boards/current next to
    // boards/PCB), and the emulator may mount either. Where the two give
    // different roots, which one is the board's cannot be told here, and
    // a wrong guess writes another board's users file.
    const std::string written = folder_of(config_path);
    std::string real_path;
    const std::string real = os::resolve_path(config_path, real_path) ? folder_of(real_path) : written;
    const RootFound from_written = find_root(written, path);
    const RootFound from_real = find_root(real, path);
    const std::string letter(1, path.drive);
    if (!from_written.root.empty() && (from_real.root.empty() || !same_file(from_written.root, from_real.root))) {
        const std::string other = from_real.root.empty() ? "none from its real folder " + real
                                                         : from_real.root + " from its real folder";
        return not_found("drive " + letter + ": would be " + from_written.root +
                         " from the ratio configuration's path as written and " + other + "; add --drive " + letter +
                         "=FOLDER");
    }
    const RootFound& chosen = from_written.root.empty() ? from_real : from_written;
    if (native) {
        // The system's own drive holds the board (Windows): no root is
        // found, and the board's other paths are used as they stand too;
        // unless the configuration's folder shows another board there.
        if (chosen.root.empty() || same_file(chosen.path, as_stored)) return found_at(as_stored);
        return not_found(two_files_reason(as_stored, stored, chosen.path, chosen.root, path.drive));
    }
    if (chosen.root.empty()) {
        const std::string where =
            from_written.first == from_real.first
                ? from_written.first + " or any folder above it"
                : from_written.first + " (really " + from_real.first + ") or any folder above either";
        return not_found(dos_text(path.components) + " not found below " + where + "; add --drive " + letter +
                         "=FOLDER");
    }
    root = chosen.root;
    roots.found_drive = path.drive;
    Found result = found_at(chosen.path, &path, root);
    result.case_twins = chosen.twins;
    return result;
}

Found find_existing_file(std::string_view stored, const DriveRoots& roots) {
    if (stored.empty()) return not_found("no path is given");
    if (is_drive_relative(stored)) return not_found(drive_relative_reason(stored));
    const std::string as_stored(stored);
    const StoredPath path = split_stored(stored, roots.board_drive);
    if (tried_as_it_stands(stored, path, roots) && os::inspect_path(as_stored).kind != os::PathKind::MISSING)
        return found_at(as_stored);
    std::string start;
    std::string why;
    if (!start_folder(path, roots, start, why)) return not_found(why);
    std::string found;
    Miss miss;
    std::vector<std::string> twins;
    if (!descend(start, path.components, 0, false, found, miss, &twins))
        return not_found(miss_reason(path.components, miss, false));
    Found result = found_at(as_folder(found), &path, start);
    if (!native_is_elsewhere(stored, path, roots, result, why)) return not_found(why);
    result.case_twins = std::move(twins);
    return result;
}

Found find_report_file(std::string_view stored, const DriveRoots& roots) {
    if (stored.empty()) return not_found("no path is given");
    if (is_drive_relative(stored)) return not_found(drive_relative_reason(stored));
    const std::string as_stored(stored);
    StoredPath path = split_stored(stored, roots.board_drive);
    // Before anything of that name is tried: a file left at NUL by an
    // older run must not make it a report now.
    if (!path.ends_in_separator && !path.components.empty()) {
        const std::string device = dos_device(path.components.back());
        if (!device.empty()) return not_found("it names the DOS device " + device + ", not a file");
    }
    if (tried_as_it_stands(stored, path, roots)) {
        if (os::inspect_path(as_stored).kind != os::PathKind::MISSING) return found_at(as_stored);
        // Where DOS paths are the system's own, a new report in a folder
        // that is there as it stands is made there.
        if (os::kDosPathsAreNative && !path.ends_in_separator && !path.components.empty() &&
            os::inspect_path(folder_of(as_stored)).kind == os::PathKind::DIRECTORY)
            return found_at(as_stored);
    }
    if (path.ends_in_separator || path.components.empty()) return not_found(std::string(kNamesAFolder));
    std::string start;
    std::string why;
    if (!start_folder(path, roots, start, why)) return not_found(why);
    const std::string name = path.components.back();
    path.components.pop_back();
    std::string folder;
    Miss miss;
    std::vector<std::string> folder_twins;
    // A bare name stays a bare name: its folder is the current one, "".
    if (!descend(start, path.components, 0, true, folder, miss, &folder_twins))
        return not_found(miss_reason(path.components, miss, true));
    std::vector<std::string> twins;
    Found result = found_at(report_in(folder, name, &twins), &path, start);
    // In a folder that differs only in case, the report of that name there.
    for (const std::string& other : folder_twins) twins.push_back(report_in(other, name, nullptr));
    if (!native_is_elsewhere(stored, path, roots, result, why)) return not_found(why);
    result.case_twins = std::move(twins);
    return result;
}

bool names_a_folder(std::string_view stored, std::string& why) {
    // "C:" alone is a drive's current folder, which no lookup may take for
    // the drive's root; split_stored tells the rest.
    const bool bare_drive = has_drive(stored) && stored.substr(2).find_first_not_of(' ') == std::string_view::npos;
    if (!bare_drive && (stored.empty() || !split_stored(stored, '\0').ends_in_separator)) return false;
    why = kNamesAFolder;
    return true;
}

std::string case_twins_text(const Found& found) {
    std::string text = found.path;
    for (std::size_t i = 0; i < found.case_twins.size(); ++i)
        text += (i + 1 == found.case_twins.size() ? " and " : ", ") + found.case_twins[i];
    return text;
}

bool stays_below_root(const Found& found, std::string& why) {
    if (found.root.empty()) return true;
    std::string root;
    std::string target;
    // What cannot be resolved is refused by the open that follows, with its
    // own reason.
    if (!os::resolve_path(found.root, root) || !os::resolve_path(found.path, target)) return true;
    if (!os::is_path_separator(root.back())) root += os::kPathSeparator;
    if (target.compare(0, root.size(), root) == 0) return true;
    why = "it leads to " + target + ", outside drive " + std::string(1, found.drive) + ":'s folder " + found.root;
    return false;
}

}  // namespace tally
