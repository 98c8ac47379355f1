// The registry store: file format, names, errors, and writes that survive a killed writer.
#include "regstore.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using mk::reg::errc;
using mk::reg::store;

namespace {

// The two keys lie in different hives, SOFTWARE and SYSTEM, so tests that use both check that each
// hive is kept in its own file: SOFTWARE.reg or SYSTEM.reg under the root.
constexpr const char *kGeneral = "HKEY_LOCAL_MACHINE\\SOFTWARE\\BRIMWORKS\\ZephraCM\\General";
constexpr const char *kTcpip =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\Tcpip\\Parameters\\Interfaces\\lte0";

// Reads the whole file as raw bytes, so CR, LF and BOM bytes compare exactly. A file that cannot
// be opened yields an empty string rather than an error.
std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates and writes the bytes unchanged, so tests can plant hand-written or broken hive files
// with CRLF endings and a BOM kept as given.
void write_file(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// The hives' temporary files in the folder.
std::vector<std::string> temp_files(const fs::path &root) {
    // Matches on a substring, so any name containing ".reg.tmp" counts, with or without something
    // after it. The killed-writer test reads an empty result as "no write was left half done".
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (name.find(".reg.tmp") != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

// Keeps only the permission, setuid, setgid and sticky bits. lstat reports on a link itself rather
// than its target. A missing path gives 0, which no expected mode equals.
unsigned mode_of(const fs::path &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each test gets a fresh temporary folder as the store root. Teardown removes it through the
// error_code overload, so a failed removal does not throw.
class RegStore : public ::testing::Test {
  protected:
    void SetUp() override { root = mk::test::make_temp_dir("reg"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

} // namespace

// Writes into both hives, then reads back through a second store, then compares the files byte for
// byte.
TEST_F(RegStore, RoundTripInTheRegistryEditorFormat) {
    store reg(root);
    ASSERT_TRUE(reg.write_dword(kGeneral, "Port", 10).ok());
    ASSERT_TRUE(reg.write_string(kGeneral, "Language", "en-US").ok());
    ASSERT_TRUE(reg.write_string(kTcpip, "NameServer", "10.0.0.1,10.0.0.2").ok());
    ASSERT_TRUE(reg.write_dword(kTcpip, "EnableDHCP", 0).ok());
    ASSERT_TRUE(reg.write_string(kTcpip, "Empty", "").ok());

    store again(root); // nothing is kept in memory between calls
    auto port = again.read_dword(kGeneral, "Port");
    ASSERT_TRUE(port.ok()) << port.status.message;
    EXPECT_EQ(port.value, 10u);
    EXPECT_EQ(again.read_string(kGeneral, "Language").value, "en-US");
    EXPECT_EQ(again.read_string(kTcpip, "NameServer").value, "10.0.0.1,10.0.0.2");
    EXPECT_EQ(again.read_dword(kTcpip, "EnableDHCP").value, 0u);
    auto empty = again.read_string(kTcpip, "Empty");
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.value, "");

    // Shows the layout: header, blank line, then an empty section for every ancestor below the
    // hive, then the key's values in write order. Each section ends with a blank line. DWORDs are
    // written as eight lowercase hex digits, e.g. 10 becomes 0000000a.
    EXPECT_EQ(read_file(root / "SOFTWARE.reg"),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\BRIMWORKS]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\BRIMWORKS\\ZephraCM]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\BRIMWORKS\\ZephraCM\\General]\n"
              "\"Port\"=dword:0000000a\n"
              "\"Language\"=\"en-US\"\n\n");
    // Only a substring is checked here, because the SYSTEM key's many ancestor sections come
    // before it.
    std::string system = read_file(root / "SYSTEM.reg");
    EXPECT_NE(system.find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\Tcpip\\"
                          "Parameters\\Interfaces\\lte0]\n"
                          "\"NameServer\"=\"10.0.0.1,10.0.0.2\"\n"
                          "\"EnableDHCP\"=dword:00000000\n"
                          "\"Empty\"=\"\"\n"),
              std::string::npos)
        << system;
    // Keys of one hive never appear in the other hive's file.
    EXPECT_EQ(system.find("BRIMWORKS"), std::string::npos);

    // Overwriting a value replaces it (also with another type); full range of a DWORD.
    ASSERT_TRUE(reg.write_dword(kGeneral, "Port", 0xffffffffu).ok());
    EXPECT_EQ(reg.read_dword(kGeneral, "Port").value, 0xffffffffu);
    // Writing a string under an existing DWORD name replaces it and changes its type. A DWORD read
    // then reports wrong_type rather than converting the text.
    ASSERT_TRUE(reg.write_string(kGeneral, "Port", "now text").ok());
    EXPECT_EQ(reg.read_string(kGeneral, "Port").value, "now text");
    EXPECT_EQ(reg.read_dword(kGeneral, "Port").status.code, errc::wrong_type);
}

// A key path may omit the hive root or use the short root name. All three forms reach the same
// key.
TEST_F(RegStore, KeyPathForms) {
    store reg(root);
    ASSERT_TRUE(reg.write_dword("SOFTWARE\\Vendor\\App", "A", 1).ok());
    EXPECT_EQ(reg.read_dword("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App", "A").value, 1u);
    EXPECT_EQ(reg.read_dword("HKLM\\SOFTWARE\\Vendor\\App", "A").value, 1u);
    // The hive key itself can hold values.
    ASSERT_TRUE(reg.write_dword("HKEY_LOCAL_MACHINE\\SOFTWARE", "AtRoot", 2).ok());
    EXPECT_EQ(reg.read_dword("SOFTWARE", "AtRoot").value, 2u);

    // Refused paths: empty, a lone separator, a trailing or leading separator, an empty component,
    // another root, an unknown hive, the bare root with no hive, and a control character inside a
    // name.
    for (const char *bad : {"", "\\", "SOFTWARE\\", "\\SOFTWARE\\X", "SOFTWARE\\\\X",
                            "HKEY_CURRENT_USER\\Software\\X", "HARDWARE\\X", "HKEY_LOCAL_MACHINE",
                            "SOFTWARE\\a\nb"}) {
        auto st = reg.write_dword(bad, "A", 1);
        EXPECT_EQ(st.code, errc::invalid_argument) << "path: " << bad;
        EXPECT_FALSE(st.message.empty());
        EXPECT_EQ(reg.read_dword(bad, "A").status.code, errc::invalid_argument) << bad;
    }
    // No refused path created the SYSTEM hive file.
    EXPECT_FALSE(fs::exists(root / "SYSTEM.reg"));
}

// Backslashes and double quotes in value names and data are escaped with a backslash. Data ending
// in a backslash therefore ends in a doubled backslash before its closing quote.
TEST_F(RegStore, EscapesBackslashesAndQuotes) {
    store reg(root);
    const std::string text = R"(C:\Program Files\"Velmora"\ end\)";
    ASSERT_TRUE(reg.write_string(kGeneral, R"(Odd "name" \x)", text).ok());
    // The empty value name is the key's default value, written as @= instead of a quoted name.
    ASSERT_TRUE(reg.write_string(kGeneral, "", "default value").ok());
    EXPECT_EQ(reg.read_string(kGeneral, R"(Odd "name" \x)").value, text);
    EXPECT_EQ(reg.read_string(kGeneral, "").value, "default value");
    std::string file = read_file(root / "SOFTWARE.reg");
    EXPECT_NE(file.find(R"("Odd \"name\" \\x"="C:\\Program Files\\\"Velmora\"\\ end\\")"
                        "\n"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("@=\"default value\"\n"), std::string::npos) << file;

    // Text that the line format cannot hold is refused, and nothing is written.
    std::string before = read_file(root / "SOFTWARE.reg");
    // A newline, NUL or CR cannot sit inside one quoted line. Each is refused whether it appears
    // in the data or in the name.
    EXPECT_EQ(reg.write_string(kGeneral, "Lines", "a\nb").code, errc::invalid_argument);
    EXPECT_EQ(reg.write_string(kGeneral, "Nul", std::string("a\0b", 3)).code,
              errc::invalid_argument);
    EXPECT_EQ(reg.write_string(kGeneral, "bad\rname", "x").code, errc::invalid_argument);
    EXPECT_EQ(read_file(root / "SOFTWARE.reg"), before);
}

// Key and value names are matched without regard to case. The file keeps the spelling used when
// the name was first written.
TEST_F(RegStore, NamesCompareWithoutCaseAndKeepTheirCase) {
    store reg(root);
    ASSERT_TRUE(reg.write_dword(kGeneral, "AutoConnect", 1).ok());
    const char *lower = "hkey_local_machine\\software\\brimworks\\zephracm\\GENERAL";
    auto v = reg.read_dword(lower, "AUTOCONNECT");
    ASSERT_TRUE(v.ok()) << v.status.message;
    EXPECT_EQ(v.value, 1u);

    // Writing through other spellings changes the existing key and value.
    ASSERT_TRUE(reg.write_dword(lower, "autoconnect", 0).ok());
    // A new subkey added through a lowercase parent spelling is filed under the parent's stored
    // spelling. That is why "brimworks" never appears in the file.
    ASSERT_TRUE(reg.write_dword("SOFTWARE\\brimworks\\NewKey", "x", 5).ok());
    EXPECT_EQ(reg.read_dword(kGeneral, "AutoConnect").value, 0u);
    std::string file = read_file(root / "SOFTWARE.reg");
    EXPECT_NE(file.find("\"AutoConnect\"=dword:00000000"), std::string::npos) << file;
    EXPECT_EQ(file.find("autoconnect"), std::string::npos) << file;
    EXPECT_EQ(file.find("brimworks"), std::string::npos) << file;
    EXPECT_EQ(file.find("GENERAL"), std::string::npos) << file;
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\BRIMWORKS\\NewKey]"), std::string::npos)
        << file;

