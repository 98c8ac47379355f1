// The control channel: command lines through the C++ entry, the control socket and the
// modemsim program.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace simtest;
using modemsim::Bytes;

namespace {

// rfind starting at position 0 can only match at index 0, so the result is 0 exactly when s begins
// with p; an empty p always matches.
bool starts_with(const std::string &s, const std::string &p) {
    return s.rfind(p, 0) == 0;
}

// A line-based client of D/modemsim.ctl.
class CtlClient {
  public:
    // addr is zeroed and strncpy copies at most sun_path minus one bytes, so the path stays
    // NUL-terminated, and a longer one is cut. If connect fails the socket is closed and fd_
    // becomes -1, which ask() reports as "<no connection>".
    explicit CtlClient(const std::string &path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~CtlClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The line goes out with its newline. MSG_NOSIGNAL makes a closed peer an error return instead
    // of SIGPIPE, and a short send counts as failure. The reply is read one byte at a time until a
    // newline, the end of the stream or a 2 s poll timeout. The newline is dropped, so a timeout
    // returns whatever arrived, possibly "".
    std::string ask(const std::string &line) {
        const std::string l = line + "\n";
        if (fd_ < 0 || ::send(fd_, l.data(), l.size(), MSG_NOSIGNAL) != ssize_t(l.size()))
            return "<no connection>";
        std::string reply;
        char c;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, 2000) > 0 && ::recv(fd_, &c, 1, 0) == 1 && c != '\n')
            reply.push_back(c);
        return reply;
    }

  private:
    // -1 means not connected; the destructor and ask() both check it before using the socket.
    int fd_ = -1;
};

// lstat does not follow links, so a socket, or a link whose target is gone, still counts as
// existing.
bool exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

// Each command() call returns one reply line. The plug options (fw, ip, apn) and the later set
// pairs both show up in config(), and counters come back through stats.
TEST(SimControl, CommandsChangeTheSimulatorAndReplyOneLine) {
    SimFixture f;
    auto &s = f.sim();
    EXPECT_EQ(s.command("list"), "ok");
    EXPECT_EQ(s.command("plug 021122_334455 fw=5.6.7.8 ip=10.20.30.40 apn=lte.net"),
              "ok plugged 021122_334455");
    // Plugging a name that is already plugged is refused, and so is the name on the next line.
    EXPECT_TRUE(starts_with(s.command("plug 021122_334455"), "error plug:"));
    EXPECT_TRUE(starts_with(s.command("plug 01234567890123456789"), "error plug:"));
    EXPECT_EQ(s.command("plug AABBCC_DDEEFF mac=02:00:00:00:00:09"), "ok plugged AABBCC_DDEEFF");
    EXPECT_EQ(s.command("list"), "ok 021122_334455 AABBCC_DDEEFF");

    EXPECT_EQ(s.command("set 021122_334455 reject=7 boot=3 counters=1,2,3,4,5,6,7 pdn.ip=10.1.1.1"),
              "ok");
    auto c = s.config("021122_334455");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->fw_revision, (std::array<std::uint8_t, 4>{5, 6, 7, 8}));
    EXPECT_EQ(c->attach.ipv4, (modemsim::Ipv4{10, 20, 30, 40}));
    EXPECT_EQ(c->attach.apn, "lte.net");
    EXPECT_EQ(c->attach.result1, 1);
    // reject=7 lands in result2 while result1 reads 1.
    EXPECT_EQ(c->attach.result2, 7);
    EXPECT_EQ(c->boot_image_type, 3);
    EXPECT_EQ(c->pdn.ipv4, (modemsim::Ipv4{10, 1, 1, 1}));
    EXPECT_EQ(*s.config("AABBCC_DDEEFF")->mac, (modemsim::Mac{2, 0, 0, 0, 0, 9}));
    EXPECT_EQ(s.command("stats 021122_334455"), "ok 1 2 3 4 5 6 7");

    // A bad pair changes nothing.
    EXPECT_TRUE(starts_with(s.command("set 021122_334455 boot=4 fw=1.2"), "error set:"));
    EXPECT_EQ(s.config("021122_334455")->boot_image_type, 3);
    EXPECT_TRUE(starts_with(s.command("set nosuch boot=1"), "error set: no modem"));
    EXPECT_TRUE(starts_with(s.command("frobnicate"), "error unknown command"));
    // push needs an open I/O connection, and none is open yet.
    EXPECT_TRUE(starts_with(s.command("push 021122_334455 0300"), "error push: no I/O"));

    // Answer behaviours, pushes and the request record, through a real I/O connection.
    RawConn io(f.dir() + "/021122_334455");
    ASSERT_TRUE(io.send(modemsim::kOpOpenIo));
    ASSERT_TRUE(f->wait_io_open("021122_334455", true, 2s));
    // The append bytes EE 00 are added to the normal 0x3002 answer, so its HCI length goes from 3
    // to 5 and the payload becomes A3 01 03 EE 00.
    EXPECT_EQ(s.command("answer 021122_334455 0x3002 append=EE00 delay=10"), "ok");
    ASSERT_TRUE(io.send_hci(0x3002, {0xA3}));
    EXPECT_EQ(io.recv().body(), (Bytes{0x03, 0xB0, 5, 0, 0xA3, 1, 3, 0xEE, 0}));
    // The record holds a count and then each request in hex: 02 30 is code 0x3002 little-endian,
    // 01 00 is the length 1, and A3 is the payload.
    EXPECT_EQ(s.command("requests 021122_334455 0x3002"), "ok 1 02300100A3");
    // The hex fields are joined into one packet, 01 B7 02 00 68 69, and the reply gives its 6
    // bytes.
    EXPECT_EQ(s.command("push 021122_334455 01B7 0200 6869"), "ok sent 6");
    EXPECT_EQ(io.recv().body(), (Bytes{0x01, 0xB7, 2, 0, 'h', 'i'}));
    EXPECT_EQ(s.command("io 021122_334455"), "ok open");

    EXPECT_EQ(s.command("driver count=129"), "ok");
    // count=real drops the scripted count set by the previous command.
    EXPECT_EQ(s.command("driver count=real fails=0 version=2.0.0.1"), "ok");
    EXPECT_EQ(s.command("unplug AABBCC_DDEEFF"), "ok unplugged AABBCC_DDEEFF");
    EXPECT_TRUE(starts_with(s.command("unplug AABBCC_DDEEFF"), "error"));
    // quit only raises a flag that the caller reads; the simulator object still answers.
    EXPECT_FALSE(s.quit_requested());
    EXPECT_EQ(s.command("quit"), "ok bye");
    EXPECT_TRUE(s.quit_requested());
}

