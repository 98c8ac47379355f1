/*
 * Keeps HKEY_LOCAL_MACHINE\SOFTWARE and HKEY_LOCAL_MACHINE\SYSTEM as one text file per hive, in
 * the .reg export format, under a root folder. Each public call first parses its key path. A read
 * then loads the whole hive under a shared flock (with_hive). A change loads, edits and rewrites
 * the hive under an exclusive flock (change_hive), so every call sees a complete file and replaces
 * it whole. parse_hive turns the text into a list of key sections with their values, serialize
 * writes that list back sorted, and save swaps it in through a temporary file and a rename. Names
 * compare without regard to ASCII case, and public calls report failures as status values.
 */
#include "regstore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace mk::reg {

namespace fs = std::filesystem;

namespace {

// Must be the first line of every hive file, after an optional UTF-8 byte order mark; a missing
// file reads as this line alone.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// The only root key accepted. It is required in section headers; in caller paths it may be left
// out or written HKLM.
constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE";

// The two stored hives, each with its own data file and lock file named after hive_name.
enum class hive_id { software, system };

std::string_view hive_name(hive_id h) {
    return h == hive_id::software ? "SOFTWARE" : "SYSTEM";
}

// ASCII-only lowering: bytes outside A to Z, UTF-8 bytes included, compare exactly.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Case-blind ordering used to sort sections and subkey names; a name that is a prefix of another
// sorts first.
bool iless(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

using parts_t = std::vector<std::string>;

// Whether `prefix` is the start of `parts` (or all of it), without regard to case.
bool starts_with(const parts_t &parts, const parts_t &prefix) {
    return prefix.size() <= parts.size() &&
           std::equal(prefix.begin(), prefix.end(), parts.begin(),
                      [](const std::string &x, const std::string &y) { return iequal(x, y); });
}

// Same number of parts and every part equal ignoring case, so {"Foo","Bar"} and {"FOO","bar"} are
// one key.
bool same_key(const parts_t &a, const parts_t &b) {
    return a.size() == b.size() && starts_with(a, b);
}

// A parsed path: SOFTWARE\A\B, with or without the HKEY_LOCAL_MACHINE or HKLM part, gives hive
// software and parts {"A","B"}.
struct key_path {
    hive_id hive = hive_id::software;
    parts_t parts; // below the hive's root key
};

// A value of a type the store does not read or write itself (hex:, hex(2): and the like) is
// kept as its data text, continuation lines included, and written back as it was.
enum class value_kind { text, dword, raw };

// One value of a key; an empty name is the default value, written @. Only the field that matches
// `kind` carries data.
struct value_entry {
    std::string name;
    value_kind kind = value_kind::text;
    std::uint32_t dword = 0;
    std::string text; // the string, or the data text after '=' of a raw value
};

// One section of the file, or one key made by make(); its values stay in the order they were
// added.
struct key_entry {
    parts_t parts; // below the hive's root key; empty for the root key itself
    std::vector<value_entry> values;
};

// Sections in file order, searched linearly. parse_hive and make() both look a key up before
// adding it, so they never add a second section for the same key.
struct hive_data {
    std::vector<key_entry> keys;

    // The pointer points into `keys` and goes stale as soon as `keys` grows.
    key_entry *find(const parts_t &parts) {
        for (auto &k : keys) {
            if (same_key(k.parts, parts)) {
                return &k;
            }
        }
        return nullptr;
    }
    // A key exists when it has a section or a key below it has one; the root always does.
    bool exists(const parts_t &parts) const {
        // Example: with only the section A\B stored, exists({"A"}) is true, because {"A"} is a
        // prefix of {"A","B"}.
        return parts.empty() || std::any_of(keys.begin(), keys.end(), [&](const key_entry &k) {
                   return starts_with(k.parts, parts);
               });
    }
    // The key's section, made (with the sections of the keys above it) when missing. A part
    // that names an existing key keeps that key's spelling.
    key_entry &make(const parts_t &parts) {
        // Walks the path one part at a time and, for each prefix, borrows the spelling of any
        // stored key that starts with it. Example: writing a\x while A\B exists makes the sections
        // A and A\x.
        parts_t spelled;
        key_entry *key = nullptr;
        for (const auto &part : parts) {
            spelled.push_back(part);
            for (const auto &k : keys) {
                if (starts_with(k.parts, spelled)) {
                    spelled.back() = k.parts[spelled.size() - 1];
                    break;
                }
            }
            key = find(spelled);
            if (key == nullptr) {
                // Every level gets its own section, so parents exist as sections and not only as
                // prefixes. `key` is taken afresh after each push_back, since growing `keys` may
                // move the earlier entries.
                keys.push_back(key_entry{spelled, {}});
                key = &keys.back();
            }
        }
        // Only an empty path gets here. That is the hive's root key, written
        // [HKEY_LOCAL_MACHINE\SOFTWARE], which holds values set on the hive itself.
        if (key == nullptr) { // the root key
            key = find(parts);
            if (key == nullptr) {
                keys.push_back(key_entry{});
                key = &keys.back();
            }
        }
        return *key;
    }
};

// First match ignoring case. parse_hive and store_value replace a value in place, so no key gets
// two values whose names differ only in case.
value_entry *find_value(key_entry &key, std::string_view name) {
    for (auto &v : key.values) {
        if (iequal(v.name, name)) {
            return &v;
        }
    }
    return nullptr;
}

status error(errc code, std::string message) {
    return status{code, std::move(message)};
}

std::string errno_text(int err) {
    return std::strerror(err);
}

// ---- names and paths -----------------------------------------------------------------

bool has_control(std::string_view s) {
    // Any byte below 0x20, or DEL; bytes above 0x7f, as in UTF-8 names, pass.
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool has_line_break(std::string_view s) {
    // The explicit length 3 keeps the NUL in the set; the plain literal would end before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

// Splits at every backslash and keeps empty parts, so a doubled, leading or trailing backslash
// gives an empty name for parse_key_path to reject. An empty path gives one empty part, so the
// result is never empty.
parts_t split_path(std::string_view path) {
    parts_t parts;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('\\', start);
        parts.emplace_back(path.substr(start, end == path.npos ? path.npos : end - start));
        if (end == path.npos) {
            return parts;
        }
        start = end + 1;
    }
}

// `full` requires the HKEY_LOCAL_MACHINE part (section headers); otherwise it is optional.
status parse_key_path(std::string_view text, bool full, key_path &out) {
    auto bad = [&](std::string_view why) {
        return error(errc::invalid_argument,
                     "invalid key path \"" + std::string(text) + "\": " + std::string(why));
    };
    parts_t parts = split_path(text);
    for (const auto &p : parts) {
        if (p.empty()) {
            return bad("empty key name (leading, trailing or doubled backslash)");
        }
        if (has_control(p)) {
            return bad("control character in a key name");
        }
    }
    // parts[0] always exists, because split_path returns at least one part.
    size_t first = 0;
    // Example: HKLM\SOFTWARE\A gives first = 1 and parts {"A"}, and SOFTWARE\A gives first = 0. A
    // section header (`full`) accepts only the long form HKEY_LOCAL_MACHINE.
    if (iequal(parts[0], kMachine) || (!full && iequal(parts[0], "HKLM"))) {
        first = 1;
    } else if (full) {
        return bad("does not start with HKEY_LOCAL_MACHINE");
    }
    if (first >= parts.size()) {
        return bad("names no hive (SOFTWARE or SYSTEM)");
    }
    if (iequal(parts[first], "SOFTWARE")) {
        out.hive = hive_id::software;
    } else if (iequal(parts[first], "SYSTEM")) {
        out.hive = hive_id::system;
    } else {
        return bad("only the hives SOFTWARE and SYSTEM of HKEY_LOCAL_MACHINE are stored");
    }
    // The names after the hive; empty when the path names the hive itself.
    out.parts.assign(parts.begin() + static_cast<std::ptrdiff_t>(first + 1), parts.end());
    return {};
}

std::string full_path(hive_id hive, const parts_t &parts) {
    // Always the long root name and the hive's upper-case name, whatever spelling the caller used;
    // message texts and section headers both use it.
    std::string s = std::string(kMachine) + "\\" + std::string(hive_name(hive));
    for (const auto &p : parts) {
        s += '\\';
        s += p;
    }
    return s;
}

// ---- text format ---------------------------------------------------------------------

void append_quoted(std::string &out, std::string_view s) {
    // Escapes only backslash and double quote, the two escapes take_quoted accepts; the string a"b
    // is written "a\"b".
    out += '"';
    for (size_t stop; (stop = s.find_first_of("\\\"")) != s.npos; s.remove_prefix(stop + 1)) {
        out.append(s.substr(0, stop));
        out += '\\';
        out += s[stop];
    }
    out.append(s);
    out += '"';
}

std::string serialize(const hive_data &data, hive_id hive) {
    std::vector<const key_entry *> keys;
    for (const auto &k : data.keys) {
        keys.push_back(&k);
    }
    // Comparing part by part puts every key right after its parent, e.g. A, A\B, A\B\C, Ab. The
    // section order of the file read in is therefore not kept.
    std::sort(keys.begin(), keys.end(), [](const key_entry *a, const key_entry *b) {
        return std::lexicographical_compare(
            a->parts.begin(), a->parts.end(), b->parts.begin(), b->parts.end(),
            [](const std::string &x, const std::string &y) { return iless(x, y); });
    });
    std::string out(kHeader);
    out += "\n\n";
    static const char hex[] = "0123456789abcdef";
    for (const key_entry *k : keys) {
        out += '[';
        out += full_path(hive, k->parts);
        out += "]\n";
        for (const auto &v : k->values) {
            // An empty name is the default value.
            if (v.name.empty()) {
                out += '@';
            } else {
                append_quoted(out, v.name);
            }
            out += '=';
            if (v.kind == value_kind::raw) {
                out += v.text;
            } else if (v.kind == value_kind::dword) {
                out += "dword:";
                // Always eight lower-case digits, most significant first: 10 becomes
                // dword:0000000a.
                for (int shift = 28; shift >= 0; shift -= 4) {
                    out += hex[(v.dword >> shift) & 0xf];
                }
            } else {
                append_quoted(out, v.text);
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

// Strips blanks at both ends and a carriage return at the end, so files with CRLF line ends parse
// like LF files.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Reads a quoted string at the start of `s` (which starts with '"'); leaves `s` after it.
bool take_quoted(std::string_view &s, std::string &out, std::string &why) {
    out.clear();
    // Starts at 1 to skip the opening quote. Example: for the text "a\\b"=1 the result is a\b, and
    // `s` is left at =1.
    size_t i = 1;
    for (;;) {
        size_t stop = s.find_first_of("\\\"", i);
        if (stop == s.npos) {
            why = "missing closing quote";
            return false;
        }
        out.append(s.substr(i, stop - i));
        if (s[stop] == '"') {
            s.remove_prefix(stop + 1);
            return true;
        }
        // Checking stop + 1 keeps a backslash at the very end from reading past the text.
        if (stop + 1 < s.size() && (s[stop + 1] == '\\' || s[stop + 1] == '"')) {
            out += s[stop + 1];
            i = stop + 2;
            continue;
        }
        why = "invalid escape (only \\\\ and \\\" are allowed)";
        return false;
    }
}

bool parse_dword(std::string_view s, std::uint32_t &value) {
    // At most eight digits, so the value cannot overflow 32 bits; longer input is rejected, not
    // cut short.
    if (s.empty() || s.size() > 8) {
        return false;
    }
    value = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (lower(c) >= 'a' && lower(c) <= 'f') {
            d = lower(c) - 'a' + 10;
        } else {
            return false;
        }
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return true;
}

// The type of a value's data: "dword" of dword:0000000a, "hex(2)" of hex(2):41,00, empty for a
// quoted string or anything else.
std::string_view data_type(std::string_view data) {
    const size_t colon = data.find(':');
    // With no colon, a colon first, or a prefix holding any other character (such as the quote of
    // "a:b"), the data has no type and is judged as a string or rejected.
    if (colon == data.npos || colon == 0) {
        return {};
    }
    const std::string_view type = data.substr(0, colon);
    const bool plain = std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '(' || c == ')';
    });
    return plain ? type : std::string_view();
}

// Rebuilds `data` from the text line by line. The first error stops the parse with errc::corrupt,
// and change_hive then never reaches save, so a corrupt hive is not overwritten.
status parse_hive(std::string_view text, hive_id hive, const fs::path &file, hive_data &data) {
    data.keys.clear();
    size_t line_no = 0;
    key_entry *current = nullptr;
    auto bad = [&](std::string_view why) {
        return error(errc::corrupt, file.string() + ": line " + std::to_string(line_no) + ": " +
                                        std::string(why) + " (the file is left as it is)");
    };
    // A leading UTF-8 byte order mark is skipped so that the header still matches.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    // The line_no == 0 test sends an empty text through once, where it fails the header check.
    while (!text.empty() || line_no == 0) {
        size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
        ++line_no;
        std::string_view line = trim(raw);
        if (line_no == 1) {
            if (line != kHeader) {
                return bad("expected \"" + std::string(kHeader) + "\"");
            }
            continue;
        }
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // The size test rejects "[]", which names no key; "[" alone fails the ']' test.
            if (line.back() != ']' || line.size() < 3) {
                return bad("malformed key line");
            }
            key_path path;
            status st = parse_key_path(line.substr(1, line.size() - 2), true, path);
            if (!st) {
                return bad(st.message);
            }
            if (path.hive != hive) {
                return bad("key of another hive in " + std::string(hive_name(hive)) + ".reg");
            }
            // A repeated section adds its values to the first one, and a name given again replaces
            // the earlier value.
            current = data.find(path.parts);
            if (current == nullptr) {
                data.keys.push_back(key_entry{std::move(path.parts), {}});
                current = &data.keys.back();
            }
            continue;
        }
        if (current == nullptr) {
            return bad("value line before the first key line");
        }
        value_entry v;
        std::string why;
        // @ stands for the default value; its name stays empty.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            if (!take_quoted(line, v.name, why)) {
                return bad("value name: " + why);
            }
            if (v.name.empty()) {
                return bad("empty value name (the default value is written @)");
            }
        } else {
            return bad("expected a key line [...] or a value line \"Name\"=...");
        }
        if (line.empty() || line.front() != '=') {
            return bad("expected '=' after the value name");
        }
        line.remove_prefix(1);
        const std::string_view type = data_type(line);
        if (iequal(type, "dword")) {
            v.kind = value_kind::dword;
            // type.size() + 1 skips the type and its colon: dword:0000000A gives 10.
            if (!parse_dword(line.substr(type.size() + 1), v.dword)) {
                return bad("malformed dword (expected 1 to 8 hexadecimal digits)");
            }
        } else if (!type.empty()) {
            // Kept as written; a data line ending in a backslash continues on the next line.
            v.kind = value_kind::raw;
            // Everything after '=' is kept as written, e.g. hex(2):41,00.
            v.text = std::string(line);
            const size_t first_line = line_no;
            // Each trailing backslash pulls in the next line after a newline. Leading blanks of
            // that line are kept and trailing blanks or CR are dropped, so serialize writes the
            // text back as it was.
            while (!v.text.empty() && v.text.back() == '\\') {
                if (text.empty()) {
                    return bad("the value begun on line " + std::to_string(first_line) +
                               " continues past the end of the file");
                }
                end = text.find('\n');
                std::string_view next = text.substr(0, end);
                text.remove_prefix(end == text.npos ? text.size() : end + 1);
                ++line_no;
                while (!next.empty() &&
                       (next.back() == '\r' || next.back() == ' ' || next.back() == '\t')) {
                    next.remove_suffix(1);
                }
                v.text += '\n';
                v.text += next;
            }
        } else if (!line.empty() && line.front() == '"') {
            v.kind = value_kind::text;
            if (!take_quoted(line, v.text, why)) {
                return bad("value data: " + why);
            }
            // Blanks and CR were trimmed already, so anything left after the closing quote is an
            // error.
            if (!trim(line).empty()) {
                return bad("text after the closing quote");
            }
        } else {
            return bad("malformed value data (expected \"text\", dword:XXXXXXXX or TYPE:DATA)");
        }
        // A name given twice in one key, ignoring case, keeps the last data and the last spelling.
        if (value_entry *old = find_value(*current, v.name)) {
            *old = std::move(v);
        } else {
            current->values.push_back(std::move(v));
        }
    }
    return {};
}

// ---- files and locks -----------------------------------------------------------------

struct fd_guard {
    // Owns one descriptor and closes it when the guard goes out of scope. Code that must check the
    // result of close() takes the descriptor out first by setting fd to -1, as save does.
    int fd = -1;
    fd_guard() = default;
    explicit fd_guard(int f) : fd(f) {}
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
    ~fd_guard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

status io_failure(const fs::path &p, std::string_view what, int err) {
    return error(errc::io_error, p.string() + ": " + std::string(what) + ": " + errno_text(err));
}

fs::path data_file(const fs::path &root, hive_id h) {
    return root / (std::string(hive_name(h)) + ".reg");
}

// Takes the hive's lock. A reader that may not create the lock file goes on without it
// (a file is only ever replaced whole, by rename); `lock.fd` is then -1.
status take_lock(const fs::path &root, hive_id h, bool exclusive, fd_guard &lock) {
    // The lock lives in its own file and not in the hive file, because the hive file is replaced
    // by rename and a flock on the old inode would not cover the new file.
    fs::path p = root / (std::string(hive_name(h)) + ".lock");
    lock.fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a reader falls back to a read-only open; a writer that cannot open the lock file fails.
    if (lock.fd < 0 && !exclusive && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        lock.fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        // No lock file and no right to make one: the read goes on unlocked, with lock.fd still -1.
        if (lock.fd < 0 && errno == ENOENT) {
            return {};
        }
    }
    if (lock.fd < 0) {
        return io_failure(p, "cannot open the lock file", errno);
    }
    // A wait interrupted by a signal is retried. The lock lasts until the guard closes the
    // descriptor.
    while (::flock(lock.fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            return io_failure(p, "cannot lock", errno);
        }
    }
    return {};
}

// Reads the hive file; a missing file reads as a file with only the header line.
status read_text(const fs::path &p, std::string &text) {
    text.clear();
    fd_guard f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        // A hive never written reads as the header alone, which parses to no keys.
        if (errno == ENOENT) {
            text = kHeader;
            return {};
        }
        return io_failure(p, "cannot open", errno);
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return io_failure(p, "cannot read", errno);
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return {};
}

// write may take only part of the data; the loop carries on from where it stopped.
status write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return error(errc::io_error, errno_text(errno));
        }
        s.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Temporary files of a hive start with this name: "SOFTWARE.reg.tmp.<random>".
std::string temp_prefix(hive_id h) {
    return std::string(hive_name(h)) + ".reg.tmp";
}

// Creates a temporary file of the hive under a name nobody can have chosen in advance:
// O_EXCL and O_NOFOLLOW make the open fail rather than follow a planted link or reuse a
// planted file. Mode 0644 whatever the umask: the store is not secret.
status create_temp(const fs::path &root, hive_id h, fs::path &tmp, fd_guard &f) {
    // 36 symbols over 12 places, with up to 100 tries before failing with EEXIST.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_prefix(h) + '.';
        for (int i = 0; i < 12; ++i) {
            // sizeof letters - 1 leaves out the terminating NUL, so only the 36 listed symbols are
            // picked.
            name += letters[random() % (sizeof letters - 1)];
        }
        tmp = root / name;
        f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (f.fd >= 0) {
            // The mode given to open is reduced by the umask, so it is set again.
            if (::fchmod(f.fd, 0644) != 0) {
                const int err = errno;
                ::unlink(tmp.c_str());
                return io_failure(tmp, "cannot set the mode", err);
            }
            return {};
        }
        if (errno != EEXIST) {
            return io_failure(tmp, "cannot create", errno);
        }
    }
    return io_failure(root, "cannot create a temporary file", EEXIST);
}

// Temporary files left by writers that died before their rename. Only a writer holding the
// hive's exclusive lock makes them, so under that lock every one found is stale.
void remove_stale_temps(const fs::path &root, hive_id h) {
    DIR *dir = ::opendir(root.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::string prefix = temp_prefix(h);
    while (const dirent *e = ::readdir(dir)) {
        // Any file whose name starts with the prefix is removed, not only files that create_temp
        // named.
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
            ::unlinkat(::dirfd(dir), e->d_name, 0);
        }
    }
    ::closedir(dir);
}

// Replaces the hive file: temporary file, fsync, rename, fsync of the folder.
status save(const fs::path &root, hive_id h, const hive_data &data) {
    fs::path p = data_file(root, h);
    fs::path tmp;
    std::string text = serialize(data, h);
    // Runs before this writer's own temporary file exists, so it cannot remove it. save runs only
    // inside change_hive, under the exclusive lock.
    remove_stale_temps(root, h);
    fd_guard f;
    if (status st = create_temp(root, h, tmp, f); !st) {
        return st;
    }
    status st = write_all(f.fd, text);
    if (!st) {
        st.message = tmp.string() + ": cannot write: " + st.message;
    } else if (::fsync(f.fd) != 0) {
        st = io_failure(tmp, "cannot flush", errno);
    } else {
        // The guard gives up the descriptor first, so a failing close is reported and the
        // descriptor is not closed twice.
        int fd = f.fd;
        f.fd = -1;
        if (::close(fd) != 0) {
            st = io_failure(tmp, "cannot close", errno);
        } else if (::rename(tmp.c_str(), p.c_str()) != 0) {
            st = io_failure(p, "cannot replace", errno);
        }
    }
    // On any failure the temporary file is removed and the hive file stays as it was.
    if (!st) {
        ::unlink(tmp.c_str());
        return st;
    }
    // Flushing the folder makes the rename itself durable; if it fails, the error is returned
    // although the new file is already in place.
    fd_guard dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 || ::fsync(dir.fd) != 0) {
        return io_failure(root, "cannot flush the folder", errno);
    }
    return {};
}

