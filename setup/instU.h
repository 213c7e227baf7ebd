#pragma once
// The program's own share of setting it up: the local servers' ports, and
// whether a start is the first one that should set itself up.
//
// Threads: main thread (the port test blocks for a moment).

#include <filesystem>

namespace bm {

class TAccountList;
class TOptions;
class TRegistryStore;

// Chooses free ports for the local POP3 server (from 11000 upward) and
// proves that a client can reach the plain one; then the same for the local
// SMTP server (from 2525 upward). The ports chosen are saved in the options
// (optionsFile, or their default file) also when a test fails. On Linux a
// connection to "localhost" stands for the firewall's consent. False when a
// test fails; throws what choosing or saving the ports throws (no free
// port, an options file that cannot be written).
bool PrepareLocalServers(TOptions& options, const std::filesystem::path& optionsFile = {});

// True when the program has never shown its window ("State", "FirstRun" of
// the product's per-user key, true while unset) and no account is set up:
// the start that should offer the setup wizard before the window.
bool WantsFirstStartSetup(TRegistryStore& registry, const TAccountList& accounts);

} // namespace bm
