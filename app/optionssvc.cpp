#include "app/optionssvc.h"

#include "config/textcaseU.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>

namespace bm {

namespace {

// Quarantine days outside the dialog's range (a hand-edited file) are
// shown at the nearest end of it rather than refused.
int ClampDays(int days)
{
    return std::clamp(days, TOptionsService::kMinQuarantineDays, TOptionsService::kMaxQuarantineDays);
}

std::string Trimmed(const std::string& text)
{
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

} // namespace

TOptionsEdit TOptionsService::Current() const
{
    TOptionsEdit edit;
    edit.Values = core_.options_.Snapshot();
    edit.Values.QuarantineDays = ClampDays(edit.Values.QuarantineDays);
    edit.ProxyPortText = std::to_string(edit.Values.Proxy.Port);
    edit.StartWithWindows = core_.options_.StartWithWindows();
    std::vector<TAccountPtr> accounts = core_.accounts_.Items();
    std::stable_sort(accounts.begin(), accounts.end(), [](const TAccountPtr& a, const TAccountPtr& b) {
        return LowerText(a->Name()) < LowerText(b->Name());
    });
    for (const TAccountPtr& a : accounts) {
        const TAccountValues v = a->Snapshot();
        edit.Accounts.push_back({v.Name, ClampDays(v.QuarantineDays), v.KeysInMessages, a});
    }
    return edit;
}

std::optional<int> TOptionsService::ParseProxyPort(const std::string& text)
{
    const std::string digits = Trimmed(text);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port > 65535)
        return std::nullopt;
    return port;
}

namespace {

// The rules of an edit, in the order the user meets their fields; a proxy
// that is not used is not checked at all.
struct TOptionsRule {
    const char* Message;
    bool (*Broken)(const TOptionsEdit& edit);
};

const TOptionsRule kRules[] = {
    {TOptionsService::kInvalidProxyPort,
     [](const TOptionsEdit& e) { return !TOptionsService::ParseProxyPort(e.ProxyPortText).has_value(); }},
    {TOptionsService::kNoProxyUser,
     [](const TOptionsEdit& e) { return e.Values.Proxy.Logon && e.Values.Proxy.Username.empty(); }},
};

} // namespace

const char* TOptionsService::Problem(const TOptionsEdit& edit)
{
    if (!edit.Values.Proxy.UseProxy)
        return nullptr;
    for (const TOptionsRule& rule : kRules)
        if (rule.Broken(edit))
            return rule.Message;
    return nullptr;
}

void TOptionsService::Apply(const TOptionsEdit& edit)
{
    if (const char* problem = Problem(edit))
        throw EOptionsInvalid(problem);
    ApplyOptions(edit);
    ApplyAccounts(edit);

    // Both files are tried: a full disk for one is no reason to lose the
    // other's changes.
    std::exception_ptr failure;
    if (core_.options_.Modified()) {
        try {
            core_.options_.SaveToFile(core_.settings_.OptionsFile);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (core_.accounts_.Modified()) {
        try {
            core_.accounts_.SaveToFile(core_.settings_.AccountsFile);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The setters one by one rather than SetValues: the dialog does not own the
// local servers' ports and listen address, which a copy taken earlier could
// put back to stale values.
void TOptionsService::ApplyOptions(const TOptionsEdit& edit)
{
    TOptions& o = core_.options_;
    const TOptionsValues& v = edit.Values;
    TProxySettings& proxy = o.Proxy();
    o.SetPlaySound(v.PlaySound);
    o.SetAutoCheck(v.AutoCheck);
    o.SetAutoInterval(v.AutoInterval);
    o.SetStartWithWindows(edit.StartWithWindows);
    o.SetMinimizeOnStartup(v.MinimizeOnStartup);
    o.SetCheckOnStartup(v.CheckOnStartup);
    proxy.SetUseProxy(v.Proxy.UseProxy);
    proxy.SetAddress(v.Proxy.Address);
    proxy.SetPort(ParseProxyPort(edit.ProxyPortText).value_or(proxy.Port()));
    proxy.SetLogon(v.Proxy.Logon);
    proxy.SetUsername(v.Proxy.Username);
    proxy.SetPassword(v.Proxy.Password);
    o.SetConnect(v.Connect);
    o.SetQuarantineDays(v.QuarantineDays);
    o.SetSoundFile(v.SoundFile);
    o.SetWhitelistRecipients(v.WhitelistRecipients);
    o.SetAutoReplyToRequests(v.AutoReplyToRequests);
    o.SetKeysInMessages(v.KeysInMessages);
    o.SetUseIndividualAccountSettings(v.UseIndividualAccountSettings);
    o.SetBlackListCleanedQuarantine(v.BlackListCleanedQuarantine);
    o.SetSendQuarantineMessage(v.SendQuarantineMessage);
    o.SetDelayBetweenAccounts(v.DelayBetweenAccounts);
    o.SetShowAttachmentsInInbox(v.ShowAttachmentsInInbox);
    o.SetShowAttachmentsInQuarantine(v.ShowAttachmentsInQuarantine);
    o.SetChallengeAutomaticMail(v.ChallengeAutomaticMail);
    o.SetTrustRepliesToSentMail(v.TrustRepliesToSentMail);
}

void TOptionsService::ApplyAccounts(const TOptionsEdit& edit)
{
    // Without individual settings every account takes the global ones, also
    // one that the table did not show.
    if (!core_.options_.UseIndividualAccountSettings()) {
        ApplyGlobalQuarantineSettings(core_.accounts_, core_.options_);
        return;
    }
    for (const TAccountQuarantine& row : edit.Accounts) {
        if (!row.Account)
            continue;
        row.Account->SetQuarantineDays(ClampDays(row.QuarantineDays));
        row.Account->SetKeysInMessages(row.KeysInMessages);
    }
}

} // namespace bm
