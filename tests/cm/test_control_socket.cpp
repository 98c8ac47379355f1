// The engine's control socket over real TCP connections: the replies byte for byte, each
// command's effect on the engine, the download request's refusals and progress frames,
// frames split and joined by the stream, clients that send nothing or too much, the client
// limit, and the program's status client.
#include "cm_test_support.h"
#include "control_server.h"
#include "control_test_client.h"
#include "status_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/stat.h>
#include <thread>

using namespace cm;
using namespace cm::control;
using namespace std::chrono_literals;
using cmtest::EngineHarness;
using cmtest::RawClient;

namespace {

// An engine with its control socket on a free port; lines printed by the server kept.
struct ServerHarness : EngineHarness {
    // Guards lines, because the print callback may run on the server's side while the test thread
    // copies the lines in printed().
    std::mutex lines_m;
    std::vector<std::string> lines;
    std::unique_ptr<ControlServer> server;

    ServerHarness() {
        ControlServerOptions o;
        // Port 0 lets the system choose a free port, and Port() then reports the one actually
        // bound, so several harnesses never ask for the same number.
        o.port = 0;
        o.print = [this](const std::string &l) {
            std::lock_guard<std::mutex> g(lines_m);
            lines.push_back(l);
        };
        // The server holds a reference to the base's engine; the destructor's Close() runs and the
        // server member is destroyed before the EngineHarness base, so the engine outlives it.
        server = std::make_unique<ControlServer>(*engine, o);
        std::string why;
        // A failed Open is recorded as a test failure with its reason, but construction still
        // finishes, so the test body goes on and fails on its own connections.
        EXPECT_TRUE(server->Open(&why)) << why;
    }
    ~ServerHarness() { server->Close(); }
    uint16_t port() const { return server->Port(); }

    // Every frame sent before has been executed once its 'S' reply is back.
    static bool sync(RawClient &c) {
        // Returns false when the send fails or no whole frame arrives within read_frame's default
        // wait.
        return c.send_frame(MakeFrame(kStatus)) && c.read_frame().has_value();
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the server keeps
    // printing.
    std::vector<std::string> printed() {
        std::lock_guard<std::mutex> g(lines_m);
        return lines;
    }
};

// Polls done() every 5 ms and returns true as soon as it holds. Once the deadline has passed it
// returns false, so a caller's ASSERT fails instead of hanging.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ControlSocket, StatusReplyIsTheMarkerTheLetterTheRecordAndEightZeros) {
    ServerHarness h;
    h.set_state(STATE_CONNECTED, 3);
    std::strcpy(h.engine->m_Imsi, "001010123456789");
    h.engine->m_SignalB = -97;
    uint8_t expected[kStatusSize];
    // The expected record is the engine's own CopyStatus taken after the setup, so the reply must
    // match it byte for byte.
    h.engine->CopyStatus(expected);

    RawClient c(h.port());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.send_frame(MakeFrame(kStatus)));
    const std::string reply = c.read_bytes(kFrameSize);
    ASSERT_EQ(reply.size(), kFrameSize);
    EXPECT_EQ(reply.substr(0, 3), "\xAA\x55S");
    EXPECT_EQ(reply.substr(3, kStatusSize),
              std::string(reinterpret_cast<const char *>(expected), kStatusSize));
    // A reply frame is 3 + kStatusSize + 8 bytes: the two marker bytes, the letter, the record,
    // then eight zero bytes.
    EXPECT_EQ(reply.substr(3 + kStatusSize), std::string(8, '\0'));
    // Record byte 0 is the state number and the state name starts at record byte 1, which is frame
    // byte 4. The IMSI sits at record byte 32, which is frame byte 3 + 32 = 35.
    EXPECT_EQ(reply[3], STATE_CONNECTED);
    EXPECT_EQ(reply.substr(4, 9), std::string("CONNECTED"));
    EXPECT_EQ(reply.substr(3 + 32, 15), "001010123456789");
    // Exactly one frame per request: the next bytes are the next request's reply.
    ASSERT_TRUE(c.send_frame(MakeFrame(kStatus)));
    EXPECT_EQ(c.read_bytes(kFrameSize).substr(0, 3), "\xAA\x55S");
    // The first line the server prints is its accept message for this client.
    EXPECT_EQ(h.printed().front(), "LteCmInterfaceThread , Client connected!");
}