    // Only immediate children are listed, in sorted order. NewKey comes first even though ZephraCM
    // was created earlier.
    auto subs = reg.subkeys("SOFTWARE\\BRIMWORKS");
    ASSERT_TRUE(subs.ok()) << subs.status.message;
    EXPECT_EQ(subs.value, (std::vector<std::string>{"NewKey", "ZephraCM"}));
    // The hive root answers to a lowercase spelling. A key with no children yields an empty list.
    EXPECT_EQ(reg.subkeys("software").value, (std::vector<std::string>{"BRIMWORKS"}));
    EXPECT_EQ(reg.subkeys(kGeneral).value, std::vector<std::string>{});
}

TEST_F(RegStore, KeysValuesAndErrors) {
    store reg(root);
    // Nothing stored yet: reads find nothing and create nothing.
    EXPECT_EQ(reg.read_dword(kGeneral, "Port").status.code, errc::not_found);
    // A missing key reports false, not an error. The hive root always exists, even before its file
    // does, and these reads create no file.
    EXPECT_FALSE(reg.key_exists(kGeneral).value);
    EXPECT_TRUE(reg.key_exists("SOFTWARE").value);
    EXPECT_FALSE(fs::exists(root / "SOFTWARE.reg"));

    // create_key makes every missing ancestor too, as the check on "services" shows.
    ASSERT_TRUE(reg.create_key(kTcpip).ok());
    EXPECT_TRUE(reg.key_exists(kTcpip).value);
    EXPECT_TRUE(reg.key_exists("SYSTEM\\CurrentControlSet\\services").value);
    EXPECT_EQ(
        reg.subkeys("SYSTEM\\CurrentControlSet\\services\\Tcpip\\Parameters\\Interfaces").value,
        std::vector<std::string>{"lte0"});
    // Unlike key_exists, subkeys treats a missing key as not_found.
    EXPECT_EQ(reg.subkeys("SYSTEM\\Nowhere").status.code, errc::not_found);

    // The two not_found messages differ: one names the missing value, the other mentions the
    // missing key.
    auto missing_value = reg.read_string(kTcpip, "NameServer");
    EXPECT_EQ(missing_value.status.code, errc::not_found);
    EXPECT_NE(missing_value.status.message.find("NameServer"), std::string::npos);
    auto missing_key = reg.read_string(kTcpip + std::string("\\sub"), "NameServer");
    EXPECT_EQ(missing_key.status.code, errc::not_found);
    EXPECT_NE(missing_key.status.message.find("key"), std::string::npos);

    ASSERT_TRUE(reg.write_dword(kTcpip, "IPAutoconfigurationEnabled", 0).ok());
    EXPECT_EQ(reg.read_string(kTcpip, "IPAutoconfigurationEnabled").status.code, errc::wrong_type);
    // delete_value matches the name without regard to case.
    ASSERT_TRUE(reg.delete_value(kTcpip, "ipautoconfigurationenabled").ok());
    EXPECT_EQ(reg.read_dword(kTcpip, "IPAutoconfigurationEnabled").status.code, errc::not_found);
    // A second delete, or a delete under a missing key, is not_found. Deleting a value never
    // removes its key.
    EXPECT_EQ(reg.delete_value(kTcpip, "IPAutoconfigurationEnabled").code, errc::not_found);
    EXPECT_EQ(reg.delete_value(kTcpip + std::string("\\sub"), "x").code, errc::not_found);
    EXPECT_TRUE(reg.key_exists(kTcpip).value); // deleting a value keeps its key
}

