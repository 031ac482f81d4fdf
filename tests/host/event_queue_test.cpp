#include "host/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tolvik::host {
namespace {

// Producer-blocked states are polled: the queue's own counter says when a
// producer sits in its wait, so no test guesses with a sleep.
void waitForBlockedProducers(EventQueue& queue, std::size_t count) {
  while (queue.blockedProducers() != count) std::this_thread::yield();
}

std::size_t popPane(EventQueue& queue) {
  auto event = queue.pop();
  EXPECT_TRUE(event);
  EXPECT_EQ(event->tag, EventTag::pty_exit);
  return event->pty_exit.pane;
}

TEST(EventQueue, HoldsFiveHundredTwelveAndBlocksTheNextProducerUntilABatchIsHandedOut) {
  EventQueue queue;
  for (std::size_t i = 0; i < EventQueue::kCapacity; ++i) ASSERT_TRUE(queue.push(Event::ptyExit(i, 0)));
  EXPECT_EQ(queue.size(), 512u);

  std::atomic<bool> posted{false};
  std::thread producer([&] {
    EXPECT_TRUE(queue.push(Event::ptyExit(512, 0)));
    posted = true;
  });
  waitForBlockedProducers(queue, 1);
  EXPECT_FALSE(posted);
  EXPECT_EQ(queue.size(), 512u);

  // The consumer's batch keeps its slots until all of it is handed out;
  // the next take frees them.
  for (std::size_t i = 0; i < EventQueue::kTakeBatch; ++i) ASSERT_EQ(popPane(queue), i);
  EXPECT_FALSE(posted);
  EXPECT_EQ(queue.size(), 512u - EventQueue::kTakeBatch);
  EXPECT_EQ(popPane(queue), EventQueue::kTakeBatch);
  producer.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ(queue.size(), 512u - EventQueue::kTakeBatch);
  for (std::size_t i = EventQueue::kTakeBatch + 1; i <= 512; ++i)
    ASSERT_EQ(popPane(queue), i) << "posting order";
  EXPECT_EQ(queue.size(), 0u);
}

TEST(EventQueue, EveryBlockedProducerGetsInWhenTheConsumerTakesSeveralAtOnce) {
  EventQueue queue;
  for (std::size_t i = 0; i < EventQueue::kCapacity; ++i) ASSERT_TRUE(queue.push(Event::ptyExit(i, 0)));
  constexpr std::size_t kProducers = 3;
  std::vector<std::thread> producers;
  for (std::size_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] { EXPECT_TRUE(queue.push(Event::ptyExit(1000 + p, 0))); });
  }
  waitForBlockedProducers(queue, kProducers);
  // The freed batch is room for all three at once: none may be left
  // waiting behind the first one woken.
  const std::size_t taken = EventQueue::kTakeBatch + 1;
  for (std::size_t i = 0; i < taken; ++i) EXPECT_EQ(popPane(queue), i);
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(queue.size(), 512u + kProducers - taken);
}

// The consumer takes its events in batches, whose slots stay taken until the
// whole batch is handed out: the queue and the batch together never hold
// more than the capacity. Then the freed batch makes room for many producers
// at once, and every producer blocked on it must get in, more of them than
// one batch frees too, with the posting order kept. Stranded producers would
// leave the count short until the deadline.
TEST(EventQueue, ProducersBlockedOnATakeOfManySlotsAllGetIn) {
  for (const std::size_t producers : {std::size_t{2}, EventQueue::kTakeBatch, EventQueue::kTakeBatch + 5}) {
    EventQueue queue;
    for (std::size_t i = 0; i < EventQueue::kCapacity; ++i) ASSERT_TRUE(queue.push(Event::ptyExit(i, 0)));
    std::vector<std::thread> threads;
    for (std::size_t p = 0; p < producers; ++p)
      threads.emplace_back([&queue, p] { EXPECT_TRUE(queue.push(Event::ptyExit(1000 + p, 0))); });
    waitForBlockedProducers(queue, producers);
    EXPECT_EQ(popPane(queue), 0u);
    EXPECT_EQ(queue.size(), EventQueue::kCapacity - 1);
    EXPECT_EQ(queue.blockedProducers(), producers) << "a slot of the batch not yet handed out was given away";
    // Room for them all once enough batches are handed out.
    const std::size_t batches = (producers + EventQueue::kTakeBatch - 1) / EventQueue::kTakeBatch;
    std::size_t taken = 1;
    for (; taken < batches * EventQueue::kTakeBatch + 1; ++taken) EXPECT_EQ(popPane(queue), taken);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (queue.blockedProducers() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_EQ(queue.blockedProducers(), 0u) << producers << " producers";
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(queue.size(), EventQueue::kCapacity + producers - taken);
    for (std::size_t i = taken; i < EventQueue::kCapacity; ++i)
      ASSERT_EQ(popPane(queue), i) << "posting order";
    std::vector<bool> seen(producers, false);
    for (std::size_t p = 0; p < producers; ++p) {
      const std::size_t pane = popPane(queue);
      ASSERT_TRUE(pane >= 1000 && pane < 1000 + producers && !seen[pane - 1000]) << pane;
      seen[pane - 1000] = true;
    }
    EXPECT_EQ(queue.size(), 0u);
  }
}

TEST(EventQueue, ManyProducersOneConsumerLoseNothingAndKeepEachProducersOrder) {
  EventQueue queue;
  constexpr std::size_t kProducers = 4;
  constexpr std::size_t kPerProducer = 20000; // wraps the counters many times
  std::vector<std::thread> producers;
  for (std::size_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (std::size_t i = 0; i < kPerProducer; ++i) ASSERT_TRUE(queue.push(Event::ptyOutput(p, 0, {})));
      ASSERT_TRUE(queue.push(Event::ptyExit(p, 0)));
    });
  }
  std::vector<std::size_t> seen(kProducers, 0);
  std::size_t finished = 0;
  while (finished < kProducers) {
    auto event = queue.pop();
    ASSERT_TRUE(event);
    if (event->tag == EventTag::pty_exit) {
      EXPECT_EQ(seen[event->pty_exit.pane], kPerProducer);
      ++finished;
    } else {
      ++seen[event->pty_output.pane];
    }
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(queue.size(), 0u);
}

TEST(EventQueue, ABlockedProducerGivesUpWhenItsCancelFlagIsRaised) {
  EventQueue queue;
  for (std::size_t i = 0; i < EventQueue::kCapacity; ++i) ASSERT_TRUE(queue.push(Event::ptyExit(i, 0)));
  std::atomic<bool> cancel{false};
  Result<void> outcome;
  std::thread producer([&] { outcome = queue.push(Event::ptyExit(999, 0), &cancel); });
  waitForBlockedProducers(queue, 1);
  cancel = true;
  queue.wakeProducers();
  producer.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), Error::Interrupted);
  EXPECT_EQ(queue.size(), 512u);
}

} // namespace
} // namespace tolvik::host