TEST(ControlSocket, CommandsPostTheirEventsOnceAndOnlyWhenTheyApply) {
    struct row {
        const char *what;
        int state;
        std::vector<Frame> frames;
        std::vector<int> events;
        bool airplane_after;
        std::vector<std::string> sdk_calls;
    };
    const Frame on = MakeFrame(kAirplane, "1"), off = MakeFrame(kAirplane, "0");
    // The rows show that airplane posts only on a change of m_bAirplane. A payload other than "0"
    // or "1" is ignored, wake applies only in STATE_SLEEP, and reset goes to the SDK wrapper with
    // the device index instead of posting an event.
    const std::vector<row> rows = {
        {"airplane on twice posts once",
         STATE_CONNECTED,
         {on, on},
         {EVT_AIRPLAIN_ON_REQ},
         true,
         {}},
        {"airplane off while off posts nothing", STATE_CONNECTED, {off}, {}, false, {}},
        {"on then off",
         STATE_CONNECTED,
         {on, off},
         {EVT_AIRPLAIN_ON_REQ, EVT_AIRPLAIN_OFF_REQ},
         false,
         {}},
        {"another byte does nothing", STATE_CONNECTED, {MakeFrame(kAirplane, "2")}, {}, false, {}},
        {"wake outside sleep does nothing", STATE_CONNECT_READY, {MakeFrame(kWake)}, {}, false, {}},
        {"wake in sleep", STATE_SLEEP, {MakeFrame(kWake)}, {EVT_SLEEP_WAKEUP_REQ}, false, {}},
        {"power-off detach",
         STATE_CONNECTED,
         {MakeFrame(kPowerOff)},
         {EVT_POWEROFF_DETACH_REQ},
         false,
         {}},
        {"reset calls the wrapper",
         STATE_CONNECTED,
         {MakeFrame(kReset)},
         {},
         false,
         {"DeviceReset(3)"}},
        {"unknown letter", STATE_CONNECTED, {MakeFrame('Z')}, {}, false, {}},
    };
    for (const row &r : rows) {
        // A fresh harness for each row, so the queue, the airplane flag and the SDK call list
        // start empty.
        ServerHarness h;
        h.set_state(r.state, 3);
        RawClient c(h.port());
        for (const Frame &f : r.frames)
            ASSERT_TRUE(c.send_frame(f)) << r.what;
        // Waits for the sync's 'S' reply, so every frame of the row has run before the checks
        // below.
        ASSERT_TRUE(ServerHarness::sync(c)) << r.what;
        EXPECT_EQ(h.queued(), r.events) << r.what;
        EXPECT_EQ(h.engine->m_bAirplane.load(), r.airplane_after) << r.what;
        EXPECT_EQ(h.sdk.calls(), r.sdk_calls) << r.what;
        // Only the sync's reply came back: commands other than 'S' and 'D' answer nothing.
        EXPECT_EQ(c.read_bytes(1, 50ms), "") << r.what;
        cm::CmMsg m;
        // Every posted message carries the device index given to set_state (3 here).
        while (cm::Dequeue(h.engine->Queue(), m))
            EXPECT_EQ(m.device_idx, 3) << r.what;
    }
}

// m_bPowerOffPending must already be true when the engine dispatches the request; the observer
// samples the flag at that moment.
TEST(ControlSocket, PowerOffFlagIsSetBeforeTheEngineSeesTheRequest) {
    ServerHarness h;
    h.set_state(STATE_CONNECTED, 2);
    std::atomic<int> flag_at_dispatch{-1};
    h.engine->SetDispatchObserver([&](const CmMsg &m) {
        if (m.evt == EVT_POWEROFF_DETACH_REQ)
            flag_at_dispatch = h.engine->m_bPowerOffPending ? 1 : 0;
    });
    // Runs the engine's event loop on its own thread until the observer has fired, and yields
    // whenever EventProcess returns a negative value.
    std::thread engine_thread([&] {
        while (flag_at_dispatch < 0)
            if (h.engine->EventProcess() < 0)
                std::this_thread::yield();
    });
    RawClient c(h.port());
    ASSERT_TRUE(c.send_frame(MakeFrame(kPowerOff)));
    // join returns only after the power-off request was dispatched, so the flag has been sampled
    // by then.
    engine_thread.join();
    EXPECT_EQ(flag_at_dispatch, 1);
}