TEST_F(RegStore, ReadsHandWrittenFiles) {
    // The file has a UTF-8 BOM, CRLF endings, a ';' comment line, uppercase and short hex digits,
    // and padded lines. It also has a second section whose spelling differs only in case; the
    // reader merges it into the first.
    write_file(root / "SOFTWARE.reg", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                                      "\r\n"
                                      "; a comment\r\n"
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\r\n"
                                      "\"Hex\"=dword:0000000A\r\n"
                                      "\"Short\"=dword:ff\r\n"
                                      "@=\"def\"\r\n"
                                      "  \"Spaced\"=\"a b\"  \r\n"
                                      "[hkey_local_machine\\software\\vendor\\app]\r\n"
                                      "\"Hex\"=dword:0000000b\r\n");
    store reg(root);
    // "Hex" appears in both spellings of the section; the later one, 0000000b, is 11.
    EXPECT_EQ(reg.read_dword("SOFTWARE\\Vendor\\App", "Hex").value, 11u); // the last one wins
    // Fewer than eight digits are accepted: "ff" is 255.
    EXPECT_EQ(reg.read_dword("SOFTWARE\\Vendor\\App", "Short").value, 255u);
    EXPECT_EQ(reg.read_string("SOFTWARE\\Vendor\\App", "").value, "def");
    EXPECT_EQ(reg.read_string("SOFTWARE\\Vendor\\App", "Spaced").value, "a b");
    // Vendor has no section of its own, yet it exists because App lies below it.
    EXPECT_TRUE(reg.key_exists("SOFTWARE\\Vendor").value); // implied by its subkey
    // After the store rewrites the hive, the values parsed from the hand-written file are still
    // there.
    ASSERT_TRUE(reg.write_dword("SOFTWARE\\Vendor\\App", "New", 1).ok());
    EXPECT_EQ(reg.read_dword("SOFTWARE\\Vendor\\App", "Short").value, 255u);
}

