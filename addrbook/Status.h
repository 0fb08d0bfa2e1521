#pragma once
// Failures inside the library travel as exceptions and become statuses at the
// interface boundary, where Guard catches everything: no exception leaves the library.

#include <exception>
#include <new>

#include "WabApiDefs.h"

namespace addrbook {

class StatusError : public std::exception {
public:
    explicit StatusError(HRESULT code) noexcept : code_(code) {}
    HRESULT Code() const noexcept { return code_; }
    const char *what() const noexcept override { return "address book status"; }

private:
    HRESULT code_;
};

[[noreturn]] inline void Fail(HRESULT code) { throw StatusError(code); }

inline void Require(bool condition, HRESULT code)
{
    if (!condition)
        Fail(code);
}

// Runs the body of one interface method and turns whatever it throws into a status.
template <class Body>
HRESULT Guard(Body &&body) noexcept
{
    try {
        return body();
    } catch (const StatusError &error) {
        return error.Code();
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return MAPI_E_CALL_FAILED;
    }
}

} // namespace addrbook
