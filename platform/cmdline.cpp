/*
 * Turns a Windows argument string into separate arguments and back. split_command_line walks the
 * text once, tracking whether it is inside a quoted part and counting each run of backslashes.
 * quote_argument and join_command_line build text that the splitter turns back into the same
 * arguments. No state is kept between calls.
 */
#include "cmdline.h"

namespace mk::platform {

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    for (;;) {
        while (i < n && is_blank(line[i])) {
            ++i;
        }
        if (i == n) {
            break;
        }
        std::string arg;
        bool in_quotes = false;
        while (i < n) {
            size_t slashes = 0;
            while (i < n && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            // Example: a, three backslashes and a quote give one backslash and a literal quote,
            // since the odd count escapes it.
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg.push_back('"'); // escaped quote
                } else if (in_quotes && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"'); // "" inside a quoted part
                    ++i;
                } else {
                    in_quotes = !in_quotes;
                }
                ++i;
                continue;
            }
            arg.append(slashes, '\\');
            // Reached at the end of the text or at a blank outside quotes; a quote left open
            // simply runs to the end.
            if (i == n || (!in_quotes && is_blank(line[i]))) {
                break;
            }
            arg.push_back(line[i]);
            ++i;
        }
        // Text made only of quotes, such as "", still yields an empty argument, which is why
        // quote_argument always quotes an empty one.
        args.push_back(std::move(arg));
    }
    return args;
}

std::string quote_argument(std::string_view arg, bool always) {
    if (!always && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            out.append(2 * slashes + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out.push_back(c);
    }
    out.append(2 * slashes, '\\');
    out.push_back('"');
    return out;
}

std::string join_command_line(const std::vector<std::string> &arguments) {
    std::string out;
    for (const auto &a : arguments) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += quote_argument(a);
    }
    return out;
}

} // namespace mk::platform