// ---- Firmware download requests -------------------------------------------------------------

struct ImageFiles {
    std::string dir;
    ImageFiles() {
        char tmpl[] = "/tmp/cm-images-XXXXXX";
        // mkdtemp rewrites the XXXXXX part of the array in place with a unique name, which is why
        // the template is a writable char array.
        dir = mkdtemp(tmpl);
    }
    ~ImageFiles() { std::filesystem::remove_all(dir); }
    // A sparse file of `size` bytes beginning with `head`.
    std::string make(const std::string &name, off_t size, const std::string &head) {
        const std::string path = dir + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        // The truncation after the write sets the exact length and fills the rest with zeros, so
        // the head stays at the start of the file.
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return path;
    }
};

// The explicit length keeps the embedded NUL bytes; without it the string would end at the first
// zero.
const std::string kSignature("\x17\x05\x77\x19\xD3\0\0\0\0\0\0\0\0\0\0\0", 16);

TEST(ControlSocket, DownloadRequestsRefusedAtOnceWithTheirReason) {
    ImageFiles files;
    const std::string good = files.make("good.bin", 5 << 20, kSignature);
    mkfifo((files.dir + "/fifo").c_str(), 0600);
    struct row {
        const char *what;
        int device;
        std::string path;
        int sdk_result;
        int32_t reply; // 0: no reply, the download started
    };
    // The size rows show the accepted range lies strictly between 4 MiB and 16 MiB: 4 MiB + 1 and
    // 16 MiB - 1 are accepted. A changed first byte fails the signature check. The sdk_result 1
    // maps to kBusy and -1 to kNoModem.
    const std::vector<row> rows = {
        {"no modem", 0, good, 0, kNoModem},
        {"missing file", 2, files.dir + "/none.bin", 0, kCannotOpen},
        {"a folder", 2, files.dir, 0, kCannotOpen},
        {"a fifo does not hold the server", 2, files.dir + "/fifo", 0, kCannotOpen},
        {"3 MiB", 2, files.make("small.bin", 3 << 20, kSignature), 0, kBadSize},
        {"exactly 4 MiB", 2, files.make("4m.bin", 4 << 20, kSignature), 0, kBadSize},
        {"16 MiB", 2, files.make("16m.bin", 16 << 20, kSignature), 0, kBadSize},
        {"first byte 0x18", 2, files.make("sig.bin", 5 << 20, "\x18" + kSignature.substr(1)), 0,
         kBadSignature},
        {"one byte over 4 MiB", 2, files.make("min.bin", (4 << 20) + 1, kSignature), 0, 0},
        {"largest", 2, files.make("max.bin", (16 << 20) - 1, kSignature), 0, 0},
        {"a download already running", 2, good, 1, kBusy},
        {"the modem's slot went away", 2, good, -1, kNoModem},
    };
    for (const row &r : rows) {
        ServerHarness h;
        h.set_state(STATE_CONNECTED, r.device);
        h.sdk.result = r.sdk_result;
        RawClient c(h.port());
        // The path travels as the payload with a terminating NUL.
        ASSERT_TRUE(c.send_frame(MakeFrame(kDownload, r.path + std::string(1, '\0'))));
        // A refusal comes back at once as a 'D' frame with the reason as an int32 at
        // kPayloadOffset and kRequestResult as the report kind. An accepted request answers
        // nothing, so sync() is used to know it ran before SDK calls are checked.
        if (r.reply != 0) {
            const auto f = c.read_frame();
            ASSERT_TRUE(f.has_value()) << r.what;
            EXPECT_EQ((*f)[2], kDownload) << r.what;
            EXPECT_EQ(ReadInt32(*f, kPayloadOffset), r.reply) << r.what;
            EXPECT_EQ((*f)[kReportKindOffset], kRequestResult) << r.what;
        } else {
            ASSERT_TRUE(ServerHarness::sync(c)) << r.what;
            EXPECT_EQ(h.sdk.calls(), std::vector<std::string>{"DownloadRequest(2)"}) << r.what;
        }
        // Every request, refused or accepted, logs the device index and the path.
        EXPECT_TRUE(cmtest::cm_logged("CLteCmMgr::FwDownloadRequest, m_CurDeviceIndex:" +
                                      std::to_string(r.device) + " , File=" + r.path))
            << r.what;
    }
}