// Runs `f` on the parsed hive; the file is read under the shared lock and parsed after.
template <class F> status with_hive(const fs::path &root, hive_id h, F &&f) {
    std::error_code ec;
    hive_data data;
    // A missing root folder, or one that cannot be checked, reads as an empty hive, so reading
    // never creates folders.
    if (!fs::is_directory(root, ec)) {
        return f(data); // nothing stored yet
    }
    std::string text;
    status st;
    {
        fd_guard lock;
        st = take_lock(root, h, false, lock);
        if (st) {
            st = read_text(data_file(root, h), text);
        }
    }
    if (st) {
        st = parse_hive(text, h, data_file(root, h), data);
    }
    return st ? f(data) : st;
}

// Creates the root folder and the missing folders above it, each 0755 whatever the umask: the
// store is not secret, and a folder that others may write to would let them swap its files.
// Folders that exist already keep their mode.
status make_folder(const fs::path &root) {
    // Collects the missing folders from the root upward, stopping at the first one that exists,
    // and then creates them from the top down.
    std::vector<fs::path> missing;
    for (fs::path p = root; !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) {
            break;
        }
        if (errno != ENOENT) {
            return io_failure(p, "cannot look up the folder", errno);
        }
        missing.push_back(p);
        // parent_path() of / is / again, so this ends the walk there instead of looping.
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0755) != 0) {
            if (errno == EEXIST) {
                continue; // made by someone else meanwhile
            }
            return io_failure(*it, "cannot create the folder", errno);
        }
        // By descriptor: the name could have been swapped for a link since the mkdir.
        fd_guard dir(::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.fd < 0 || ::fchmod(dir.fd, 0755) != 0) {
            return io_failure(*it, "cannot set the folder's mode", errno);
        }
    }
    return {};
}

