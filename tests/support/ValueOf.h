// The value of a result a test expects to have worked; when it failed, a test failure that
// shows why, and a value made by default so that the checks after it still run.
#pragma once

#include <gtest/gtest.h>

#include "platform/Failure.h"

namespace testsupport {

template <class T>
T ValueOf(const platform::Result<T>& result)
{
    if (!result) {
        ADD_FAILURE() << "failed: " << result.Error().reason;
        return T{};
    }
    return *result;
}

}  // namespace testsupport
