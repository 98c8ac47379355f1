// The modem's APN table through modemkit-cli and the real simulator: read whole, one entry
// written and read back (also as JSON), kept across a modem reset and a new host session,
// forgotten when the modem is unplugged; bad input refused before any modem is asked, and a
// modem that refuses the write reported as a failure.
#include "e2e_env.h"

#include <gmock/gmock.h>

using namespace mk::e2e;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char *kModem = "021122_334455";

class e2e_apn_table : public e2e_test {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        if (!IsSkipped())
            start_simulator({std::string("plug ") + kModem + " link=lte0"});
    }
    run_result cli(const std::string &args) { return run("modemkit-cli -t 5 " + args); }
};

TEST_F(e2e_apn_table, one_entry_written_is_read_back_and_kept_until_the_modem_is_unplugged) {
    run_result r = cli("apn-table");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("entry=0 enabled=yes apn=internet pdn_type=0"));
    EXPECT_THAT(r.output, HasSubstr("entry=7 enabled=no apn=\"\" pdn_type=0"));
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 8) << r.output;

    r = cli("apn-table set 2 ims.example-1.net");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("entry=2 enabled=yes apn=ims.example-1.net"));

    // Read back by another process, as JSON, and after a modem reset.
    r = cli("--json apn-table");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr(R"({"entry":2,"enabled":true,"apn":"ims.example-1.net",)"));
    EXPECT_THAT(r.output, HasSubstr(R"({"entry":0,"enabled":true,"apn":"internet",)"));
    ASSERT_EQ(cli("reset").status, 0);
    EXPECT_THAT(cli("apn-table").output, HasSubstr("entry=2 enabled=yes apn=ims.example-1.net"));

    // An empty APN disables the entry.
    r = cli("apn-table set 2 ''");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(cli("apn-table").output, HasSubstr("entry=2 enabled=no apn=\"\""));

    // A new modem (unplugged and plugged again) starts from the factory table.
    ASSERT_EQ(cli("apn-table set 5 other").status, 0);
    ASSERT_THAT(sim_command(std::string("unplug ") + kModem), HasSubstr("ok"));
    ASSERT_THAT(sim_command(std::string("plug ") + kModem + " link=lte0"), HasSubstr("ok"));
    r = cli("apn-table");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("entry=5 enabled=no apn=\"\""));
}

TEST_F(e2e_apn_table, bad_input_is_a_usage_error_and_a_refused_write_a_failure) {
    const struct {
        std::string args, message;
    } rows[] = {
        {"apn-table set 1 " + std::string(65, 'a'),
         "an APN has at most 64 characters (this one has 65)"},
        {"apn-table set 8 internet", "an APN table entry is 0 to 7, not '8'"},
        {"apn-table set -1 internet", "an APN table entry is 0 to 7"},
        {"apn-table set 1 'two words'", "an APN is labels of letters, digits and '-'"},
        {"apn-table set 1 a..b", "an APN is labels"},
        {"apn-table set 1", "apn-table takes nothing, or: set N APN"},
        {"apn-table get", "apn-table takes nothing, or: set N APN"},
    };
    for (const auto &row : rows) {
        const run_result r = cli(row.args);
        EXPECT_EQ(r.status, 2) << row.args << "\n" << r.output;
        EXPECT_THAT(r.output, HasSubstr(row.message)) << row.args;
    }
    // 64 characters are accepted.
    EXPECT_EQ(cli("apn-table set 1 " + std::string(64, 'a')).status, 0);

    ASSERT_EQ(sim_command(std::string("set ") + kModem + " cfg.refuse=1"), "ok");
    const run_result r = cli("apn-table set 1 internet");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("the modem refused the APN table entry (result 1)"));
    EXPECT_THAT(cli("apn-table").output, Not(HasSubstr("entry=1 enabled=yes apn=internet")));
}

} // namespace
