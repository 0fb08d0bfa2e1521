// quillfen-reg: reads and writes values of the registry hives, for set-up and tests.
//
//   quillfen-reg [--hive-dir DIR] get HIVE KEY NAME
//   quillfen-reg [--hive-dir DIR] set HIVE KEY NAME TYPE VALUE
//   quillfen-reg [--hive-dir DIR] set-if-absent HIVE KEY NAME TYPE VALUE
//
// HIVE is machine or user; an empty NAME is the key's default value; TYPE is sz,
// expand_sz, dword (decimal or 0x-prefixed hexadecimal) or hex (bytes as in "01,ff").
// get prints a text as it is, a dword in decimal and bytes as hex pairs.
// Exit status: 0 done, 1 value absent (get), 2 wrong usage, 3 the hive could not be written.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Registry.h"

namespace {

constexpr int kDone = 0;
constexpr int kAbsent = 1;
constexpr int kUsage = 2;
constexpr int kWriteFailed = 3;

int Usage()
{
    std::cerr << "usage: quillfen-reg [--hive-dir DIR] get machine|user KEY NAME\n"
                 "       quillfen-reg [--hive-dir DIR] set|set-if-absent machine|user KEY NAME "
                 "sz|expand_sz|dword|hex VALUE\n";
    return kUsage;
}

std::optional<platform::Hive> ParseHive(const std::string &text)
{
    if (text == "machine")
        return platform::Hive::Machine;
    if (text == "user")
        return platform::Hive::User;
    return std::nullopt;
}

std::optional<DWORD> ParseDword(const std::string &text)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<DWORD>(value);
}

std::optional<std::vector<BYTE>> ParseBytes(const std::string &text)
{
    std::vector<BYTE> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return std::nullopt;
        bytes.push_back(static_cast<BYTE>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
        if (i < text.size() && (text[i] != ',' || ++i == text.size()))
            return std::nullopt;
    }
    return bytes;
}

std::optional<platform::RegValue> ParseValue(const std::string &type, const std::string &text)
{
    if (type == "sz")
        return platform::RegValue::String(text, REG_SZ);
    if (type == "expand_sz")
        return platform::RegValue::String(text, REG_EXPAND_SZ);
    if (type == "dword") {
        const auto number = ParseDword(text);
        return number ? std::optional(platform::RegValue::Dword(*number)) : std::nullopt;
    }
    if (type == "hex") {
        auto bytes = ParseBytes(text);
        return bytes ? std::optional(platform::RegValue::Binary(std::move(*bytes))) : std::nullopt;
    }
    return std::nullopt;
}

void Print(const platform::RegValue &value)
{
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        std::cout << std::string(value.data.begin(), value.data.end()) << '\n';
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        for (std::size_t i = 4; i-- > 0;)
            number = number << 8 | value.data[i];
        std::cout << number << '\n';
    } else {
        for (std::size_t i = 0; i < value.data.size(); ++i) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%s%02x", i == 0 ? "" : ",", value.data[i]);
            std::cout << pair;
        }
        std::cout << '\n';
    }
}

int Get(platform::Hive hive, const std::string &key, const std::string &name)
{
    const auto value = platform::ReadRegistryValue(hive, key, name);
    if (!value)
        return kAbsent;
    Print(*value);
    return kDone;
}

int Set(platform::Hive hive, const std::vector<std::string> &args, bool onlyIfAbsent)
{
    const auto value = ParseValue(args[3], args[4]);
    if (!value) {
        std::cerr << "quillfen-reg: \"" << args[4] << "\" is no " << args[3] << " value\n";
        return kUsage;
    }
    std::string error;
    const bool ok = onlyIfAbsent ? platform::WriteRegistryValueIfAbsent(hive, args[1], args[2], *value, nullptr, &error)
                                 : platform::WriteRegistryValue(hive, args[1], args[2], *value, &error);
    if (!ok) {
        std::cerr << "quillfen-reg: " << error << '\n';
        return kWriteFailed;
    }
    return kDone;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--hive-dir") {
        if (args[1].empty())
            return Usage();
        platform::RedirectHives(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return Usage();
    const std::string command = args[0];
    args.erase(args.begin());
    const auto hive = args.empty() ? std::nullopt : ParseHive(args[0]);
    if (!hive)
        return Usage();
    if (command == "get" && args.size() == 3)
        return Get(*hive, args[1], args[2]);
    if ((command == "set" || command == "set-if-absent") && args.size() == 5)
        return Set(*hive, args, command == "set-if-absent");
    return Usage();
}
