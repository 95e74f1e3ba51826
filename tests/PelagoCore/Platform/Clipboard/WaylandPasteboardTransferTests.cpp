// SPDX-License-Identifier: GPL-3.0-or-later
// The pipe transfers of the Wayland clipboard on a serial queue, against pipes this test reads
// (or does not read) itself.
#include "PelagoCore/Platform/Clipboard/WaylandPasteboardTransfer.h"

#include "Dispatch/SerialQueue.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using pelago::PasteboardPeek;
using pelago::PipeReceiver;
using pelago::PipeSender;
using Outcome = PipeSender::Outcome;

QByteArray noise(qsizetype size) {
  std::mt19937 random(7);
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

struct Pipe {
  Pipe() {
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() {
    for (int end : ends) {
      if (end >= 0) close(end);
    }
  }
  // The end handed to a transfer, which owns it from then on.
  int give(int index) { return std::exchange(ends[index], -1); }
  int ends[2];
};

// Everything from `descriptor` to its end (blocking reads).
QByteArray readToEnd(int descriptor) {
  QByteArray all;
  char buffer[65536];
  for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;) all.append(buffer, got);
  return all;
}

class TransferTest : public testing::Test {
 protected:
  // Starts a sender on the queue; the future holds its outcome.
  std::future<Outcome> send(int descriptor, const QByteArray& bytes, std::chrono::milliseconds stallLimit) {
    auto outcome = std::make_shared<std::promise<Outcome>>();
    queue_.async([this, descriptor, bytes, stallLimit, outcome] {
      senders_.push_back(PipeSender::start(queue_.context(), descriptor, bytes, stallLimit,
                                           [outcome](Outcome result) { outcome->set_value(result); }));
    });
    return outcome->get_future();
  }

  void TearDown() override {
    queue_.sync([this] {
      for (const auto& sender : senders_) sender->close();
      for (const auto& receiver : receivers_) receiver->close();
    });
  }

  Dispatch::SerialQueue queue_{"Pelago.test"};
  std::vector<std::shared_ptr<PipeSender>> senders_;      // queue only
  std::vector<std::shared_ptr<PipeReceiver>> receivers_;  // queue only
};

TEST_F(TransferTest, OneStuckReaderHoldsUpNoOtherAndEveryReaderGetsAllOfIt) {
  const QByteArray bytes = noise(8'000'000);
  Pipe stuck, reading;
  std::future<Outcome> stuckOutcome = send(stuck.give(1), bytes, 10s);
  std::future<Outcome> readingOutcome = send(reading.give(1), bytes, 10s);

  // The stuck pipe is full long before this reader is through.
  EXPECT_EQ(readToEnd(reading.ends[0]), bytes);
  EXPECT_EQ(readingOutcome.get(), Outcome::delivered);
  EXPECT_EQ(stuckOutcome.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(readToEnd(stuck.ends[0]), bytes);
  EXPECT_EQ(stuckOutcome.get(), Outcome::delivered);
}

TEST_F(TransferTest, AReaderThatTakesNothingForTheStallLimitIsDropped) {
  Pipe stuck;
  std::future<Outcome> outcome = send(stuck.give(1), noise(8'000'000), 100ms);
  // Nothing is read until the sender has given up; then the reader finds what the pipe held, and the end.
  EXPECT_EQ(outcome.get(), Outcome::stalled);
  EXPECT_LT(readToEnd(stuck.ends[0]).size(), 8'000'000);
}

TEST_F(TransferTest, AReaderThatKeepsReadingSlowlyIsNeverDropped) {
  const QByteArray bytes = noise(2'000'000);
  Pipe slow;
  std::future<Outcome> outcome = send(slow.give(1), bytes, 200ms);
  QByteArray all;
  char buffer[65536];
  for (ssize_t got; (got = read(slow.ends[0], buffer, sizeof buffer)) > 0;) {
    all.append(buffer, got);
    std::this_thread::sleep_for(5ms);  // the whole read takes far longer than the stall limit
  }
  EXPECT_EQ(all, bytes);
  EXPECT_EQ(outcome.get(), Outcome::delivered);
}

TEST_F(TransferTest, AReaderThatIsGoneEndsTheTransferWithoutABrokenPipeSignal) {
  Pipe gone;
  close(gone.give(0));
  // SIGPIPE's default action would end this test program.
  EXPECT_EQ(send(gone.give(1), noise(100'000), 10s).get(), Outcome::readerGone);
}

TEST_F(TransferTest, AReceiverKeepsTheHeadAndCountsEverything) {
  for (const qsizetype headBytes : {qsizetype{0}, qsizetype{10}, qsizetype{5'000'000}}) {
    const QByteArray bytes = noise(3'000'000);
    Pipe pipe;
    auto received = std::make_shared<std::promise<std::optional<PasteboardPeek>>>();
    queue_.async([&, descriptor = pipe.give(0)] {
      receivers_.push_back(PipeReceiver::start(queue_.context(), descriptor, headBytes,
                                               [received](std::optional<PasteboardPeek> result) { received->set_value(result); }));
    });
    std::thread writer([&, descriptor = pipe.give(1)] {
      for (qsizetype at = 0; at < bytes.size(); at += 100'000) {
        if (write(descriptor, bytes.constData() + at, 100'000) != 100'000) break;
      }
      close(descriptor);
    });
    const std::optional<PasteboardPeek> result = received->get_future().get();
    writer.join();
    ASSERT_TRUE(result) << headBytes;
    EXPECT_EQ(result->head, bytes.left(headBytes)) << headBytes;
    EXPECT_EQ(result->length, bytes.size()) << headBytes;
  }
}

TEST_F(TransferTest, AClosedReceiverNeverCompletesAndClosesItsEnd) {
  Pipe pipe;
  std::atomic<bool> completed = false;
  std::shared_ptr<PipeReceiver> receiver;
  queue_.sync([&, descriptor = pipe.give(0)] {
    receiver = PipeReceiver::start(queue_.context(), descriptor, 10, [&](std::optional<PasteboardPeek>) { completed = true; });
  });
  queue_.sync([&] { receiver->close(); });
  // Its read end is gone: the write end reports the error.
  pollfd wait{pipe.ends[1], POLLOUT, 0};
  ASSERT_EQ(poll(&wait, 1, 1000), 1);
  EXPECT_NE(wait.revents & POLLERR, 0);
  queue_.sync([] {});
  EXPECT_FALSE(completed);
}

}  // namespace
