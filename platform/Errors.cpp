/*
 * Settles each error's text at construction, so a handler that knows only the base class can show
 * it.
 */
#include "Errors.h"

#include "StatusMessages.h"

namespace platform {

EWabError::EWabError(HRESULT code) : Exception(StatusMessage(code)), code_(code) {}

// The given text replaces the looked-up message; Code() still returns the status.
EWabError::EWabError(HRESULT code, const std::string &text) : Exception(text), code_(code) {}

EVariantTypeCastError::EVariantTypeCastError() : Exception("Invalid variant type conversion") {}

EVariantInvalidOpError::EVariantInvalidOpError() : Exception("Invalid variant operation") {}

EConvertError::EConvertError(const std::string &text) : Exception("'" + text + "' is not a valid integer value") {}

// Index -1 reads "List index out of bounds (-1)".
EListError::EListError(long long index) : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

void CheckStatus(HRESULT status)
{
    if (FAILED(status))
        throw EWabError(status);
}

} // namespace platform
