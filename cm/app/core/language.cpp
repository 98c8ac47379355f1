/*
 * Loads a key-to-text table from a language file and looks texts up by key. The text is split into
 * lines with any trailing CR removed, and each line is parsed into a key with blanks removed and a
 * text in which escaped line breaks are expanded. Load tries candidate files in a fixed order and
 * returns the path of the first one it reads, clearing the table when none is read.
 * language_table() gives the single process-wide table.
 */
#include "language.h"

#include <fstream>
#include <sstream>

#ifndef VELMORA_SHARE_DIR
#define VELMORA_SHARE_DIR "/usr/local/share/velmora"
#endif

namespace cm {

LanguageTable &language_table() {
    static LanguageTable t;
    return t;
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kEscapedBreak = "\\r\\n";

// Each four-character sequence backslash, r, backslash, n becomes a real CR LF; any other
// backslash is kept as it is.
std::string unescape_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t hit = text.find(kEscapedBreak, pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, hit - pos));
        out.append("\r\n");
        pos = hit + kEscapedBreak.size();
    }
    return out;
}

} // namespace

// A line without '=' is ignored, and spaces and tabs are removed from the whole key, so " OK Btn "
// becomes "OKBtn". The text starts three characters after '=', so "Key=  Hello" gives "Hello"; if
// the line ends first, the text is empty. A repeated key keeps its last text.
void LanguageTable::add_line(std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return;
    std::string key;
    for (const char c : line.substr(0, eq))
        if (c != ' ' && c != '\t')
            key += c;
    const size_t text_start = eq + 3;
    const std::string_view text =
        text_start < line.size() ? line.substr(text_start) : std::string_view();
    table_.insert_or_assign(std::move(key), unescape_breaks(text));
}

// The table is cleared first, so a reload replaces the entries instead of merging them; a last
// line without '\n' is still parsed.
void LanguageTable::LoadFromText(std::string_view text) {
    table_.clear();
    if (text.substr(0, kBom.size()) == kBom)
        text.remove_prefix(kBom.size());
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        add_line(line);
    }
}

// A file that cannot be opened also empties the table.
bool LanguageTable::LoadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        table_.clear();
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    LoadFromText(all.str());
    return true;
}

// Language 0 selects "kor" and any other value "eng". The relative path, resolved from the working
// directory, comes first, then the program folder when it is given, then the share folder.
std::vector<std::string> LanguageTable::Candidates(int language, const std::string &program_dir) {
    const std::string name = std::string("res/lang_") + (language == 0 ? "kor" : "eng") + ".lng";
    std::vector<std::string> out{name};
    if (!program_dir.empty())
        out.push_back(program_dir + "/" + name);
    out.push_back(std::string(VELMORA_SHARE_DIR) + "/" + name);
    return out;
}

std::string LanguageTable::Load(int language, const std::string &program_dir) {
    for (const std::string &path : Candidates(language, program_dir))
        if (LoadFile(path))
            return path;
    table_.clear();
    return {};
}

// On a miss, false is returned and text is left unchanged.
bool LanguageTable::LookupText(std::string_view key, std::string &text) const {
    const auto it = table_.find(key);
    if (it == table_.end())
        return false;
    text = it->second;
    return true;
}

} // namespace cm