// Each row is a broken hive and the 1-based line its error names. Rows cover an empty file, a
// wrong header, an unterminated quote, and a value before any section. Others have a section from
// the other hive, an empty or unterminated DWORD, a 0x prefix, or a hex continuation that ends the
// file. The rest have nine hex digits (too many for 32 bits), an unknown escape, text after the
// closing quote, an unclosed bracket, or an empty key component.
TEST_F(RegStore, CorruptFileIsReportedWithItsLineAndNeverOverwritten) {
    struct row {
        const char *text;
        int line;
    };
    const row rows[] = {
        {"", 1},
        {"REGEDIT4\n", 1},
        {"Windows Registry Editor Version "
         "5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"x\"=dword:1\n"
         "\"broken\n",
         5},
        {"Windows Registry Editor Version 5.00\n\"x\"=dword:1\n", 2},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SYSTEM\\A]\n", 2},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"x\"=dword:\n",
         3},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"x\"=dword", 3},
        {"Windows Registry Editor Version "
         "5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"x\"=dword:0x1\n",
         3},
        {"Windows Registry Editor Version "
         "5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"y\"=hex:01,\\\n  02,\\\n",
         4},
        {"Windows Registry Editor Version "
         "5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"x\"=dword:123456789\n",
         3},
        {"Windows Registry Editor Version "
         "5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"x\"=\"a\\qb\"\n",
         3},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"x\"=\"a\" "
         "trailing\n",
         3},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\n", 2},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\A]\n", 2},
    };
    // One store serves every row. It rereads the file on each call, so every newly planted file is
    // seen.
    store reg(root);
    for (const auto &r : rows) {
        write_file(root / "SOFTWARE.reg", r.text);
        std::string where = "line " + std::to_string(r.line) + ":";
        auto read = reg.read_dword("SOFTWARE\\A", "x");
        EXPECT_EQ(read.status.code, errc::corrupt) << r.text;
        EXPECT_NE(read.status.message.find(where), std::string::npos)
            << "expected \"" << where << "\" in: " << read.status.message;
        EXPECT_NE(read.status.message.find("SOFTWARE.reg"), std::string::npos)
            << read.status.message;

        // Every change refuses with corrupt instead of replacing the broken file, and the file's
        // bytes stay exactly as planted.
        auto write = reg.write_dword("SOFTWARE\\A", "y", 2);
        EXPECT_EQ(write.code, errc::corrupt) << r.text;
        EXPECT_NE(write.message.find(where), std::string::npos) << write.message;
        EXPECT_EQ(reg.create_key("SOFTWARE\\B").code, errc::corrupt);
        EXPECT_EQ(reg.delete_value("SOFTWARE\\A", "x").code, errc::corrupt);
        EXPECT_EQ(read_file(root / "SOFTWARE.reg"), r.text);
    }
    // The other hive is not affected.
    EXPECT_TRUE(reg.write_dword(kTcpip, "EnableDHCP", 0).ok());
}

