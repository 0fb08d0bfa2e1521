#include "FileCheck.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "Status.h"

namespace addrbook {

namespace {

constexpr std::size_t kHeaderSize = 100;
constexpr std::string_view kMagic{"SQLite format 3\0", 16};
using Header = std::array<unsigned char, kHeaderSize>;

std::uint32_t BigEndian(const Header &header, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = (value << 8) | header[at + i];
    return value;
}

// Reads up to the header's size; returns how many bytes there were.
std::size_t ReadHeader(const std::string &path, Header &header)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    Require(fd >= 0, WAB_E_CANNOT_OPEN_FILE);
    std::size_t got = 0;
    while (got < header.size()) {
        const ssize_t n = ::pread(fd, header.data() + got, header.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got;
}

bool HasMagic(const Header &header, std::size_t size)
{
    return size >= kMagic.size() && std::memcmp(header.data(), kMagic.data(), kMagic.size()) == 0;
}

bool ValidPageSize(std::uint32_t size) { return size == 1 || (size >= 512 && size <= 32768 && (size & (size - 1)) == 0); }

void CheckHeader(const Header &header, std::size_t size)
{
    if (!HasMagic(header, size))
        Fail(WAB_E_NOT_ADDRESS_BOOK);
    // Our magic but cut short of a header: a damaged address book, or a damaged file of
    // another program; either way nothing here can be trusted.
    Require(size == kHeaderSize, MAPI_E_CORRUPT_DATA);
    Require(BigEndian(header, 68, 4) == kApplicationId, WAB_E_NOT_ADDRESS_BOOK);
    Require(BigEndian(header, 60, 4) <= kSchemaVersion, WAB_E_NEWER_FORMAT);
    Require(BigEndian(header, 60, 4) != 0, MAPI_E_CORRUPT_DATA);
    Require(ValidPageSize(BigEndian(header, 16, 2)), MAPI_E_CORRUPT_DATA);
    // Address books are always in rollback journal mode. A write-ahead log file is
    // whole, only in a mode that would leave the book in more than one file.
    Require(!(header[18] == 2 && header[19] == 2), WAB_E_UNSUPPORTED_MODE);
    Require(header[18] == 1 && header[19] == 1, MAPI_E_CORRUPT_DATA);
}

} // namespace

FileShape InspectBookFile(const std::string &path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        Require(errno == ENOENT, WAB_E_CANNOT_OPEN_FILE);
        return FileShape::Missing;
    }
    Require(S_ISREG(info.st_mode), WAB_E_CANNOT_OPEN_FILE);
    if (info.st_size == 0)
        return FileShape::Empty;
    Header header{};
    CheckHeader(header, ReadHeader(path, header));
    return FileShape::AddressBook;
}

std::int64_t FileSize(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

} // namespace addrbook
