// Lock files shared by every user of the machine: taken by one user after another, read by
// anyone, and file-system errors told apart from a lock that is held. The second user is the
// real `nobody`, through setpriv; this test program doubles as its probe (see lock_probe).
#include "log_capture.h"
#include "modemkit.h"
#include "named_lock.h"
#include "test_env.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using mk::platform::lock_holder;
using mk::platform::lock_result;
using mk::platform::named_lock_acquire;
using mk::platform::named_lock_holder;
using mk::platform::named_lock_release;
using ::testing::HasSubstr;

namespace {

constexpr const char *kName = "Global\\Test_Lock";

// Run as `MK_LOCK_PROBE=hold|who|open <this program>`: before any test, takes the lock kName
// and keeps it until its standard input ends ("acquired", "already_held" or "error: why"),
// prints who holds it ("free", "held PID PROGRAM" or "unknown ERRNO"), or opens the modem API
// ("opened" or "refused"), then exits.
int lock_probe() {
    const char *mode = std::getenv("MK_LOCK_PROBE");
    if (mode == nullptr)
        return 0;
    if (std::strcmp(mode, "open") == 0) {
        LAPI_HANDLE api = nullptr;
        std::printf(LAPI_LTEAPIOpen(&api) == LAPI_OK ? "opened\n" : "refused\n");
    } else if (std::strcmp(mode, "hold") == 0) {
        int fd = -1;
        std::string why;
        switch (named_lock_acquire(kName, &fd, &why)) {
        case lock_result::acquired:
            std::printf("acquired\n");
            break;
        case lock_result::already_held:
            std::printf("already_held\n");
            break;
        case lock_result::error:
            std::printf("error: %s\n", why.c_str());
            break;
        }
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
    } else {
        const lock_holder h = named_lock_holder(kName);
        if (h.status == lock_holder::state::free)
            std::printf("free\n");
        else if (h.status == lock_holder::state::held)
            std::printf("held %d %s\n", static_cast<int>(h.pid), h.program.c_str());
        else
            std::printf("unknown %d %s\n", h.error_number, h.error.c_str());
    }
    std::fflush(stdout);
    _exit(0);
}
const int g_probe = lock_probe();

std::string self_program() {
    return fs::read_symlink("/proc/self/exe").string();
}

std::string as_nobody(const std::string &command) {
    return "setpriv --reuid=65534 --regid=65534 --clear-groups " + command;
}

// A command's output (stdout and stderr).
std::string output_of(const std::string &command) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    pclose(p);
    return out;
}