// Runs `f` (which changes the hive and reports whether it did) under the exclusive lock and
// stores the result.
template <class F> status change_hive(const fs::path &root, hive_id h, F &&f) {
    // The folder must exist before the lock file can be created in it.
    if (status st = make_folder(root); !st) {
        return st;
    }
    fd_guard lock;
    hive_data data;
    std::string text;
    // The exclusive lock is held from the read through the save, so two changes cannot both start
    // from the same old text and lose one edit.
    status st = take_lock(root, h, true, lock);
    if (st) {
        st = read_text(data_file(root, h), text);
    }
    if (st) {
        st = parse_hive(text, h, data_file(root, h), data);
    }
    // `f` sets `changed` only when it altered the data; otherwise the file is not rewritten.
    bool changed = false;
    if (st) {
        st = f(data, changed);
    }
    if (st && changed) {
        st = save(root, h, data);
    }
    return st;
}

// These let guarded set the error on a plain status or on the status inside a result.
status &status_of(status &s) {
    return s;
}
template <class T> status &status_of(result<T> &r) {
    return r.status;
}

// The public calls never let an exception out (only allocation can throw in them).
template <class R, class F> R guarded(F &&f) noexcept {
    // `r` is returned only when `f` throws, and then carries io_error with its message.
    R r{};
    try {
        return f();
    } catch (const std::bad_alloc &) {
        status_of(r) = status{errc::io_error, "out of memory"};
    } catch (...) {
        status_of(r) = status{errc::io_error, "internal error"};
    }
    return r;
}

