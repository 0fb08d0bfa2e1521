#pragma once
// What is at the path an address book is opened from, found by reading the file's
// header directly, before SQLite may write anything (such as rolling back a journal):
// a file that is not an address book of ours is refused and never written.

#include <cstdint>
#include <string>

namespace addrbook {

constexpr std::uint32_t kApplicationId = 0x51464C4E; // "QFLN"
constexpr std::uint32_t kSchemaVersion = 3;

enum class FileShape {
    Missing,   // nothing there yet: a new address book is created
    Empty,     // a zero-byte file: it is initialised
    AddressBook,
};

// Throws StatusError for a path that is refused: not an address book, a newer format,
// damaged, a directory or otherwise unreadable.
FileShape InspectBookFile(const std::string &path);

// The file's size in bytes, or -1 when it cannot be read.
std::int64_t FileSize(const std::string &path);

} // namespace addrbook