// A probe holding the lock as long as this object lives; `out` receives its output.
class holder_process {
  public:
    holder_process(const std::string &command, std::string out) : out_(std::move(out)) {
        int in[2];
        if (pipe(in) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            close(in[1]);
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        stdin_ = in[1];
        for (int i = 0; i < 1000 && first_line().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~holder_process() {
        close(stdin_); // the probe lets go at the end of its input
        waitpid(pid_, nullptr, 0);
    }
    holder_process(const holder_process &) = delete;
    holder_process &operator=(const holder_process &) = delete;

    // Each exec keeps the process: the probe's pid is the one forked here.
    pid_t pid() const { return pid_; }
    std::string first_line() const {
        std::ifstream f(out_);
        std::string line;
        std::getline(f, line);
        return line;
    }

  private:
    std::string out_;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

class NamedLock : public ::testing::Test {
  protected:
    void SetUp() override {
        // Folders another user can use, like /run/lock: the lock folder is world-writable
        // and sticky.
        chmod(env_.root.c_str(), 0755);
        chmod(env_.lock_dir.c_str(), 01777);
        file_ = mk::platform::lock_file_path(kName);
    }
    std::string probe(const char *mode) const {
        return "env MK_LOCK_PROBE=" + std::string(mode) + " VELMORA_LOCK_DIR=" + env_.lock_dir +
               " " + self_program();
    }
    std::string out_file() const { return env_.root + "/holder.out"; }
    static unsigned mode_of(const std::string &path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    mk::test::isolated_env env_;
    std::string file_;
};

} // namespace

TEST_F(NamedLock, AnotherUserTakesTheLockWhateverTheUmaskOfTheFirst) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        fs::remove(file_);
        const mode_t old = umask(mask);
        int fd = -1;
        ASSERT_EQ(named_lock_acquire(kName, &fd), lock_result::acquired);
        umask(old);
        EXPECT_EQ(mode_of(file_), 0644u) << "umask " << mask;
        named_lock_release(fd); // the file stays behind, as after a process ended

        EXPECT_EQ(output_of(as_nobody(probe("hold")) + " </dev/null"), "acquired\n")
            << "umask " << mask;
    }
}

TEST_F(NamedLock, AnyUserLearnsWhoHoldsTheLock) {
    EXPECT_EQ(named_lock_holder(kName).status, lock_holder::state::free) << "no file yet";
    // nobody holds the lock, in a file root made: nobody cannot write its own line there.
    int fd = -1;
    ASSERT_EQ(named_lock_acquire(kName, &fd), lock_result::acquired);
    named_lock_release(fd);
    {
        holder_process nobody(as_nobody(probe("hold")), out_file());
        ASSERT_EQ(nobody.first_line(), "acquired");
        const lock_holder h = named_lock_holder(kName);
        EXPECT_EQ(h.status, lock_holder::state::held);
        EXPECT_NE(h.pid, getpid()) << "the line root left behind is not believed";
        EXPECT_THAT(h.program, HasSubstr("platform_test")) << "read from /proc instead";
        EXPECT_EQ(named_lock_acquire(kName, &fd), lock_result::already_held);
    }
    EXPECT_EQ(named_lock_holder(kName).status, lock_holder::state::free) << "holder ended";

    // root holds it; nobody reads root's line.
    ASSERT_EQ(named_lock_acquire(kName, &fd), lock_result::acquired);
    EXPECT_EQ(output_of(as_nobody(probe("who"))),
              "held " + std::to_string(getpid()) + " platform_test_named_lock\n");
    named_lock_release(fd);
}

TEST_F(NamedLock, TheHolderLineNamesTheProcessThatTookTheLock) {
    holder_process holder(probe("hold"), out_file());
    ASSERT_EQ(holder.first_line(), "acquired");
    std::ifstream f(file_);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, std::to_string(holder.pid()) + " platform_test_named_lock");
    const lock_holder h = named_lock_holder(kName);
    EXPECT_EQ(h.pid, holder.pid());
    EXPECT_EQ(h.program, "platform_test_named_lock");
}

TEST_F(NamedLock, FileSystemErrorsAreNotMistakenForAHeldLock) {
    // A file nobody may read (left by an older version under a strict umask).
    std::ofstream(file_).close();
    chmod(file_.c_str(), 0600);
    EXPECT_THAT(output_of(as_nobody(probe("hold")) + " </dev/null"),
                HasSubstr("error: " + file_ + ": cannot open the lock file: Permission denied"));
    EXPECT_EQ(output_of(as_nobody(probe("who"))),
              "unknown " + std::to_string(EACCES) + " " + file_ +
                  ": cannot open the lock file: Permission denied\n");
    fs::remove(file_);

    struct row {
        const char *what;
        void (*plant)(const std::string &file, const std::string &dir);
        const char *error;
    };
    const row rows[] = {
        {"a link",
         [](const std::string &f, const std::string &d) { fs::create_symlink(d + "/target", f); },
         "Too many levels of symbolic links"},
        {"a FIFO", [](const std::string &f, const std::string &) { mkfifo(f.c_str(), 0666); },
         "not a regular file"},
        {"a folder", [](const std::string &f, const std::string &) { fs::create_directory(f); },
         "Is a directory"},
    };
    for (const row &r : rows) {
        r.plant(file_, env_.lock_dir);
        int fd = -1;
        std::string why;
        EXPECT_EQ(named_lock_acquire(kName, &fd, &why), lock_result::error) << r.what;
        EXPECT_THAT(why, HasSubstr(r.error)) << r.what;
        EXPECT_FALSE(fs::exists(env_.lock_dir + "/target")) << r.what;
        fs::remove(file_);
    }

    // The API says what went wrong instead of "Already opened".
    setenv("VELMORA_LOCK_DIR", (env_.root + "/missing").c_str(), 1);
    mk::test::log_capture log;
    LAPI_HANDLE h = nullptr;
    EXPECT_EQ(LAPI_LTEAPIOpen(&h), LAPI_FAIL);
    EXPECT_TRUE(log.contains("cannot open the lock file: No such file or directory"));
    EXPECT_FALSE(log.contains("Already opened"));
}

TEST_F(NamedLock, EveryUserOpensTheApiAfterRootUsedIt) {
    // root under a strict umask, then nobody, each in a process of its own that ends.
    EXPECT_EQ(output_of("sh -c 'umask 077; exec " + probe("open") + "'"), "opened\n");
    EXPECT_EQ(output_of(as_nobody(probe("open"))), "opened\n");
    EXPECT_EQ(mode_of(mk::platform::lock_file_path(mk::platform::kSdkInstanceLock)), 0644u);
}
