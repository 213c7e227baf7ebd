#include "setup/importacctU.h"

namespace bm {

struct TImportObj::Impl {
    TMailClientPlaces places;
    TImportTarget target;
    std::filesystem::path changeLog;
};

TMailClientPlaces TMailClientPlaces::ForCurrentUser()
{
    return {};
}

std::string ManualChangesText(const std::vector<TManualChange>&)
{
    return {};
}

TImportTarget ListImportTarget(TAccountList& accounts, const TOptions&, const TBadMailReplies&)
{
    TImportTarget t;
    t.Accounts = &accounts;
    return t;
}

std::filesystem::path ChangeLogPath()
{
    return kChangeLogName;
}

TImportObj::TImportObj(TMailClientPlaces places, TImportTarget target, std::filesystem::path changeLog)
    : impl_(std::make_unique<Impl>(Impl{places, std::move(target), std::move(changeLog)}))
{
}

TImportObj::~TImportObj() = default;

void TImportObj::FindAccounts() {}
void TImportObj::CheckCanRewrite(const std::vector<const TAcctInfo*>&) const {}
void TImportObj::BeginImport(bool) {}
TAccountPtr TImportObj::ImportAccount(const TAcctInfo&)
{
    throw EImportError("not yet");
}
void TImportObj::EndImport() {}

void RestoreMailClients(const TMailClientPlaces&, const std::filesystem::path&) {}

} // namespace bm