status check_name(std::string_view name) {
    if (has_line_break(name)) {
        return error(errc::invalid_argument, "a value name may not hold line breaks or NUL");
    }
    return {};
}

status not_found_key(const key_path &k) {
    return error(errc::not_found, "key " + full_path(k.hive, k.parts) + " does not exist");
}

status not_found_value(const key_path &k, std::string_view name) {
    return error(errc::not_found, "value \"" + std::string(name) + "\" does not exist in " +
                                      full_path(k.hive, k.parts));
}

// Finds a value for reading, with the errors for a missing key or value and a wrong type.
status lookup(hive_data &data, const key_path &k, std::string_view name, bool dword,
              const value_entry *&out) {
    // With no section, a key that exists only as a prefix of a deeper one reports the value as
    // missing; otherwise the key itself is missing.
    key_entry *key = data.find(k.parts);
    if (key == nullptr) {
        return data.exists(k.parts) ? not_found_value(k, name) : not_found_key(k);
    }
    out = find_value(*key, name);
    if (out == nullptr) {
        return not_found_value(k, name);
    }
    // A raw value (hex: and the like) is wrong_type for both DWORD and string reads.
    if (out->kind != (dword ? value_kind::dword : value_kind::text)) {
        return error(errc::wrong_type, "value \"" + std::string(name) + "\" in " +
                                           full_path(k.hive, k.parts) + " is not a " +
                                           (dword ? "DWORD" : "string"));
    }
    return {};
}

} // namespace

