#pragma once
// TOptionsService: the options dialog's side in the core. The dialog edits a
// copy (Current) and hands it back on OK (Apply), which is the only moment
// the options and the accounts' quarantine settings change; what changed is
// saved. The "Delete at" times are the window's to shift afterwards, from the
// days it noted before (TQuarantineService::QuarantineDaysByAccount and
// ShiftDeleteTimes).
//
// Threads: main thread (the checker and the local servers read the options
// and the accounts meanwhile; both lock themselves).

#include "app/appcoreU.h"
#include "config/optionsU.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bm {

// An edit that breaks one of the rules of TOptionsService::Problem.
class EOptionsInvalid : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of the dialog's account table: the account's quarantine settings
// as edited, and the account they go back to.
struct TAccountQuarantine {
    std::string Name;
    int QuarantineDays = 14;
    bool KeysInMessages = true;
    TAccountPtr Account;
};

// What the dialog edits.
struct TOptionsEdit {
    // Every option; of the proxy port only ProxyPortText counts, and the
    // local servers' ports and listen address are not the dialog's (Apply
    // leaves them as they are).
    TOptionsValues Values;
    std::string ProxyPortText;
    bool StartWithWindows = false;
    // One row per account, by name without regard to letter case (equal
    // names in list order).
    std::vector<TAccountQuarantine> Accounts;
};

class TOptionsService {
public:
    // The messages of the rules (title "Error", a warning icon).
    inline static const char* const kInvalidProxyPort = "Invalid proxy port specified!";
    inline static const char* const kNoProxyUser = "You must specify a user name to login to the proxy!";

    // The range of the quarantine days, global and per account.
    static constexpr int kMinQuarantineDays = 1;
    static constexpr int kMaxQuarantineDays = 3650;

    explicit TOptionsService(TAppCore& core) : core_(core) {}

    // A copy of the options, Start with the system and every account's
    // quarantine settings, as they are now.
    TOptionsEdit Current() const;

    // The port a text stands for: a whole decimal number from 0 to 65535,
    // blanks around it allowed; nullopt for anything else.
    static std::optional<int> ParseProxyPort(const std::string& text);
    // The message of the first rule the edit breaks, in the order the user
    // meets the fields, or nullptr: with the proxy in use its port must be a
    // port number, and with its authentication on the user name must not be
    // empty. A proxy that is not used is not checked.
    static const char* Problem(const TOptionsEdit& edit);

    // Applies the edit: each option through its setter (Start with the
    // system takes effect at once), then each account's quarantine days and
    // key setting, from its row with UseIndividualAccountSettings on, else
    // from the global ones. A port text that is no port number (the proxy
    // being unused) keeps the stored port. Then the options file and the
    // accounts file are each saved when modified. Throws EOptionsInvalid with
    // the message of Problem() and changes nothing; a file that cannot be
    // saved throws its error after the other file was tried; what was
    // applied stays applied and still modified, so that applying again
    // saves it.
    void Apply(const TOptionsEdit& edit);

private:
    void ApplyOptions(const TOptionsEdit& edit);
    void ApplyAccounts(const TOptionsEdit& edit);

    TAppCore& core_;
};

} // namespace bm
