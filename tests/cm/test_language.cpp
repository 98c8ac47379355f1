// The language table: every line rule, exact keys, and where the file is looked for.
#include "language.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace cm;

namespace {

// Each row loads one line into a fresh table. The key is the text before the first "=" with every
// blank and tab removed. The value starts two characters after that "=", has escaped \r\n turned
// into CR LF, and keeps whatever trails it, closing quote and blanks included. A line without "="
// adds no entry.
TEST(Language, LineRules) {
    struct row {
        const char *line;
        const char *key;
        const char *text; // nullptr: no entry
    };
    const row rows[] = {
        {"IDS_WORD_LAUNCHER_TRAY_OPEN = \"Open", "IDS_WORD_LAUNCHER_TRAY_OPEN", "Open"},
        {"IDS_A=\"\"Whole text", "IDS_A", "Whole text"}, // "=" then two separators, no blanks
        {" IDS B\t = \"Blanks go", "IDSB", "Blanks go"},
        {"IDS_C = \"Line one\\r\\nLine two", "IDS_C", "Line one\r\nLine two"},
        {"IDS_D = \"a=b", "IDS_D", "a=b"},
        {"IDS_E = \"kept as written\"  ", "IDS_E", "kept as written\"  "},
        {"IDS_F =", "IDS_F", ""},
        {"IDS_G = ", "IDS_G", ""},
        {"no equals sign here", "no equals sign here", nullptr},
        {"IDS_H = \"한국어 텍스트", "IDS_H", "한국어 텍스트"},
    };
    for (const row &r : rows) {
        LanguageTable t;
        t.LoadFromText(r.line);
        // Seeded with "unchanged" to show that LookupText leaves its output alone when the key is
        // missing.
        std::string text = "unchanged";
        EXPECT_EQ(t.LookupText(r.key, text), r.text != nullptr) << r.line;
        EXPECT_EQ(text, r.text != nullptr ? r.text : "unchanged") << r.line;
    }
}

// One text of several lines: a leading UTF-8 byte-order mark is dropped, LF and CR LF both end a
// line, a line without "=" is skipped, a repeated key keeps its last value, and the last line
// needs no line end.
TEST(Language, FileLevelRules) {
    LanguageTable t;
    t.LoadFromText("\xEF\xBB\xBFIDS_FIRST = \"one\r\n"
                   "IDS_SECOND = \"two\r\n"
                   "a line without the sign\n"
                   "IDS_FIRST = \"replaced\n"
                   "IDS_LAST = \"no line end");
    std::string s;
    EXPECT_TRUE(t.LookupText("IDS_FIRST", s));
    EXPECT_EQ(s, "replaced") << "a later line replaces; the byte-order mark is no part of a key";
    EXPECT_TRUE(t.LookupText("IDS_SECOND", s));
    EXPECT_EQ(s, "two") << "CR LF ends a line";
    EXPECT_TRUE(t.LookupText("IDS_LAST", s));
    EXPECT_EQ(s, "no line end");
    EXPECT_FALSE(t.LookupText("ids_first", s)) << "keys are exact";
    // size counts distinct keys: FIRST, SECOND and LAST.
    EXPECT_EQ(t.size(), 3u);
}

// Load looks for res/lang_<code>.lng first relative to the current folder and then under the given
// program folder, and returns the path it read. Language 1 takes eng and 0 takes kor, so kor falls
// back to the program folder here.
TEST(Language, LooksInTheCurrentFolderThenBesideTheProgram) {
    const std::string root = mk::test::make_temp_dir("cmlang");
    const std::string cwd = root + "/cwd", prog = root + "/prog";
    std::filesystem::create_directories(cwd + "/res");
    std::filesystem::create_directories(prog + "/res");
    std::ofstream(prog + "/res/lang_kor.lng") << "IDS_X = \"program kor\n";
    std::ofstream(prog + "/res/lang_eng.lng") << "IDS_X = \"program eng\n";
    std::ofstream(cwd + "/res/lang_eng.lng") << "IDS_X = \"current eng\n";
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the test ends.
    ASSERT_EQ(chdir(cwd.c_str()), 0);

    LanguageTable t;
    std::string s;
    EXPECT_EQ(t.Load(1, prog), "res/lang_eng.lng");
    ASSERT_TRUE(t.LookupText("IDS_X", s));
    EXPECT_EQ(s, "current eng");
    EXPECT_EQ(t.Load(0, prog), prog + "/res/lang_kor.lng") << "language 0 is Korean";
    ASSERT_TRUE(t.LookupText("IDS_X", s));
    EXPECT_EQ(s, "program kor");
    // A load that finds no file returns an empty path and still empties the table loaded before.
    EXPECT_EQ(t.Load(0, root + "/none"), "");
    EXPECT_EQ(t.size(), 0u) << "no file: an empty table";

    ASSERT_EQ(chdir(old), 0);
    std::filesystem::remove_all(root);
}

} // namespace