TEST(ControlSocket, ProgressGoesToTheConnectionOfTheLastDownloadRequestOnly) {
    ImageFiles files;
    const std::string good = files.make("good.bin", 5 << 20, kSignature);
    ServerHarness h;
    h.set_state(STATE_CONNECTED, 2);
    RawClient watcher(h.port());
    auto loader = std::make_unique<RawClient>(h.port());
    // The watcher is connected and served before the loader asks, so both connections exist when
    // the reports come.
    ASSERT_TRUE(ServerHarness::sync(watcher));
    ASSERT_TRUE(loader->send_frame(MakeFrame(kDownload, good)));
    ASSERT_TRUE(ServerHarness::sync(*loader));

    // Arguments are device, image and value. Each expected pair is (value, image), and the report
    // for device 5 is dropped because the download runs on device 2.
    h.engine->OnDownloadProgress(2, 1, 0);
    h.engine->OnDownloadProgress(2, 1, 37);
    h.engine->OnDownloadProgress(5, 1, 99); // another modem's download: not ours
    h.engine->OnDownloadProgress(2, 255, 100);
    const std::vector<std::pair<int32_t, int>> expected = {{0, 1}, {37, 1}, {100, 255}};
    for (const auto &[value, image] : expected) {
        const auto f = loader->read_frame();
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ((*f)[2], kDownload);
        EXPECT_EQ(ReadInt32(*f, kPayloadOffset), value);
        EXPECT_EQ((*f)[kReportKindOffset], kProgress);
        EXPECT_EQ((*f)[kReportImageOffset], image);
    }
    EXPECT_EQ(loader->read_bytes(1, 50ms), "");
    EXPECT_EQ(watcher.read_bytes(1, 50ms), "") << "only the requesting connection gets reports";

    // Once that connection is gone, reports go nowhere: not to the next connection either.
    loader.reset();
    ASSERT_TRUE(wait_until([&] { return h.server->Clients() == 1; }));
    RawClient later(h.port());
    ASSERT_TRUE(ServerHarness::sync(later));
    h.engine->OnDownloadProgress(2, 1, 50);
    // The watcher's round trip gives the server a turn after the report, so nothing pending is
    // missed by the empty reads below.
    ASSERT_TRUE(ServerHarness::sync(watcher));
    EXPECT_EQ(later.read_bytes(1, 50ms), "");
    EXPECT_EQ(watcher.read_bytes(1, 50ms), "");
}

// ---- The byte stream ----------------------------------------------------------------------

