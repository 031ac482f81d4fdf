#pragma once
// A pseudo-terminal pair for host-layer tests. The test plays the host
// terminal on the master side: what the program writes to the slave is read
// from the master, and what the terminal would send (keys, answers to
// queries) is written to the master.

#include <functional>
#include <string>
#include <string_view>

namespace tolvik::host::testing {

class PtyPair {
public:
  // A new pair; the slave keeps the kernel's default (cooked) attributes.
  // Fails the current test when no pty can be had.
  explicit PtyPair(unsigned short rows = 24, unsigned short cols = 80);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slavePath() const { return slave_path_; }

  void setSize(unsigned short rows, unsigned short cols, unsigned short xpixel = 0,
               unsigned short ypixel = 0);
  // What the host terminal sends to the program.
  void send(std::string_view bytes);
  // Reads what the program wrote until `marker` has arrived and returns the
  // bytes before it. Bytes after the marker in the same read are kept for the
  // next call. A test failure (and what was read) after `safety_ms` without
  // the marker, so that a broken program fails instead of hanging.
  std::string readUntil(std::string_view marker, int safety_ms = 10000);

  void closeMaster();
  void closeSlave();

private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::string pending_;
};

// Runs `body` in a forked child whose controlling terminal is the slave of a
// fresh pty (forkpty); the child's exit status is `body`'s result. Returns
// that status, or -1 when the child did not exit normally.
int runWithControllingTerminal(const std::function<int()>& body);

// Runs `body` in a forked child that has left its session (setsid) and so has
// no controlling terminal at all.
int runWithoutControllingTerminal(const std::function<int()>& body);

} // namespace tolvik::host::testing
