/*
 * Decides whether names on a command line lead to one file, before anything is opened for writing.
 * refuse_overlapping_paths turns each usable name into a FileIdentity through entries_of, then
 * compares outputs with later outputs and with the inputs, stopping at the first clash. Inputs are
 * not compared with each other, since reading a file twice harms nothing.
 */
#include "path_checks.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace tool {

namespace {

// What makes two names one file: device and inode while it exists; else the
// real path of its folder with its last name (a file about to be made).
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string planned;

    bool same_as(const FileIdentity &other) const {
        if (exists && other.exists) return device == other.device && inode == other.inode;
        // A file that exists and one that does not yet cannot be the same.
        if (exists != other.exists) return false;
        // An empty planned name means no identity could be found, and such a path matches nothing,
        // not even itself.
        return !planned.empty() && planned == other.planned;
    }
};

FileIdentity identity_of(const std::string &path) {
    FileIdentity id;
    struct stat info;
    // stat follows symbolic links, so a link and its target, like two hard links, get the same
    // device and inode.
    if (stat(path.c_str(), &info) == 0) {
        // Devices and pipes (/dev/null, /dev/stdout, '-') can be named twice.
        if (!S_ISREG(info.st_mode)) return id;
        id.exists = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        return id;
    }
    const size_t slash = path.rfind('/');
    // The root slash is kept: "/a" gives folder "/", "d/a" gives "d", and a bare "a" gives ".",
    // which makes "a" and "./a" equal after realpath.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) != nullptr) id.planned = std::string(real) + "/" + name;
    return id;
}

struct Entry {
    NamedPath named;
    FileIdentity id;
};

std::vector<Entry> entries_of(const std::vector<NamedPath> &paths) {
    std::vector<Entry> entries;
    // Names not given and "-" drop out here, so the loops below need no null checks.
    for (const NamedPath &p : paths)
        if (p.path != nullptr && !(p.path[0] == '-' && p.path[1] == '\0')) entries.push_back({p, identity_of(p.path)});
    return entries;
}

}  // namespace

std::optional<int> refuse_overlapping_paths(const std::vector<NamedPath> &outputs,
                                            const std::vector<NamedPath> &inputs) {
    for (const NamedPath &p : outputs)
        if (p.path != nullptr && p.path[0] == '\0') return usage_error("%s: the file name is empty", p.role);
    const std::vector<Entry> out = entries_of(outputs);
    const std::vector<Entry> in = entries_of(inputs);
    for (size_t i = 0; i < out.size(); ++i) {
        // Starting at i + 1 tests each pair once and never an output against itself.
        for (size_t j = i + 1; j < out.size(); ++j)
            if (out[i].id.same_as(out[j].id))
                return usage_error("%s '%s' and %s '%s' are the same file: each output needs a file of its own",
                                   out[i].named.role, out[i].named.path, out[j].named.role, out[j].named.path);
        for (const Entry &e : in)
            if (out[i].id.same_as(e.id))
                return usage_error("%s '%s' is also %s: write the result to another file", out[i].named.role,
                                   out[i].named.path, e.named.role);
    }
    return std::nullopt;
}

std::vector<NamedPath> inputs_named(const std::vector<const char *> &operands) {
    std::vector<NamedPath> named;
    // Only the pointers are copied, so the operand strings must outlive the result.
    for (const char *path : operands) named.push_back({"an input", path});
    return named;
}

}  // namespace tool
