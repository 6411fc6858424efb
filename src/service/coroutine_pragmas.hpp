#pragma once
// GCC 12 pairs the coroutine frame's sized delete with the wrong allocation function once
// Asio's frame allocator is inlined; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
