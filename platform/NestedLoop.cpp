#include "platform/NestedLoop.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

namespace platform {
namespace {

// One thread, and loops nest: innermost last.
std::vector<NestedLoop*> g_open;

}  // namespace

NestedLoop::NestedLoop(std::function<void()> close) : m_close(std::move(close))
{
    g_open.push_back(this);
}

NestedLoop::~NestedLoop()
{
    assert(!g_open.empty() && g_open.back() == this && "nested loops end in the reverse order");
    g_open.pop_back();
}

std::size_t NestedLoop::Depth()
{
    return g_open.size();
}

void NestedLoop::CloseAll()
{
    // A close only asks; no loop returns (and leaves the list) before the caller does.
    const std::vector<NestedLoop*> open = g_open;
    std::for_each(open.rbegin(), open.rend(), [](NestedLoop* loop) { loop->m_close(); });
}

}  // namespace platform
