// Settings in the registry store: first-run defaults per group, the -1 rule for a partial
// group, the profile store and its write-back rule, and a store that cannot be read.
#include "profiles.h"
#include "registry.h"
#include "settings.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace cm;

namespace {

// A fresh temporary directory with a Registry over it, removed with its contents when the Store
// goes out of scope. file() returns the whole text of SOFTWARE.reg there.
struct Store {
    std::string dir = mk::test::make_temp_dir("cmreg");
    Registry reg{dir};
    ~Store() { std::filesystem::remove_all(dir); }
    std::string file() const {
        std::ifstream in(dir + "/SOFTWARE.reg");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// On an empty store, LoadSettings writes every group's defaults, such as log level 86 and AutoRun
// 1. It also fills the profile table with the built-in Velmora profile, but never stores the
// built-in APN itself.
TEST(Settings, FirstRunWritesEveryDefault) {
    Store st;
    Settings s;
    ProfileStore p;
    LoadSettings(st.reg, s, p);
    st.reg.SetClosing(0); // start-up writes it after the single-instance check

    struct value {
        const char *key, *name;
        int32_t expected;
    };
    const std::string root = kRegRoot;
    const value dwords[] = {
        {kRegRoot, "Closing", 0},
        {kRegProfile, "SelectMode", 0},
        {kRegGeneral, "Language", 0},
        {kRegGeneral, "UpdatePopup", 0},
        {"SOFTWARE\\BRIMWORKS\\ZephraCM\\Connection\\AutoRun", "AutoRun", 1},
        {"SOFTWARE\\BRIMWORKS\\ZephraCM\\Connection\\AutoConnectHide", "AutoConnectHide", 1},
        {"SOFTWARE\\BRIMWORKS\\ZephraCM\\Connection\\AutoConnect", "AutoConnect", 1},
        {kRegLogCm, "OnOff", 1},
        {kRegLogCm, "Mode", 1},
        {kRegLogCm, "Level", 86},
        {kRegLogSdk, "OnOff", 1},
        {kRegLogSdk, "Mode", 1},
        {kRegLogSdk, "Level", 86},
    };
    for (const value &v : dwords)
        EXPECT_EQ(st.reg.ReadRegDword(v.key, v.name), v.expected) << v.key << " " << v.name;
    EXPECT_EQ(st.reg.ReadRegString(kRegProfile, "CurProfileName"), "Velmora");

    EXPECT_EQ(s.language, 0);
    EXPECT_EQ(s.auto_connect, 1);
    EXPECT_EQ(s.auto_run, 1);
    EXPECT_EQ(s.auto_connect_hide, 1);
    EXPECT_EQ(s.cm_log_on, 1);
    EXPECT_EQ(s.cm_log_mode, 1);
    EXPECT_EQ(s.sdk_log_level, 86);
    EXPECT_EQ(p.Table(),
              (std::map<std::string, std::string>{{"Velmora", ProfileStore::kDefaultApn}}));
    EXPECT_EQ(p.CurrentName(), "Velmora");
    EXPECT_TRUE(st.reg.LastError().empty());
    EXPECT_EQ(st.file().find(ProfileStore::kDefaultApn), std::string::npos)
        << "the built-in APN is never stored";
}

// The CM log group has only OnOff, so its other values stay -1 in Settings and are not written.
// The connection group had no subkeys, so it receives defaults.
TEST(Settings, APartialGroupKeepsMinusOneForItsMissingValues) {
    Store st;
    st.reg.WriteRegDword(kRegLogCm, "OnOff", 1);
    st.reg.WriteRegDword(kRegGeneral, "Language", 1); // not a first run: the root has subkeys
    Settings s;
    ProfileStore p;
    LoadSettings(st.reg, s, p);
    EXPECT_EQ(s.cm_log_on, 1);
    EXPECT_EQ(s.cm_log_mode, -1);
    EXPECT_EQ(s.cm_log_level, -1);
    EXPECT_EQ(s.sdk_log_on, 0) << "a missing key reads 0";
    EXPECT_EQ(s.language, 1);
    EXPECT_EQ(s.update_popup, -1);
    EXPECT_EQ(s.select_mode, 0) << "no Profile key was written: not a first run";
    EXPECT_EQ(s.auto_connect, 1) << "the connection group had no subkeys: defaults written";
    EXPECT_EQ(st.reg.ReadRegDword(kRegLogCm, "Mode"), -1) << "the defaults were not written";
}

// A missing key reads 0 and a missing value under an existing key reads -1. A string value read as
// a dword also gives -1. A missing string reads as empty. Quotes and backslashes survive a write
// and read.
TEST(Settings, RegistryHelpersReportMissingKeysAndValues) {
    Store st;
    EXPECT_EQ(st.reg.ReadRegDword("SOFTWARE\\Nowhere", "X"), 0);
    st.reg.WriteRegString("SOFTWARE\\Here", "Text", "a \"quoted\" \\ text");
    EXPECT_EQ(st.reg.ReadRegDword("SOFTWARE\\Here", "X"), -1);
    EXPECT_EQ(st.reg.ReadRegString("SOFTWARE\\Here", "Text"), "a \"quoted\" \\ text");
    EXPECT_EQ(st.reg.ReadRegString("SOFTWARE\\Here", "Missing"), "");
    EXPECT_EQ(st.reg.ReadRegDword("SOFTWARE\\Here", "Text"), -1) << "a value of another type";
    EXPECT_TRUE(st.reg.EnumRegSubkeys("SOFTWARE\\Nowhere").empty());
}

// Subkeys under kRegProfile add profiles next to the built-in one. A "Velmora" subkey replaces the
// built-in APN, and CurProfileName selects the current profile.
TEST(Profiles, RegistryProfilesJoinTheBuiltInOneAndMayReplaceItsApn) {
    Store st;
    st.reg.WriteRegString(std::string(kRegProfile) + "\\Work", "APN", "work.example.net");
    st.reg.WriteRegString(std::string(kRegProfile) + "\\Velmora", "APN", "override.example.net");
    st.reg.WriteRegString(kRegProfile, "CurProfileName", "Work");
    Settings s;
    ProfileStore p;
    LoadSettings(st.reg, s, p);
    EXPECT_EQ(p.Table(), (std::map<std::string, std::string>{{"Velmora", "override.example.net"},
                                                             {"Work", "work.example.net"}}));
    EXPECT_EQ(p.CurrentName(), "Work");
}

// ResolveApn, then ConfirmApn. A profile with its own APN is kept, and an unknown name gives an
// empty APN; neither writes anything. Resolving to the built-in APN, even through Work, writes
// back CurProfileName "Velmora" and SelectMode 0, and changes the current name.
TEST(Profiles, TheEngineApnAndTheWriteBackRule) {
    struct row {
        const char *current_name;
        const char *work_apn;
        std::string apn;
        bool written_back;
    };
    const row rows[] = {
        {"Work", "work.example.net", "work.example.net", false},
        {"Nobody", "work.example.net", "", false}, // not in the table: empty APN
        {"Velmora", "work.example.net", ProfileStore::kDefaultApn, true},
        {"Work", ProfileStore::kDefaultApn, ProfileStore::kDefaultApn, true},
    };
    for (const row &r : rows) {
        // Each row gets its own Store, so writes from one row cannot reach the next.
        Store st;
        st.reg.WriteRegString(std::string(kRegProfile) + "\\Work", "APN", r.work_apn);
        st.reg.WriteRegString(kRegProfile, "CurProfileName", r.current_name);
        st.reg.WriteRegDword(kRegProfile, "SelectMode", 3);
        Settings s;
        ProfileStore p;
        LoadSettings(st.reg, s, p);
        const std::string apn = p.ResolveApn(st.reg);
        EXPECT_EQ(apn, r.apn) << r.current_name;
        p.ConfirmApn(st.reg, apn);
        EXPECT_EQ(st.reg.ReadRegString(kRegProfile, "CurProfileName"),
                  r.written_back ? "Velmora" : r.current_name);
        EXPECT_EQ(st.reg.ReadRegDword(kRegProfile, "SelectMode"), r.written_back ? 0 : 3);
        EXPECT_EQ(p.CurrentName(), r.written_back ? "Velmora" : r.current_name);
    }
}

// Unreadable content leaves LastError set and the file unchanged. No defaults are applied, so
// auto_connect stays 0.
TEST(Settings, AStoreThatCannotBeReadIsReportedAndLeftAlone) {
    Store st;
    const std::string garbage = "this is not a registry export\n[[[\n";
    std::ofstream(st.dir + "/SOFTWARE.reg") << garbage;
    Settings s;
    ProfileStore p;
    LoadSettings(st.reg, s, p);
    EXPECT_FALSE(st.reg.LastError().empty());
    EXPECT_EQ(st.file(), garbage) << "never written over";
    EXPECT_EQ(s.auto_connect, 0);
}

} // namespace