TEST(ControlSocket, FramesSplitByteByByteOrJoinedAreEachHandledOnce) {
    ServerHarness h;
    // STATE_SLEEP makes the wake frame post its event, so the stream yields exactly two events and
    // two 'S' replies.
    h.set_state(STATE_SLEEP, 1);
    const std::string stream =
        RawClient::bytes_of(MakeFrame(kAirplane, "1")) + RawClient::bytes_of(MakeFrame(kStatus)) +
        RawClient::bytes_of(MakeFrame(kWake)) + RawClient::bytes_of(MakeFrame(kStatus));
    {
        RawClient split(h.port());
        // One byte per send with a short pause, so each frame arrives spread over many reads.
        for (char b : stream) {
            ASSERT_TRUE(split.send_bytes(std::string(1, b)));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        EXPECT_EQ(split.read_bytes(2 * kFrameSize).size(), 2 * kFrameSize);
        EXPECT_EQ(split.read_bytes(1, 50ms), "");
        EXPECT_EQ(h.queued(), (std::vector<int>{EVT_AIRPLAIN_ON_REQ, EVT_SLEEP_WAKEUP_REQ}));
    }
    // Empties the queue and clears the airplane flag, because 'on' while already on would post
    // nothing in the second half.
    h.drain();
    h.engine->m_bAirplane = false;
    {
        RawClient joined(h.port());
        // The whole stream in one send, plus the first 100 bytes of its airplane frame; that
        // partial frame must neither run nor reply.
        ASSERT_TRUE(joined.send_bytes(stream + stream.substr(0, 100)));
        const std::string replies = joined.read_bytes(2 * kFrameSize);
        ASSERT_EQ(replies.size(), 2 * kFrameSize);
        EXPECT_EQ(replies.substr(0, 3), "\xAA\x55S");
        EXPECT_EQ(replies.substr(kFrameSize, 3), "\xAA\x55S");
        EXPECT_EQ(joined.read_bytes(1, 50ms), "") << "a partial frame waits for its rest";
        EXPECT_EQ(h.queued(), (std::vector<int>{EVT_AIRPLAIN_ON_REQ, EVT_SLEEP_WAKEUP_REQ}));
    }
}

TEST(ControlSocket, BytesWithoutTheMarkerAreDroppedUpToTheNextFrame) {
    ServerHarness h;
    h.set_state(STATE_CONNECTED, 1);
    Frame wrong = MakeFrame(kAirplane, "1");
    wrong[1] = 0x56;
    RawClient c(h.port());
    // Stray bytes and a frame whose second marker byte is 0x56 precede the status frame; the only
    // reply must be that status frame's.
    ASSERT_TRUE(c.send_bytes("\x01\xAA\xAA" + RawClient::bytes_of(wrong) + "xyz" +
                             RawClient::bytes_of(MakeFrame(kStatus))));
    const auto f = c.read_frame();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ((*f)[2], kStatus);
    EXPECT_EQ(c.read_bytes(1, 50ms), "");
    EXPECT_TRUE(h.queued().empty()) << "the frame with the wrong marker did nothing";
}

// ---- Several clients ------------------------------------------------------------------------

TEST(ControlSocket, ASilentClientHoldsUpNeitherOtherClientsNorShutdown) {
    ServerHarness h;
    RawClient silent(h.port());
    RawClient half(h.port());
    // The half client sends only the first 100 bytes of a frame, so its frame stays incomplete.
    ASSERT_TRUE(half.send_bytes(RawClient::bytes_of(MakeFrame(kStatus)).substr(0, 100)));
    ASSERT_TRUE(wait_until([&] { return h.server->Clients() == 2; }));
    RawClient other(h.port());
    ASSERT_TRUE(other.send_frame(MakeFrame(kStatus)));
    // Another client is still answered within 2 s while the silent and half clients hold their
    // connections.
    EXPECT_TRUE(other.read_frame(2s).has_value());

    // The stop flag alone (no wake-up) ends the thread while both still hold their
    // connections.
    h.server->StopFlag() = true;
    EXPECT_TRUE(wait_until([&] { return !h.server->IsRunning(); }, 2s));
    h.server->Close();
    // Close then ends the connections still open, and the silent client sees the server close its
    // side.
    EXPECT_TRUE(silent.closed_by_server(1s));
}

TEST(ControlSocket, ClientsBeyondTheLimitAreClosedAndTheOthersStillServed) {
    ServerHarness h;
    std::vector<std::unique_ptr<RawClient>> clients;
    // Each place is filled and confirmed by a round trip, so the server has accepted all
    // kMaxClients before the extra one connects.
    for (int i = 0; i < ControlServer::kMaxClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(h.port()));
        ASSERT_TRUE(ServerHarness::sync(*clients.back()));
    }
    RawClient extra(h.port());
    EXPECT_TRUE(extra.closed_by_server());
    for (auto &c : clients)
        EXPECT_TRUE(ServerHarness::sync(*c));
    // Destroying the last client frees a place; the new client is admitted only after the server's
    // count drops to kMaxClients - 1.
    clients.pop_back();
    ASSERT_TRUE(wait_until([&] { return h.server->Clients() == ControlServer::kMaxClients - 1; }));
    RawClient next(h.port());
    EXPECT_TRUE(ServerHarness::sync(next)) << "a freed place is taken again";
}

TEST(ControlSocket, AClientThatNeverReadsIsDroppedWithoutHarmingOthers) {
    ServerHarness h;
    RawClient greedy(h.port());
    std::string many;
    // 4096 status frames per send and up to 8 sends, all unread, so the replies fill the socket
    // buffers.
    for (int i = 0; i < 4096; ++i)
        many += RawClient::bytes_of(MakeFrame(kStatus));
    // Its requests keep coming while the replies pile up unread.
    std::thread writer([&] {
        // The loop ends early once a send fails after the server drops the connection.
        for (int i = 0; i < 8 && greedy.send_bytes(many); ++i) {
        }
    });
    RawClient other(h.port());
    EXPECT_TRUE(ServerHarness::sync(other));
    // Only the other client remains; up to 10 s are allowed for the server to drop the greedy one.
    EXPECT_TRUE(wait_until([&] { return h.server->Clients() == 1; }, 10s));
    writer.join();
    EXPECT_TRUE(ServerHarness::sync(other));
}

