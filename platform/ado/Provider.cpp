#include "Provider.h"

#include "ConnectionString.h"
#include "Exception.h"

#include <algorithm>

int64_t TProvider::InsertRow(const std::string&, const std::vector<std::string>&,
                             const std::vector<Variant>&) {
    throw EDatabaseError("The provider does not support updating its rows");
}
void TProvider::UpdateRow(const std::string&, int64_t, const std::vector<std::string>&,
                          const std::vector<Variant>&) {
    throw EDatabaseError("The provider does not support updating its rows");
}
void TProvider::DeleteRow(const std::string&, int64_t) {
    throw EDatabaseError("The provider does not support updating its rows");
}
void TProvider::BeginTrans() {
    throw EDatabaseError("The provider does not support transactions");
}
void TProvider::CommitTrans() {
    throw EDatabaseError("The provider does not support transactions");
}
void TProvider::RollbackTrans() {
    throw EDatabaseError("The provider does not support transactions");
}

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
} // namespace

std::unique_ptr<TProvider> OpenProvider(const TConnectionString& properties) {
    std::string name = lower(properties.GetOr("Provider", ""));
    if (name == "sqloledb.1" || name == "sqloledb") return OpenOdbcProvider(properties);
    if (name == "microsoft.jet.oledb.4.0") {
        std::string ext = lower(properties.GetOr("Extended Properties", ""));
        if (ext.find("excel 8.0") != std::string::npos) return OpenWorkbookProvider(properties);
        return OpenSqliteProvider(properties);
    }
    if (name.empty())
        throw EDatabaseError("Provider cannot be found. It may not be properly installed.");
    throw EDatabaseError("Provider cannot be found. It may not be properly installed.");
}
