#include "config/path_lookup.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "os/file.h"

namespace tally {

namespace {

// A stored path taken apart: where its lookup starts and the names below.
struct StoredPath {
    enum class Start { CURRENT, ROOT, DRIVE } start = Start::CURRENT;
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

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

StoredPath split_stored(std::string_view stored) {
    StoredPath path;
    if (stored.size() >= 2 && is_ascii_letter(stored[0]) && stored[1] == ':') {
        path.start = StoredPath::Start::DRIVE;
        stored.remove_prefix(2);
    } else if (!stored.empty() && is_separator(stored.front())) {
        path.start = StoredPath::Start::ROOT;
    }
    path.ends_in_separator = !stored.empty() && is_separator(stored.back());
    std::size_t i = 0;
    while (i < stored.size()) {
        while (i < stored.size() && is_separator(stored[i])) ++i;
        std::size_t j = i;
        while (j < stored.size() && !is_separator(stored[j])) ++j;
        if (j > i) path.components.emplace_back(stored.substr(i, j - i));
        i = j;
    }
    return path;
}

// "" stands for the current folder, so that a relative path stays relative.
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string as_folder(const std::string& folder) {
    return folder.empty() ? std::string(".") : folder;
}

os::PathKind kind_of(const std::string& path) {
    return os::inspect_path(as_folder(path)).kind;
}

// The base folder as an absolute path without "." and "..", then every
// folder above it, up to the root.
std::vector<std::string> folders_from(const std::string& base) {
    std::string absolute = base;
    if (absolute.empty() || absolute.front() != '/') {
        std::string current;
        if (!os::current_folder(current)) return {as_folder(base)};
        absolute = join(current, base);
    }
    // A folder the system gave us: only '/' separates, a backslash is part of a name.
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < absolute.size();) {
        std::size_t j = absolute.find('/', i);
        if (j == std::string::npos) j = absolute.size();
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
        std::string folder = "/";
        for (std::size_t i = 0; i < count; ++i) folder = join(folder, parts[i]);
        folders.push_back(std::move(folder));
    }
    return folders;
}

std::vector<std::string> start_folders(StoredPath::Start start, const std::string& base) {
    switch (start) {
    case StoredPath::Start::ROOT:
        return {"/"};
    case StoredPath::Start::DRIVE:
        return folders_from(base);
    case StoredPath::Start::CURRENT:
        break;
    }
    return {""};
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

// Walks components[index..] down from folder. A wrong turn (a folder that
// differs only in case but lacks the rest) is given up for the next
// candidate, so the first path that exists in this order is the one found.
bool descend(const std::string& folder, const std::vector<std::string>& components, std::size_t index,
             bool want_folder, std::string& found) {
    if (index == components.size()) {
        const os::PathKind kind = kind_of(folder);
        if (kind == os::PathKind::MISSING || (want_folder && kind != os::PathKind::DIRECTORY)) return false;
        found = folder;
        return true;
    }
    const std::string& name = components[index];
    if (name == "." || name == "..") return descend(join(folder, name), components, index + 1, want_folder, found);
    const std::string exact = join(folder, name);
    if (kind_of(exact) != os::PathKind::MISSING && descend(exact, components, index + 1, want_folder, found))
        return true;
    for (const std::string& variant : case_variants(folder, name))
        if (descend(join(folder, variant), components, index + 1, want_folder, found)) return true;
    return false;
}

bool find_below(const StoredPath& path, const std::string& base, bool want_folder, std::string& found) {
    for (const std::string& start : start_folders(path.start, base))
        if (descend(start, path.components, 0, want_folder, found)) return true;
    return false;
}

}  // namespace

std::string folder_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view folder = path.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder.empty()) return "/";
    return std::string(folder);
}

std::optional<std::string> find_existing_file(std::string_view stored, const std::string& base_folder) {
    if (stored.empty()) return std::nullopt;
    std::string as_stored(stored);
    if (os::inspect_path(as_stored).kind != os::PathKind::MISSING) return as_stored;
    std::string found;
    if (!find_below(split_stored(stored), base_folder, false, found)) return std::nullopt;
    return as_folder(found);
}

std::optional<std::string> find_report_file(std::string_view stored, const std::string& base_folder) {
    if (stored.empty()) return std::nullopt;
    std::string as_stored(stored);
    if (os::inspect_path(as_stored).kind != os::PathKind::MISSING) return as_stored;
    StoredPath path = split_stored(stored);
    if (path.ends_in_separator || path.components.empty()) return std::nullopt;
    std::string name = std::move(path.components.back());
    path.components.pop_back();
    std::string folder;
    // A bare name stays a bare name: its folder is the current one, "".
    if (!find_below(path, base_folder, true, folder)) return std::nullopt;
    if (kind_of(join(folder, name)) == os::PathKind::MISSING) {
        const std::vector<std::string> variants = case_variants(folder, name);
        if (!variants.empty()) name = variants.front();
    }
    return join(folder, name);
}

}  // namespace tally