// Order: $VELMORA_REGISTRY_DIR when set and not empty, then a fixed system folder for root, then
// $XDG_STATE_HOME only when it is absolute, then the home folder from $HOME or the password
// database.
fs::path default_root() {
    const char *dir = std::getenv("VELMORA_REGISTRY_DIR");
    if (dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (::geteuid() == 0) {
        return "/var/lib/velmora/registry";
    }
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return fs::path(state) / "velmora" / "registry";
    }
    const char *home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd *pw = ::getpwuid(::geteuid());
        // With no home found, the path is relative: .local/state/velmora/registry under the
        // current folder.
        home = pw != nullptr ? pw->pw_dir : "";
    }
    return fs::path(home) / ".local" / "state" / "velmora" / "registry";
}

store::store() : root_(default_root()) {}

store::store(fs::path root) : root_(std::move(root)) {}

namespace {

// Reads one value of the kind `field` holds (a DWORD or a string), with the errors of lookup.
template <class T>
result<T> load_value(const fs::path &root, std::string_view key, std::string_view name,
                     T value_entry::*field) {
    // `field` is a pointer to member, so one function serves both reads: &value_entry::dword takes
    // the DWORD, &value_entry::text the string, and is_same_v tells lookup which kind to require.
    result<T> r;
    key_path k;
    r.status = parse_key_path(key, false, k);
    if (r.ok()) {
        r.status = with_hive(root, k.hive, [&](hive_data &data) {
            const value_entry *v = nullptr;
            status st = lookup(data, k, name, std::is_same_v<T, std::uint32_t>, v);
            if (st) {
                // The value is copied while `data` still lives; `v` points into it, and `data`
                // ends with with_hive.
                r.value = v->*field;
            }
            return st;
        });
    }
    return r;
}

} // namespace

