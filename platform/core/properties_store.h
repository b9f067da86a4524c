// The property store of one sysroot: one file per property under
// <sysroot>/dev/__properties__/, named after the property and holding its
// value, each replaced atomically (written to a temporary file, then renamed
// over the old one). Used by property_get/property_set and by init's service
// control, which records "init.svc.NAME".
#ifndef QIRO_PLATFORM_PROPERTIES_STORE_H
#define QIRO_PLATFORM_PROPERTIES_STORE_H

#include <optional>
#include <string>
#include <string_view>

namespace qiro::properties {

// 1 to 31 characters of [A-Za-z0-9._:@-], no leading or trailing '.', no
// "..": a name that can only ever name a file inside the store.
bool ValidName(std::string_view name);

// <sysroot>/dev/__properties__, created by the first use in a process.
std::string StoreDir();

// The file that holds property `name` (which must be valid).
std::string PathOf(const std::string &name);

// The stored value, cut to 91 characters and at the first NUL; nullopt when
// unset or unreadable.
std::optional<std::string> Read(const std::string &name);

// Replaces the value atomically. `value` holds at most 91 characters.
bool Write(const std::string &name, std::string_view value);

}  // namespace qiro::properties

#endif