TEST_F(RegStore, DefaultRootFollowsTheEnvironment) {
    // The old value is copied, because setenv may invalidate the pointer getenv returned.
    const char *saved = std::getenv("VELMORA_REGISTRY_DIR");
    std::string saved_value = saved != nullptr ? saved : "";
    setenv("VELMORA_REGISTRY_DIR", root.c_str(), 1);
    // A non-empty variable sets the root, and a default-built store uses it. An empty value counts
    // as unset: root then gets a fixed system path, and other users get a path under
    // XDG_STATE_HOME.
    EXPECT_EQ(mk::reg::default_root(), root);
    EXPECT_EQ(store().root(), root);
    setenv("VELMORA_REGISTRY_DIR", "", 1);
    if (geteuid() == 0) {
        EXPECT_EQ(mk::reg::default_root(), fs::path("/var/lib/velmora/registry"));
    } else {
        setenv("XDG_STATE_HOME", "/xdg/state", 1);
        EXPECT_EQ(mk::reg::default_root(), fs::path("/xdg/state/velmora/registry"));
    }
    if (saved != nullptr) {
        setenv("VELMORA_REGISTRY_DIR", saved_value.c_str(), 1);
    } else {
        unsetenv("VELMORA_REGISTRY_DIR");
    }
}

// Four processes each write 20 distinct names into one key at once. If two read-modify-write
// cycles of the hive overlapped, one process's names would be lost.
TEST_F(RegStore, ConcurrentWritersLoseNothing) {
    constexpr int kProcs = 4, kValues = 20;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            store reg(root);
            for (int i = 0; i < kValues; ++i) {
                std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                if (!reg.write_dword(kGeneral, name, static_cast<std::uint32_t>(i)).ok()) {
                    // _exit stops the child without running atexit handlers or flushing stdio
                    // buffers copied from the parent. Exit status 1 marks a failed write.
                    _exit(1);
                }
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        // Every child must have exited normally with status 0, meaning all 20 of its writes
        // succeeded.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    store reg(root);
    for (int p = 0; p < kProcs; ++p) {
        for (int i = 0; i < kValues; ++i) {
            std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
            auto v = reg.read_dword(kGeneral, name);
            ASSERT_TRUE(v.ok()) << name << ": " << v.status.message;
            EXPECT_EQ(v.value, static_cast<std::uint32_t>(i));
        }
    }
}

namespace {

// A large text that says which generation wrote it: "<gen>:" then one letter repeated.
std::string big_value(std::uint32_t gen) {
    // About 256 KiB, so one write lasts long enough to be killed partway. Generation 27, for
    // example, gives "27:" followed by 262144 copies of 'b', since 27 % 26 is 1.
    return std::to_string(gen) + ":" + std::string(256 * 1024, static_cast<char>('a' + gen % 26));
}

// Checks a Big value read back; returns its generation.
std::uint32_t check_big(const std::string &text) {
    // Uses EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
    // returning void.
    size_t colon = text.find(':');
    EXPECT_NE(colon, std::string::npos);
    if (colon == std::string::npos) {
        return 0;
    }
    auto gen = static_cast<std::uint32_t>(std::stoul(text.substr(0, colon)));
    // Comparing the whole text catches a value that was cut short or that mixes two generations.
    EXPECT_EQ(text, big_value(gen)) << "a mixed or cut value of generation " << gen;
    return gen;
}

} // namespace

// A child rewrites one key in a loop and is killed at random moments. Every read during or after
// the writes must see a whole old or whole new version, and other values must survive.
TEST_F(RegStore, WriterKilledAtAnyMomentLeavesOldOrNewVersion) {
    const std::string kWork = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Stress\\Work";
    store reg(root);
    // Values that the killed writer never changes, in both hives.
    for (int i = 0; i < 20; ++i) {
        // Twenty values spread over four keys, five per key. Each write replaces the hive file, so
        // these must survive every kill.
        ASSERT_TRUE(reg.write_string("SOFTWARE\\Stress\\Keep" + std::to_string(i % 4),
                                     "v" + std::to_string(i), "kept " + std::to_string(i))
                        .ok());
    }
    ASSERT_TRUE(reg.write_string(kTcpip, "NameServer", "10.0.0.1").ok());
    // The writer touches only SOFTWARE, so the SYSTEM file must end byte for byte as it is now.
    const std::string system_before = read_file(root / "SYSTEM.reg");
    // Kill moments are spread over about three times what writing one generation takes here.
    auto one_gen = std::chrono::microseconds::max();
    for (int warm = 0; warm < 3; ++warm) { // the quickest of three writes of generation 0
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(reg.write_string(kWork, "Big", big_value(0)).ok());
        ASSERT_TRUE(reg.write_dword(kWork, "Gen", 0).ok());
        one_gen = std::min(one_gen, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - t0));
    }
    // The bound is at least 5 ms. If one generation took 4000 µs, the bound would be max(5000,
    // 12000) = 12000 µs.
    const int max_delay_us = std::max(5000, static_cast<int>(3 * one_gen.count()));
    int mid_write = 0; // kills that hit a write between creating its file and renaming it

    // A fixed seed gives the same kill delays on every run.
    std::mt19937 rng(12345);
    std::uint32_t last_gen = 0; // the last generation whose Big and Gen were both written
    std::uint32_t last_big = 0;
    for (int round = 0; round < 60; ++round) {
        // Each child starts one past the last complete generation, so generations keep growing
        // across rounds. Big may be rewritten with the value it already holds.
        const std::uint32_t start = last_gen + 1;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            store child(root);
            // The loop never ends by itself: only the kill stops the child, or a failed write that
            // exits 1 and fails the signal check below.
            for (std::uint32_t gen = start;; ++gen) {
                if (!child.write_string(kWork, "Big", big_value(gen)).ok() ||
                    !child.write_dword(kWork, "Gen", gen).ok()) {
                    _exit(1);
                }
            }
        }
        // Read while the writer runs, then kill it at a random moment.
        auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, max_delay_us)(rng));
        // The do-while reads at least once even with zero delay. Every read taken while the writer
        // runs must be a whole Big.
        do {
            auto big = reg.read_string(kWork, "Big");
            ASSERT_TRUE(big.ok()) << big.status.message;
            check_big(big.value);
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // let the writer in
        } while (std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(st)) << "the writer failed on its own";
        // A temporary file left behind means the kill fell inside a write.
        if (!temp_files(root).empty()) {
            ++mid_write; // left for the next writer to clear away
        }

        auto big = reg.read_string(kWork, "Big");
        ASSERT_TRUE(big.ok()) << big.status.message;
        std::uint32_t big_gen = check_big(big.value);
        auto gen = reg.read_dword(kWork, "Gen");
        ASSERT_TRUE(gen.ok()) << gen.status.message;
        // "Gen" is written after "Big": equal, or one behind when the kill fell between.
        EXPECT_TRUE(gen.value == big_gen || gen.value + 1 == big_gen)
            << "Big " << big_gen << ", Gen " << gen.value;
        // Big never goes back to an older generation between rounds.
        EXPECT_GE(big_gen, last_big);
        for (int i = 0; i < 20; ++i) {
            auto kept = reg.read_string("SOFTWARE\\Stress\\Keep" + std::to_string(i % 4),
                                        "v" + std::to_string(i));
            ASSERT_TRUE(kept.ok()) << kept.status.message;
            EXPECT_EQ(kept.value, "kept " + std::to_string(i));
        }
        last_big = big_gen;
        last_gen = gen.value;
    }
    EXPECT_EQ(read_file(root / "SYSTEM.reg"), system_before);
    EXPECT_GT(last_gen, 0u) << "the writer never finished a write";
    EXPECT_GT(mid_write, 0) << "no kill fell in the middle of a write; the test proved little";
    // The lock died with the writer: writing still works, and clears the dead writers' files.
    EXPECT_TRUE(reg.write_dword(kWork, "Gen", 0).ok());
    // The first write after the kills also removed every temporary file left by dead writers.
    EXPECT_TRUE(temp_files(root).empty());
}