result<std::uint32_t> store::read_dword(std::string_view key, std::string_view name) const {
    return guarded<result<std::uint32_t>>(
        [&] { return load_value(root_, key, name, &value_entry::dword); });
}

result<std::string> store::read_string(std::string_view key, std::string_view name) const {
    return guarded<result<std::string>>(
        [&] { return load_value(root_, key, name, &value_entry::text); });
}

result<bool> store::key_exists(std::string_view key) const {
    // A bad path is an error, but a missing key is success with the value false.
    return guarded<result<bool>>([&] {
        result<bool> r;
        key_path k;
        r.status = parse_key_path(key, false, k);
        if (r.ok()) {
            r.status = with_hive(root_, k.hive, [&](hive_data &data) {
                r.value = data.exists(k.parts);
                return status{};
            });
        }
        return r;
    });
}

result<std::vector<std::string>> store::subkeys(std::string_view key) const {
    return guarded<result<std::vector<std::string>>>([&] {
        result<std::vector<std::string>> r;
        key_path k;
        r.status = parse_key_path(key, false, k);
        if (r.ok()) {
            r.status = with_hive(root_, k.hive, [&](hive_data &data) {
                if (!data.exists(k.parts)) {
                    return not_found_key(k);
                }
                for (const auto &sub : data.keys) {
                    // Subkey names come from every deeper section, so a lone section A\B\C still
                    // lists B under A. Names that differ only in case are listed once, in the
                    // spelling met first, and then sorted ignoring case.
                    if (sub.parts.size() > k.parts.size() && starts_with(sub.parts, k.parts)) {
                        const std::string &name = sub.parts[k.parts.size()];
                        if (std::none_of(r.value.begin(), r.value.end(),
                                         [&](const std::string &n) { return iequal(n, name); })) {
                            r.value.push_back(name);
                        }
                    }
                }
                std::sort(r.value.begin(), r.value.end(), iless);
                return status{};
            });
        }
        return r;
    });
}

