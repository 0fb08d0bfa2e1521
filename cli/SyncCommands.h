#pragma once
// quillfen-cli's sync commands: the account of a book and the sync itself.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace wab {
class TWAB;
}

namespace quillfen::cli {

struct SyncOptions {
    std::string user;
    std::string passwordCommand;  // as the user typed it; split into program and arguments
    std::string collection;
    bool hasPasswordCommand = false;
    std::vector<std::string> acceptCertificates;  // SHA-256 fingerprints the user checked
    bool allowHttp = false;
};

// account set URL | account show | account trust | account forget
int Account(wab::TWAB &book, const std::string &bookFile, const std::vector<std::string> &arguments,
            const SyncOptions &options, std::ostream &out, std::ostream &err);
int Sync(std::unique_ptr<wab::TWAB> &book, const std::string &bookFile, std::ostream &out, std::ostream &err);

} // namespace quillfen::cli
