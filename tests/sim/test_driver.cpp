// The simulator as a driver process, seen through raw SEQPACKET connections.
#include "sim_fixture.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace simtest;
using modemsim::Bytes;

namespace {

bool exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Runs the list control code and returns the IOCTL_DONE body.
Bytes list_modems(SimFixture &f) {
    // A new connection for every call, because a connection takes only one control code; a second
    // one is a protocol error.
    RawConn c(f.dir() + "/kvxlte");
    EXPECT_TRUE(c.connected());
    EXPECT_TRUE(c.send_ioctl(modemsim::kIoctlListModems));
    const auto r = c.recv();
    EXPECT_EQ(r.status, RawConn::Status::Record);
    EXPECT_EQ(r.op(), modemsim::kOpIoctlDone);
    return r.body();
}

// 4 skips the result word before the list header. at() throws if the offset lies past the body,
// instead of reading out of range.
std::string name_at(const Bytes &list_body, std::size_t index) {
    const std::size_t off = 4 + modemsim::kListEntriesOffset + index * modemsim::kListEntrySize;
    return std::string(reinterpret_cast<const char *>(&list_body.at(off)));
}

} // namespace

TEST(SimDriver, FolderHoldsDriverFileAndSocketsAndIsRemovedOnStop) {
    SimFixture f;
    ASSERT_TRUE(f.started());
    struct stat st {};
    ASSERT_EQ(::stat(f.dir().c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, so the folder is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    FILE *drv = std::fopen((f.dir() + "/drivers/brimLNic.sys").c_str(), "r");
    ASSERT_NE(drv, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, drv), nullptr);
    std::fclose(drv);
    EXPECT_STREQ(line, "ProductVersion=1.0.12.3\n");
    ASSERT_TRUE(f.plug());
    EXPECT_TRUE(exists(f.dir() + "/kvxlte"));
    EXPECT_TRUE(exists(f.dir() + "/" + kModem));

    // stop() removes the sockets and the folder it made. start() on the same path must then work
    // again, and it lists zero modems.
    f->stop();
    EXPECT_FALSE(exists(f.dir() + "/kvxlte"));
    EXPECT_FALSE(exists(f.dir() + "/" + kModem));
    EXPECT_FALSE(exists(f.dir()));
    // And it can serve the same folder again.
    ASSERT_TRUE(f->start());
    EXPECT_EQ(u32_at(list_modems(f), 4), 0u);
}

TEST(SimDriver, ListsModemsAndPlaysScriptedCounts) {
    SimFixture f;
    ASSERT_TRUE(f.plug("021122_334455"));
    ASSERT_TRUE(f.plug("0A0B0C_0D0E0F_x"));

    Bytes body = list_modems(f);
    EXPECT_EQ(u32_at(body, 0), 1u); // result
    EXPECT_EQ(u32_at(body, 4), 2u); // count
    // A 4-byte result word, 8 bytes of header, then two 24-byte entries.
    EXPECT_EQ(body.size(), 4u + 8 + 2 * 24);
    EXPECT_EQ(name_at(body, 0), "021122_334455");
    EXPECT_EQ(name_at(body, 1), "0A0B0C_0D0E0F_x");

    // The scripted count is reported whatever is plugged; here 129 and 0 are shown while two
    // modems are plugged.
    for (std::uint32_t bogus : {129u, 0u}) {
        f->set_list_count(bogus);
        body = list_modems(f);
        EXPECT_EQ(u32_at(body, 0), 1u);
        EXPECT_EQ(u32_at(body, 4), bogus);
    }
    f->set_list_count(std::nullopt);
    // A failing list answers only a zero result word, with no count.
    f->set_list_fails(true);
    EXPECT_EQ(list_modems(f), (Bytes{0, 0, 0, 0}));
    f->set_list_fails(false);

    ASSERT_TRUE(f->unplug("021122_334455"));
    body = list_modems(f);
    EXPECT_EQ(u32_at(body, 4), 1u);
    EXPECT_EQ(name_at(body, 0), "0A0B0C_0D0E0F_x");

    // Any other control code fails without output.
    RawConn c(f.dir() + "/kvxlte");
    // A control code the device does not know gets result 0 and no output, but the connection gets
    // an answer.
    ASSERT_TRUE(c.send_ioctl(0x222050));
    const auto r = c.recv();
    EXPECT_EQ(r.op(), modemsim::kOpIoctlDone);
    EXPECT_EQ(r.body(), (Bytes{0, 0, 0, 0}));
}

TEST(SimDriver, OneIoConnectionPerModem) {
    SimFixture f;
    ASSERT_TRUE(f.plug());
    const std::string path = f.dir() + "/" + kModem;
    RawConn io(path);
    ASSERT_TRUE(io.send(modemsim::kOpOpenIo));
    ASSERT_TRUE(f->wait_io_open(kModem, true, 2s));

    RawConn second(path);
    // The second OPEN_IO is refused by closing that connection, and the first stays registered as
    // open.
    ASSERT_TRUE(second.send(modemsim::kOpOpenIo));
    EXPECT_TRUE(second.closed_by_peer());
    EXPECT_TRUE(f->io_open(kModem));

    // The first still works, and once it is closed a new one may open.
    ASSERT_TRUE(io.send_hci(0x3002, {0xA3}));
    // The default answer to 0x3002 echoes A3 followed by 01 01, with HCI length 3.
    EXPECT_EQ(io.recv().body(), (Bytes{0x03, 0xB0, 3, 0, 0xA3, 1, 1}));
    io.close();
    ASSERT_TRUE(f->wait_io_open(kModem, false, 2s));
    RawConn third(path);
    ASSERT_TRUE(third.send(modemsim::kOpOpenIo));
    EXPECT_TRUE(f->wait_io_open(kModem, true, 2s));

    // What the modem produces while no I/O connection is open is dropped.
    third.close();
    ASSERT_TRUE(f->wait_io_open(kModem, false, 2s));
    // With no I/O connection open the push is dropped and reports false.
    EXPECT_FALSE(f->push_packet(kModem, 0xB701, {'h', 'i'}));
}

TEST(SimDriver, StatisticsAnswerBaseCountersOnTheirOwnConnection) {
    SimFixture f;
    ASSERT_TRUE(f.plug());
    f->configure(kModem, [](modemsim::ModemConfig &c) { c.counters = {1, 2, 3, 4, 5, 6, 7}; });
    RawConn c(f.dir() + "/" + kModem);
    // Statistics are asked on a connection that never sent OPEN_IO; the answer is result 1 and
    // then seven little-endian counters, 28 bytes.
    ASSERT_TRUE(c.send_ioctl(modemsim::kIoctlStatistics));
    const auto r = c.recv();
    ASSERT_EQ(r.op(), modemsim::kOpIoctlDone);
    const Bytes body = r.body();
    ASSERT_EQ(body.size(), 4u + 28);
    EXPECT_EQ(u32_at(body, 0), 1u);
    for (std::uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(u32_at(body, 4 + 4 * i), i + 1);

    // Other codes, with or without input, fail without output.
    RawConn other(f.dir() + "/" + kModem);
    // A raw IOCTL record with code bytes 99 20 22 00 and two input bytes; it still gets a failing
    // answer and no protocol error.
    ASSERT_TRUE(other.send(modemsim::kOpIoctl, {0x99, 0x20, 0x22, 0, 1, 2}));
    const auto failed = other.recv();
    EXPECT_EQ(failed.op(), modemsim::kOpIoctlDone);
    EXPECT_EQ(failed.body(), (Bytes{0, 0, 0, 0}));
}

TEST(SimDriver, UnplugAnswersDetachWaitsThenClosesThenUnlinks) {
    SimFixture f;
    ASSERT_TRUE(f.plug());
    ASSERT_TRUE(f.plug("0A0B0C_0D0E0F"));
    const std::string path = f.dir() + "/" + kModem;
    RawConn io(path);
    ASSERT_TRUE(io.send(modemsim::kOpOpenIo));
    RawConn detach1(path), detach2(path), idle(path);
    ASSERT_TRUE(detach1.send_ioctl(modemsim::kIoctlDetachWait));
    ASSERT_TRUE(detach2.send_ioctl(modemsim::kIoctlDetachWait));
    RawConn other(f.dir() + "/0A0B0C_0D0E0F");
    ASSERT_TRUE(other.send_ioctl(modemsim::kIoctlDetachWait));
    ASSERT_TRUE(f->wait_io_open(kModem, true, 2s));

    // Waiting until the simulator has counted both waits makes sure the unplug finds them to
    // answer.
    ASSERT_TRUE(f->wait_detach_waits(kModem, 2, 2s));
    EXPECT_TRUE(f->wait_detach_waits("0A0B0C_0D0E0F", 1, 2s)); // its poll may come later
    // No answer while the modem is present.
    EXPECT_EQ(detach1.recv(200ms).status, RawConn::Status::Timeout);

    ASSERT_TRUE(f->unplug(kModem));
    // Both waits on the unplugged modem get the same 8-byte body, result 1 followed by zeros.
    for (RawConn *d : {&detach1, &detach2}) {
        const auto r = d->recv();
        ASSERT_EQ(r.status, RawConn::Status::Record);
        EXPECT_EQ(r.op(), modemsim::kOpIoctlDone);
        EXPECT_EQ(r.body(), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    }
    EXPECT_TRUE(io.closed_by_peer());
    EXPECT_TRUE(idle.closed_by_peer());
    EXPECT_FALSE(exists(path));
    // The socket file is gone, so a new connection cannot reach the unplugged modem.
    EXPECT_FALSE(RawConn(path).connected());
    EXPECT_EQ(f->detach_waits(kModem), 0u);

    // The other modem's wait is untouched; when the driver ends it closes unanswered.
    EXPECT_EQ(other.recv(100ms).status, RawConn::Status::Timeout);
    f->stop();
    // When the driver stops, a wait on a modem still plugged is closed without an answer.
    EXPECT_EQ(other.recv().status, RawConn::Status::Closed);
}

TEST(SimDriver, BrokenRecordsCloseOnlyTheirConnection) {
    SimFixture f;
    ASSERT_TRUE(f.plug());
    const std::string modem = f.dir() + "/" + kModem;
    const std::string control = f.dir() + "/kvxlte";
    // A header carrying kOpData whose body is one byte over kMaxRecordBody.
    Bytes oversize(4 + modemsim::kMaxRecordBody + 1, 0);
    oversize[0] = modemsim::kOpData;

    struct Case {
        const char *what;
        std::string path;
        bool open_io_first;
        Bytes record;
    };
    const Case cases[] = {
        {"unknown op on a modem", modem, false, {9, 0, 0, 0}},
        {"record shorter than an op", modem, false, {1, 0}},
        {"DATA before OPEN_IO", modem, false, {2, 0, 0, 0, 0x21, 0x31, 0, 0}},
        {"OPEN_IO with a body", modem, false, {1, 0, 0, 0, 7}},
        {"oversize record", modem, true, oversize},
        {"DATA shorter than its HCI length", modem, true, {2, 0, 0, 0, 0x02, 0x30, 5, 0, 0xA0}},
        {"DATA with two packets", modem, true, {2, 0, 0, 0, 0x21, 0x31, 0, 0, 0x21, 0x31, 0, 0}},
        {"IOCTL on the I/O connection", modem, true, {3, 0, 0, 0, 0x50, 0x20, 0x22, 0}},
        {"DATA on the control device", control, false, {2, 0, 0, 0, 0x21, 0x31, 0, 0}},
        {"control code with input", control, false, {3, 0, 0, 0, 0x58, 0x20, 0x22, 0, 1}},
    };
    // Each case must add exactly one to this counter, so a case that closes a connection without
    // counting it fails.
    std::uint64_t errors = f->protocol_errors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawConn conn(c.path);
        ASSERT_TRUE(conn.connected());
        if (c.open_io_first) {
            ASSERT_TRUE(conn.send(modemsim::kOpOpenIo));
            ASSERT_TRUE(f->wait_io_open(kModem, true, 2s));
        }
        ASSERT_TRUE(conn.send_raw(c.record));
        EXPECT_TRUE(conn.closed_by_peer());
        EXPECT_EQ(f->protocol_errors(), ++errors);
        // The I/O connection must be seen closed before the next case. A case that opens I/O would
        // otherwise be refused, since a modem takes one I/O connection at a time.
        ASSERT_TRUE(f->wait_io_open(kModem, false, 2s));
        // The simulator goes on serving.
        EXPECT_EQ(u32_at(list_modems(f), 4), 1u);
    }
    // A second record after an answered control code breaks the one-code rule.
    RawConn stats(modem);
    ASSERT_TRUE(stats.send_ioctl(modemsim::kIoctlStatistics));
    ASSERT_EQ(stats.recv().status, RawConn::Status::Record);
    ASSERT_TRUE(stats.send_ioctl(modemsim::kIoctlStatistics));
    EXPECT_TRUE(stats.closed_by_peer());
}

TEST(SimDriver, RestartsAndRunsBesideAnotherSimulator) {
    SimFixture a;
    // b runs in its own folder at the same time as a.
    SimFixture b(SimFixture::default_options(), false);
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    ASSERT_TRUE(a.plug("021122_334455"));
    ASSERT_TRUE(b.plug("0A0B0C_0D0E0F"));
    EXPECT_EQ(name_at(list_modems(a), 0), "021122_334455");
    EXPECT_EQ(name_at(list_modems(b), 0), "0A0B0C_0D0E0F");

    // A folder served by a live simulator is not taken over.
    modemsim::Options o = SimFixture::default_options();
    o.driver_dir = a.dir();
    // A second simulator given a's live folder must fail to start and leave a's modems listed.
    modemsim::Simulator intruder(o);
    EXPECT_FALSE(intruder.start());
    EXPECT_EQ(name_at(list_modems(a), 0), "021122_334455");

    for (int i = 0; i < 20; ++i) {
        a->stop();
        ASSERT_TRUE(a->start());
        // Each restart starts with no modems, so the modem is plugged again; any DATA answer to
        // 0x3121 shows the new I/O path works.
        ASSERT_TRUE(a.plug());
        RawConn io(a.dir() + "/" + kModem);
        ASSERT_TRUE(io.send(modemsim::kOpOpenIo));
        ASSERT_TRUE(io.send_hci(0x3121, {}));
        EXPECT_EQ(io.recv().op(), modemsim::kOpData);
    }
    // Twenty restarts of a leave b's modem in place.
    EXPECT_EQ(name_at(list_modems(b), 0), "0A0B0C_0D0E0F");
}

// What start() is given is checked: a log file that cannot be written and a driver folder
// whose parent is missing are errors with their reason, and nothing is left behind; only the
// folder it made is removed at stop.
TEST(SimDriver, StartRefusesWhatItCannotDoAndRemovesOnlyWhatItMade) {
    const std::string root = mk::test::make_temp_dir("simstart");
    struct row {
        std::string dir, log, error;
    };
    const row rows[] = {
        {root + "/kv", root + "/no/such/folder/sim.log",
         "cannot write the log file " + root + "/no/such/folder/sim.log: No such file"},
        {root + "/missing/parent/kv", "",
         "cannot make the driver folder " + root + "/missing/parent/kv: No such file"},
    };
    for (const row &r : rows) {
        modemsim::Options o;
        o.driver_dir = r.dir;
        o.log_file = r.log;
        o.make_taps = false;
        o.log_to_stderr = false;
        modemsim::Simulator sim(o);
        EXPECT_FALSE(sim.start()) << r.dir;
        // rfind at position 0 is a prefix check, because the system's error text may go on after
        // "No such file".
        EXPECT_EQ(sim.start_error().rfind(r.error, 0), 0u) << sim.start_error();
        EXPECT_FALSE(exists(r.dir)) << r.dir;
        // A failed start makes no parent folders, not even the first missing one.
        EXPECT_FALSE(exists(root + "/missing")) << "a parent was made";
    }

    // A folder that was there stays, with whatever else it holds.
    const std::string mine = root + "/mine";
    // The folder exists before start and holds a subfolder that is not the simulator's own.
    ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((mine + "/keep").c_str(), 0755), 0);
    modemsim::Options o;
    o.driver_dir = mine;
    o.make_taps = false;
    o.log_to_stderr = false;
    modemsim::Simulator sim(o);
    ASSERT_TRUE(sim.start()) << sim.start_error();
    sim.stop();
    // stop removes only what start made: the control socket and the drivers folder go, while keep,
    // and so the folder, stays.
    EXPECT_TRUE(exists(mine + "/keep"));
    EXPECT_FALSE(exists(mine + "/kvxlte"));
    EXPECT_FALSE(exists(mine + "/drivers"));
    ::rmdir((mine + "/keep").c_str());
    ::rmdir(mine.c_str());
    ::rmdir(root.c_str());
}
