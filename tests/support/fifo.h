#pragma once
// FIFOs named like the files the service reads: opening one for reading
// waits for a writer, which is how a careless open hangs a thread for good.

#include <chrono>
#include <filesystem>
#include <functional>

namespace velq::test {

// Creates a FIFO at path (parents included); throws on failure.
void make_fifo(const std::filesystem::path& path);

// Runs call on another thread and waits up to timeout for it to return.
// When it has not, it is taken to be stuck opening the FIFO: the FIFO's
// writing end is opened and closed once to let it go, and the result is
// false, so a regression fails the test instead of hanging it.
bool returns_without_a_writer(const std::filesystem::path& fifo, const std::function<void()>& call,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace velq::test
