#pragma once
// Every test executable logs to a file of its own next to it in the build
// tree (set by the shared test main), never to the program's /tmp/tolvik.log,
// which a running tolvik may be using. Tests that point the log elsewhere
// for a while point it back here.

namespace tolvik::test_support {

// "<path of the test executable>.log".
const char* testLogPath() noexcept;

} // namespace tolvik::test_support