TEST(SimControl, ControlSocketServesCommandLines) {
    SimFixture f;
    CtlClient ctl(f.dir() + "/modemsim.ctl");
    EXPECT_EQ(ctl.ask("plug 021122_334455"), "ok plugged 021122_334455");
    EXPECT_EQ(ctl.ask("list"), "ok 021122_334455");
    EXPECT_TRUE(exists(f.dir() + "/021122_334455"));
    // Plugging from the channel and unplugging from the API meet in the same state.
    RawConn detach(f.dir() + "/021122_334455");
    // The detach wait is sent before the unplug, so the unplug answers it with result 1 followed
    // by four zero bytes.
    ASSERT_TRUE(detach.send_ioctl(modemsim::kIoctlDetachWait));
    EXPECT_EQ(ctl.ask("unplug 021122_334455"), "ok unplugged 021122_334455");
    EXPECT_EQ(detach.recv().body(), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ctl.ask("list"), "ok");
    EXPECT_TRUE(starts_with(ctl.ask("help"), "ok commands:"));
}

// The child writes to the out pipe and reads from the in pipe. The parent closes the child's ends,
// so read() sees end of file once the child has gone. _exit(127) runs only if execl fails.
TEST(SimControl, ProgramServesAFolderUntilTerminated) {
    const char *bin = std::getenv("MK_BIN_DIR");
    if (!bin)
        GTEST_SKIP() << "MK_BIN_DIR not set";
    const std::string program = std::string(bin) + "/modemsim";
    char tmpl[] = "/tmp/mksim-prog-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // dir is a folder inside the temporary one that does not exist yet, so the program must make
    // it.
    const std::string dir = std::string(tmpl) + "/kvxlte";

    int out[2], in[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(in), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(in[0], STDIN_FILENO);
        ::execl(program.c_str(), "modemsim", "--dir", dir.c_str(), "--no-tap", "--quiet", "-c",
                "plug 021122_334455", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    // Reads one reply line, with a 5 s poll per byte; a timeout or end of file returns the part
    // already read.
    auto read_line = [&] {
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    };
    // The -c command is answered first, and the ready line with the folder comes after it.
    EXPECT_EQ(read_line(), "ok plugged 021122_334455");
    EXPECT_EQ(read_line(), "ready " + dir);

    // Standard input and the control socket both take commands.
    const std::string cmd = "plug 0A0B0C_0D0E0F\n";
    ASSERT_EQ(::write(in[1], cmd.data(), cmd.size()), ssize_t(cmd.size()));
    EXPECT_EQ(read_line(), "ok plugged 0A0B0C_0D0E0F");
    {
        CtlClient ctl(dir + "/modemsim.ctl");
        EXPECT_EQ(ctl.ask("list"), "ok 021122_334455 0A0B0C_0D0E0F");
    }
    RawConn list(dir + "/kvxlte");
    ASSERT_TRUE(list.send_ioctl(modemsim::kIoctlListModems));
    // The count word sits after the 4-byte result, and both plugged modems are counted.
    EXPECT_EQ(u32_at(list.recv().body(), 4), 2u);

    ::close(in[1]); // the end of standard input does not stop it
    ::usleep(300 * 1000);
    // With WNOHANG, waitpid returns 0 while the child is still running.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // SIGTERM makes the program exit with status 0, after it has removed its sockets.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(exists(dir + "/kvxlte"));
    EXPECT_FALSE(exists(dir + "/021122_334455"));
    EXPECT_FALSE(exists(dir + "/modemsim.ctl"));
    ::close(out[0]);
    ::rmdir(dir.c_str());
    ::rmdir(tmpl);
}
