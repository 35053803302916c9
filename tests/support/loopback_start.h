#pragma once

#include "tests/support/pulse_loopback.h"

#include <gtest/gtest.h>

// Starts a PulseLoopback in a test (or a void helper of one): skips the test when pulseaudio is not
// installed, and fails it with the reason when the server is installed but does not come up.
#define TANDRO_START_LOOPBACK(loopback)                                                         \
    do {                                                                                        \
        if (!(loopback).start()) {                                                              \
            if ((loopback).missing()) GTEST_SKIP() << (loopback).failure();                     \
            FAIL() << "The loopback sound server did not start: " << (loopback).failure();      \
        }                                                                                       \
    } while (false)
