#pragma once
// Used containers: what some launches left in a container, made once per kind in a test program
// and copied for every case that starts from it, so that cases do not play the same launches again
// each.
//
// What the launches left names the server's address (a cached download is kept under a name made
// from its URL): a copy run against another server never meets those files. A kind is therefore
// either used with a server of its own (usedServer), which then serves the cases too; or made
// against the case's own sandbox, what its servers recorded then copied into each case's records,
// as if its sandbox had served those launches too.
//
//   useServer(usedServer("after a crash"));       // AcceptanceRuns: every run of the case goes there
//   const fs::path used = fs::path(container_.path()) / "used";
//   ASSERT_TRUE(copyUsedContainer("after a crash", used, [&](const fs::path& root) {
//       ... launches with ZE_CONTAINER=root (their assertions are the making case's) ...
//   }));
//   ... the case's runs on `used` ...
//
//   ASSERT_TRUE(copyUsedContainer("killed once shown", container_.path(), [&](const fs::path& root) {
//       ... launches against the case's own sandbox ...
//   }, received_));                                // what they sent is in every case's records
//
// The first case that asks for a kind makes it: `make` fills an empty folder of the program's own.
// Every case, that one too, then gets an exact copy at `into` (contents, modes, times, links, hard
// links among its files, extended attributes), which it may change as it likes: no case sees
// another's runs. A kind whose making failed fails each later case that asks for it, saying so,
// rather than handing out what was half made. On a kind's own server, what a case looks for in the
// server's records it looks for in what arrived since it began (a mark, an offset): the making's
// runs and the earlier cases' are there too.
//
// A CTest case is a process of its own (one suite each): the cases that share a kind are the cases
// of one suite. A container is never handed from one process to another: what a launch leaves
// depends on when it ran (a forecast still fresh, a session still open), so one made long before
// would not be the container the case was written for.
//
// Thread: the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace weather::testing {

// A sandbox that serves from the first case that asks for it to the end of the program.
struct UsedServer {
    bool started = false;
    // https://127.0.0.1:PORT, and the authority to trust for it.
    std::string address;
    std::string caFile;
    // Where its peers record what they took (received_/<service>.jsonl).
    std::filesystem::path received;
};

// The server the used containers of `kind` are used with, started when first asked for.
const UsedServer& usedServer(const std::string& kind);

// Copies the used container of `kind` to `into` (made first, by `make`, when the program has none of
// that kind yet). What `into` holds already stays, but for files of the same names.
//
// With `records`, the record folder of the case's own sandbox (received_), against which the
// making ran: what was recorded there by the end of the making goes with the container, into
// `records` of every other case. Asked for before the case's first run, so that its records begin
// with those.
::testing::AssertionResult copyUsedContainer(const std::string& kind, const std::filesystem::path& into,
    const std::function<void(const std::filesystem::path& root)>& make, const std::filesystem::path& records = {});

// Copies the tree at `from` to `into` exactly as copyUsedContainer does; false with the reason in
// `why` when it could not.
bool copyTreeExactly(const std::filesystem::path& from, const std::filesystem::path& into, std::string& why);

} // namespace weather::testing
