#pragma once

// Per-user protection of stored passwords. A value protected here can only be
// recovered by the same user on the same machine: the key lives in the user's
// configuration folder (quorvel/protect.key, mode 0600) and is made on first use.

#include <optional>
#include <string>

// Seals a password and returns printable text for storage. The empty password
// is stored as empty text. Throws std::runtime_error when the key cannot be
// made or read (the message names the key file, never the password).
std::string ProtectText(const std::string& plain);

// Recovers a password stored by ProtectText. Empty text gives the empty
// password. Anything that was not sealed with this user's key (clear text, a
// damaged or foreign value, or no usable key) gives nullopt; callers then use
// the stored text as it is.
std::optional<std::string> UnprotectText(const std::string& stored);