namespace {

status store_value(const fs::path &root, std::string_view key, value_entry v) {
    key_path k;
    // Path, name and string text are checked before any folder or lock is touched, so invalid
    // input never reaches the file.
    status st = parse_key_path(key, false, k);
    if (st) {
        st = check_name(v.name);
    }
    // Only text values are checked; DWORD data carries no text.
    if (st && v.kind == value_kind::text && has_line_break(v.text)) {
        st = error(errc::invalid_argument, "a string value may not hold line breaks or NUL");
    }
    if (!st) {
        return st;
    }
    return change_hive(root, k.hive, [&](hive_data &data, bool &changed) {
        // Creates the key and any missing parents as sections.
        key_entry &target = data.make(k.parts);
        if (value_entry *old = find_value(target, v.name)) {
            v.name = old->name; // keeps the case it was created with
            *old = std::move(v);
        } else {
            target.values.push_back(std::move(v));
        }
        // Always set, so writing the value a key already holds still rewrites the file.
        changed = true;
        return status{};
    });
}

} // namespace

status store::write_dword(std::string_view key, std::string_view name, std::uint32_t value) const {
    return guarded<status>([&] {
        return store_value(root_, key,
                           value_entry{std::string(name), value_kind::dword, value, {}});
    });
}

status store::write_string(std::string_view key, std::string_view name,
                           std::string_view value) const {
    return guarded<status>([&] {
        return store_value(root_, key,
                           value_entry{std::string(name), value_kind::text, 0, std::string(value)});
    });
}

