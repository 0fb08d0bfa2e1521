#pragma once
// Display names whose order by code point differs from their order in German and in
// Swedish, for the suites that check each face of the book lists them as the user's
// language sorts; and the user's locale set for as long as a check needs it.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::test {

// Created in this order, which is neither of the orders below: two names that differ
// only in case ("Anna" first) keep the order they were made in.
inline const std::vector<std::string> kContactsAsCreated = {
    "Zoë", "Ms. Tan", "Strauss", "Anna", "Émile", "3M", "Möhrke", "élise", "anna", "Straße", "２４ Taxi", "Öberg", "10 Bar"};
inline const std::vector<std::string> kGroupsAsCreated = {"Zeta", "Ärzte"};

// Contacts, then groups. German sorts as Unicode's root order does: Ö with O, ß as
// ss, an accent counting only between names of the same letters, case not at all,
// digits of any width by their value.
inline const std::vector<std::string> kGermanOrder = {
    "10 Bar", "２４ Taxi", "3M", "Anna", "anna", "élise", "Émile", "Möhrke", "Ms. Tan", "Öberg", "Straße", "Strauss",
    "Zoë",    "Ärzte",     "Zeta"};
// Swedish has Å, Ä and Ö as letters of their own after Z, within a name too.
inline const std::vector<std::string> kSwedishOrder = {
    "10 Bar", "２４ Taxi", "3M", "Anna", "anna", "élise", "Émile", "Ms. Tan", "Möhrke", "Straße", "Strauss", "Zoë",
    "Öberg",  "Zeta",      "Ärzte"};

// Sets the variables that choose the locale of collation (LC_ALL, LC_COLLATE, LANG) to
// the settings given ("LANG=sv_SE.UTF-8"), the others unset, until it goes.
class CollatingLocale {
public:
    explicit CollatingLocale(const std::vector<std::string> &settings)
    {
        for (const char *variable : kVariables) {
            const char *value = std::getenv(variable);
            saved_.emplace_back(variable, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(variable);
        }
        for (const std::string &setting : settings) {
            const auto equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
    }
    ~CollatingLocale()
    {
        for (const auto &[variable, value] : saved_) {
            if (value)
                setenv(variable, value->c_str(), 1);
            else
                unsetenv(variable);
        }
    }
    CollatingLocale(const CollatingLocale &) = delete;
    CollatingLocale &operator=(const CollatingLocale &) = delete;

private:
    static constexpr const char *kVariables[] = {"LC_ALL", "LC_COLLATE", "LANG"};
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

} // namespace quillfen::test