TEST_F(RegStore, ValuesOfOtherTypesAreKeptAsWritten) {
    // Values of types the store cannot read must survive in the file exactly as written, including
    // the continuation line.
    const std::string kept = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n"
                             "\"Blob\"=hex:01,02,03,\\\n"
                             "  04,05\n"
                             "\"Path\"=hex(2):25,00,54,00,00,00\n"
                             "\"Big\"=hex(b):01,00,00,00,00,00,00,00\n"
                             "\"Port\"=dword:0000000a\n";
    write_file(root / "SOFTWARE.reg", "Windows Registry Editor Version 5.00\n\n" + kept);
    store reg(root);
    EXPECT_EQ(reg.read_dword("SOFTWARE\\Vendor\\App", "Port").value, 10u);
    // Reading such a value as a string or a DWORD gives wrong_type.
    EXPECT_EQ(reg.read_string("SOFTWARE\\Vendor\\App", "Blob").status.code, errc::wrong_type);
    EXPECT_EQ(reg.read_dword("SOFTWARE\\Vendor\\App", "Path").status.code, errc::wrong_type);

    ASSERT_TRUE(reg.write_string("SOFTWARE\\Vendor\\Other", "Name", "x").ok());
    const std::string text = read_file(root / "SOFTWARE.reg");
    // Writing another key leaves this block verbatim, continuation line included.
    EXPECT_NE(text.find(kept), std::string::npos) << text;

    // A value of another type can be replaced and deleted like any other.
    ASSERT_TRUE(reg.write_dword("SOFTWARE\\Vendor\\App", "Big", 7).ok());
    EXPECT_EQ(reg.read_dword("SOFTWARE\\Vendor\\App", "Big").value, 7u);
    ASSERT_TRUE(reg.delete_value("SOFTWARE\\Vendor\\App", "Blob").ok());
    // Deleting a multi-line value removes its continuation lines as well, while its neighbours
    // stay.
    EXPECT_EQ(read_file(root / "SOFTWARE.reg").find("hex:01"), std::string::npos);
    EXPECT_NE(read_file(root / "SOFTWARE.reg").find("\"Path\"=hex(2):25,00,54,00,00,00\n"),
              std::string::npos);
}