status store::create_key(std::string_view key) const {
    return guarded<status>([&] {
        key_path k;
        status st = parse_key_path(key, false, k);
        if (!st) {
            return st;
        }
        return change_hive(root_, k.hive, [&](hive_data &data, bool &changed) {
            // Nothing is written when the key already has a section or the path names the hive
            // itself. A key that exists only as a prefix of a deeper one gets a section of its
            // own.
            if (data.find(k.parts) == nullptr && !k.parts.empty()) {
                data.make(k.parts);
                changed = true;
            }
            return status{};
        });
    });
}

status store::delete_value(std::string_view key, std::string_view name) const {
    return guarded<status>([&] {
        key_path k;
        status st = parse_key_path(key, false, k);
        if (!st) {
            return st;
        }
        // A missing key or value is an error, while create_key succeeds when there is nothing to
        // do.
        return change_hive(root_, k.hive, [&](hive_data &data, bool &changed) {
            key_entry *target = data.find(k.parts);
            if (target == nullptr) {
                return data.exists(k.parts) ? not_found_value(k, name) : not_found_key(k);
            }
            auto it = std::find_if(target->values.begin(), target->values.end(),
                                   [&](const value_entry &v) { return iequal(v.name, name); });
            if (it == target->values.end()) {
                return not_found_value(k, name);
            }
            // Removing the last value keeps the key's section, so the key still exists afterwards.
            target->values.erase(it);
            changed = true;
            return status{};
        });
    });
}

} // namespace mk::reg
