// How every member of IOrvaneAVCfg runs: with the server's own resources
// current, and with no exception leaving it. A member whose body completes
// returns S_OK, or the result its body gives; one whose body threw returns a
// failure: E_OUTOFMEMORY when memory ran out, E_UNEXPECTED for anything else.
#pragma once
#include <windows.h>
#include <new>
#include <type_traits>
#include "AfxCore.h"
#include "ComServer.h"

namespace cfg {

template <class F>
HRESULT RunMember(F&& body) noexcept {
    try {
        CResourceSwitch resources(ComGetModule().GetModuleInstance());
        if constexpr (std::is_same<decltype(body()), HRESULT>::value) {
            return body();
        } else {
            body();
            return S_OK;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace cfg
