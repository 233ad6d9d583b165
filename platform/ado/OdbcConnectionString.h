#pragma once
// The driver's connection string for a SQL Server store, built from the OLE DB
// properties the program gives (Data Source, Initial Catalog, User ID, Password).
#include <string>

class TConnectionString;

// The ODBC driver that reaches SQL Server; "FreeTDS" unless a site installs another.
void SetOdbcDriverName(const std::string& name);
std::string OdbcDriverName();

// One "Keyword=value" pair as the driver reads it: the value is braced when it holds
// ";", "{", "}" or "=", or begins or ends with a blank. The driver ends a braced value
// at the first "}" followed by ";" or the end, and does not undo "}}", so a value that
// would hold "};" or end in "}" once braced cannot travel: that raises EDatabaseError
// naming `keyword` (never the value).
std::string OdbcPair(const std::string& keyword, const std::string& value);

// Driver, Server (and Port for "host,port"), Database, UID, PWD, TDS_Version and
// ClientCharset. Raises EDatabaseError for a missing Data Source, a malformed port,
// integrated security, or a value that cannot travel.
std::string BuildOdbcConnectionString(const TConnectionString& properties);
