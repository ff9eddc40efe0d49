// The host calls that may wait without bound end on an interrupt: the read
// of a FIFO nobody writes, its open for writing with nobody reading, a
// child waited for that outlives the interrupt, a sleep. The interrupt is
// made as the terminal console makes it: a flag the watch reads, and SIGINT
// sent to the waiting thread, whose handler (no SA_RESTART) does nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host/files.h"
#include "runtime/host/process.h"
#include "runtime/interrupt.h"

namespace kiv {
namespace {

volatile sig_atomic_t g_flag = 0;
int g_reached = 0;
bool g_reach_raises = false;

struct Halted {};

bool flag_pending() { return g_flag != 0; }

void reach_flag() {
  if (!g_flag) return;
  ++g_reached;
  if (g_reach_raises) {
    g_flag = 0;
    throw Halted{};
  }
}

void on_signal(int) {}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The children of this process, running or not yet reaped.
std::vector<std::string> children() {
  std::vector<std::string> found;
  for (const std::string& task : listing("/proc/self/task")) {
    if (task[0] == '.') continue;
    std::ifstream f("/proc/self/task/" + task + "/children");
    std::string pid;
    while (f >> pid) found.push_back(pid);
  }
  return found;
}

class HostInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    g_flag = 0;
    g_reached = 0;
    g_reach_raises = false;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &saved_);
    interrupt::watch(flag_pending, reach_flag);
    char dir[] = "/tmp/kiv-interrupt-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    fifo_ = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }

  void TearDown() override {
    if (interrupter_.joinable()) interrupter_.join();
    interrupt::watch(nullptr, nullptr);
    sigaction(SIGINT, &saved_, nullptr);
    unlink(fifo_.c_str());
    rmdir(dir_.c_str());
  }

  // Interrupts the calling thread a moment from now, once it waits.
  void interrupt_soon() {
    pthread_t waiting = pthread_self();
    interrupter_ = std::thread([waiting] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      g_flag = 1;
      pthread_kill(waiting, SIGINT);
    });
  }

  std::string dir_, fifo_;
  std::thread interrupter_;
  struct sigaction saved_ {};
};

TEST_F(HostInterrupt, ReadOfAFifoNobodyWritesEndsWithEintr) {
  interrupt_soon();
  simple_io::IoStatus status;
  class NoSink : public simple_io::ByteSink {
   public:
    uint8_t byte[1 << 16];
    uint8_t* room(size_t n) override { return n <= sizeof byte ? byte : nullptr; }
    void received(size_t) override {}
  } sink;
  status = simple_io::read_into(fifo_, -1, -1, sink);
  EXPECT_EQ(status.failure, simple_io::IoStatus::Failure::kTransfer);
  EXPECT_EQ(status.err, EINTR);
  EXPECT_EQ(g_reached, 1);
}

// The interrupt raises from inside the read (the console's halt does): the
// FIFO is closed on the way out.
TEST_F(HostInterrupt, AnInterruptThatRaisesClosesTheFile) {
  size_t open_before = listing("/proc/self/fd").size();
  g_reach_raises = true;
  interrupt_soon();
  EXPECT_THROW(simple_io::read_bytes(fifo_, -1, -1), Halted);
  EXPECT_EQ(g_reached, 1);
  EXPECT_EQ(listing("/proc/self/fd").size(), open_before);
}

TEST_F(HostInterrupt, OpenOfAFifoNobodyReadsEndsWithEintr) {
  interrupt_soon();
  simple_io::IoStatus status = simple_io::write_pieces(fifo_, false, -1, {"x"});
  EXPECT_EQ(status.failure, simple_io::IoStatus::Failure::kOpen);
  EXPECT_EQ(status.err, EINTR);
  EXPECT_EQ(g_reached, 1);
}

// A child that ignores the interrupt is let go at once and ended: none is
// left running or unreaped.
TEST_F(HostInterrupt, ChildWaitedForIsLetGoAndEnded) {
  interrupt_soon();
  os::ProcessRequest request;
  request.command = "sh -c \"trap '' INT; exec sleep 1000\"";
  request.wait = true;
  EXPECT_EQ(os::run_process(request), -1);
  EXPECT_EQ(g_reached, 1);
  for (int i = 0; i < 1000 && !children().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(children().empty());
}

TEST_F(HostInterrupt, ChildWhoseOutputIsCapturedIsLetGo) {
  interrupt_soon();
  os::ProcessRequest request;
  request.command = "sh -c \"trap '' INT; echo partial; exec sleep 1000\"";
  request.output.kind = os::Redirect::Kind::kData;
  EXPECT_EQ(os::run_process(request), -1);
  EXPECT_EQ(g_reached, 1);
  EXPECT_TRUE(request.output.data.empty());
  for (int i = 0; i < 1000 && !children().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(children().empty());
}

// An interrupt already pending ends a wait before it begins; one that comes
// during a sleep ends it.
TEST_F(HostInterrupt, PendingOrArrivingInterruptEndsAWait) {
  g_flag = 1;
  EXPECT_EQ(interrupt::poll(nullptr, 0, 60000), -1);
  EXPECT_EQ(errno, EINTR);
  g_flag = 0;
  interrupt_soon();
  EXPECT_EQ(interrupt::poll(nullptr, 0, 60000), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(interrupt::poll(nullptr, 0, 0), -1);
}

// With nothing watching, a signal does not end the wait (kiv-run's
// interrupt ends the process from a thread of its own instead).
TEST_F(HostInterrupt, UnwatchedWaitRunsItsTime) {
  interrupt::watch(nullptr, nullptr);
  interrupt_soon();
  EXPECT_EQ(interrupt::poll(nullptr, 0, 300), 0);
}

}  // namespace
}  // namespace kiv
