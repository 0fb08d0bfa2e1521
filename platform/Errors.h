#pragma once
// The error types of the program. Every failure travels as one of these up to the
// event loop, which shows its text.

#include <stdexcept>
#include <string>

#include "WabApiDefs.h"

namespace platform {

// Base of every error the program raises itself; the text is what the user sees.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure status from the address book; the text is the status's message.
class EWabError : public Exception {
public:
    explicit EWabError(HRESULT code);
    // A text of its own, for a status that needs saying what it concerns.
    EWabError(HRESULT code, const std::string &text);
    HRESULT Code() const { return code_; }

private:
    HRESULT code_;
};

// "Invalid variant type conversion"
class EVariantTypeCastError : public Exception {
public:
    EVariantTypeCastError();
};

// "Invalid variant operation"
class EVariantInvalidOpError : public Exception {
public:
    EVariantInvalidOpError();
};

// "'%s' is not a valid integer value"
class EConvertError : public Exception {
public:
    explicit EConvertError(const std::string &text);
};

// "List index out of bounds (%d)"
class EListError : public Exception {
public:
    explicit EListError(long long index);
};

// Raises EWabError for a failure status (high bit set); warnings and success pass.
void CheckStatus(HRESULT status);

} // namespace platform
