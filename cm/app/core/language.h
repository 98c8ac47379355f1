// The display-language table: key -> text, read once at start-up from
// res/lang_kor.lng (language 0) or res/lang_eng.lng (any other value).
//
// A line that contains "=" stores one entry: the key is the text before the first "=" with
// every blank removed; the text starts at the third character after that "=" (the line is
// written `KEY = "text`) and runs to the end of the line, with each literal \r\n (backslash,
// r, backslash, n) turned into a line break. A later line with the same key replaces the
// earlier text; lines without "=" are skipped. Files are UTF-8; a leading byte-order mark
// and the line ending (LF or CR LF) are not part of any key or text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cm {

class LanguageTable {
  public:
    // Replaces the table with the entries of `text` (a whole file's contents).
    void LoadFromText(std::string_view text);
    // Replaces the table with the file's entries; false (table emptied) when it cannot be
    // read.
    bool LoadFile(const std::string &path);
    // Looks for the language's file relative to the current folder, then beside the program
    // (program_dir/res), then in the installed share folder; the table stays empty when
    // none opens. Returns the path used, empty when none.
    std::string Load(int language, const std::string &program_dir);

    // True with the text when the key is present (keys compare exactly); false, leaving
    // `text` as it was, when it is not.
    bool LookupText(std::string_view key, std::string &text) const;

    size_t size() const { return table_.size(); }

    // File names tried by Load, in order.
    static std::vector<std::string> Candidates(int language, const std::string &program_dir);

  private:
    void add_line(std::string_view line);

    std::map<std::string, std::string, std::less<>> table_;
};

// The process's language table.
LanguageTable &language_table();

} // namespace cm
