// The parts of standalone Asio the server uses, with one configuration for
// every file that includes them.
#pragma once

// Asio picks its allocation functions by what the standard library has
// declared so far; a standard header first makes that choice the same in
// every file (else frames allocated one way would be freed another).
#include <cstddef>

#ifndef ASIO_NO_DEPRECATED
#define ASIO_NO_DEPRECATED
#endif

// Asio looks for clang's coroutines only with libc++; clang with libstdc++
// has them as well (the fuzzing build uses that pair).
#if defined(__clang__) && !defined(ASIO_HAS_CO_AWAIT) && defined(__cpp_impl_coroutine) && \
    __has_include(<coroutine>)
#define ASIO_HAS_CO_AWAIT 1
#endif

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