TEST(ControlSocket, ListensOnLoopbackOnly) {
    // In a network namespace of its own, with a second address of this machine.
    const bool own_namespace = unshare(CLONE_NEWNET) == 0;
    if (own_namespace) {
        ASSERT_EQ(std::system("ip link set lo up && ip addr add 10.66.0.1/32 dev lo"), 0);
    }
    ServerHarness h;
    RawClient local(h.port());
    EXPECT_TRUE(local.ok());
    EXPECT_TRUE(ServerHarness::sync(local));
    // Another loopback address of this machine reaches no listener...
    RawClient loopback2(h.port(), "127.0.0.2");
    EXPECT_FALSE(loopback2.ok());
    EXPECT_EQ(loopback2.error(), ECONNREFUSED);
    if (!own_namespace)
        GTEST_SKIP() << "no private network namespace (needs root): the second link's address "
                        "was not tried";
    // ...nor does the address other machines would use.
    RawClient outside(h.port(), "10.66.0.1");
    EXPECT_FALSE(outside.ok());
    EXPECT_EQ(outside.error(), ECONNREFUSED);
}

// ---- The program's status client ------------------------------------------------------------

TEST(StatusClient, KeepsTheCopyAndReconnectsAfterTheEngineRestarts) {
    EngineHarness h;
    h.set_state(STATE_CONNECTED, 1);
    ControlServerOptions o;
    o.port = 0;
    o.print = [](const std::string &) {};
    auto server = std::make_unique<ControlServer>(*h.engine, o);
    ASSERT_TRUE(server->Open());
    const uint16_t port = server->Port();

    StatusClient client(port);
    // Begin starts the client once; the second call returns false.
    ASSERT_TRUE(client.Begin());
    EXPECT_FALSE(client.Begin()) << "a second start does nothing";
    // At least two updates mean the client has polled the engine more than once.
    ASSERT_TRUE(wait_until([&] { return client.Updates() >= 2; }));
    StatusCopy copy = client.Copy();
    EXPECT_EQ(copy.status[0], STATE_CONNECTED);
    EXPECT_EQ(copy.not_connected, 0);
    EXPECT_EQ(copy.value, 0);
    uint8_t plain[kStatusSize];
    // PlainCopy gives the same record bytes as the status field of Copy().
    client.PlainCopy(plain);
    EXPECT_EQ(std::memcmp(plain, copy.status, kStatusSize), 0);

    h.engine->m_state = STATE_SLEEP;
    ASSERT_TRUE(wait_until([&] { return client.Copy().status[0] == STATE_SLEEP; }));
    copy = client.Copy();
    EXPECT_EQ(copy.not_connected, 1);
    EXPECT_EQ(copy.value, 2000);
    // The state name follows the state byte and ends with a NUL.
    EXPECT_STREQ(reinterpret_cast<const char *>(copy.status + 1), "SLEEP");

    // The engine's socket closes and opens again on the same port.
    server->Close();
    // Once the server closes, the client reports itself disconnected, and RequestStatus fails
    // until a server listens again.
    ASSERT_TRUE(wait_until([&] { return !client.Connected(); }));
    EXPECT_FALSE(client.RequestStatus());
    // The same port is reused so that the client can reconnect to the address it already knows.
    o.port = port;
    server = std::make_unique<ControlServer>(*h.engine, o);
    ASSERT_TRUE(server->Open());
    h.engine->m_state = STATE_AIRPLANE;
    ASSERT_TRUE(wait_until([&] { return client.Copy().status[0] == STATE_AIRPLANE; }));
    // Two connections: the first one, and the reconnection after the restart.
    EXPECT_EQ(client.Connections(), 2u);
    EXPECT_TRUE(client.RequestStatus());
    client.Close();
    server->Close();
}

} // namespace