TEST_F(RegStore, FolderAndFileModesDoNotDependOnTheUmask) {
    // With umask 0 and with 077, the folders the store creates come out 0755 and the hive file
    // 0644.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        const fs::path made = root / ("umask" + std::to_string(mask)) / "velmora" / "registry";
        // The old umask is restored right after the write, so later tests run with the usual mask.
        const mode_t old = ::umask(mask);
        const auto st = store(made).write_dword(kTcpip, "EnableDHCP", 0);
        ::umask(old);
        ASSERT_TRUE(st.ok()) << st.message;
        EXPECT_EQ(mode_of(made), 0755u) << "umask " << mask;
        EXPECT_EQ(mode_of(made.parent_path()), 0755u) << "umask " << mask;
        EXPECT_EQ(mode_of(made / "SYSTEM.reg"), 0644u) << "umask " << mask;
    }
}

TEST_F(RegStore, PlantedLinksAreNeverFollowed) {
    // Links planted where a writer once put its temporary file and where it takes its lock:
    // the write neither follows the one nor creates the other's target.
    const fs::path victim = root / "victim";
    write_file(victim, "precious\n");
    // A link sits where a writer puts its temporary file. The write must replace the link rather
    // than write through it, so the target keeps its text.
    fs::create_symlink(victim, root / "SOFTWARE.reg.tmp");
    store reg(root);
    ASSERT_TRUE(reg.write_dword(kGeneral, "Port", 10).ok());
    EXPECT_EQ(read_file(victim), "precious\n");
    EXPECT_EQ(reg.read_dword(kGeneral, "Port").value, 10u);

    // A dangling link sits at the lock path. The write fails with io_error naming the lock, and
    // the link's target is never created.
    fs::create_symlink(root / "created-by-root", root / "SYSTEM.lock");
    const auto st = reg.write_dword(kTcpip, "EnableDHCP", 0);
    EXPECT_EQ(st.code, errc::io_error);
    EXPECT_NE(st.message.find("SYSTEM.lock"), std::string::npos) << st.message;
    EXPECT_FALSE(fs::exists(root / "created-by-root"));
}
