#include "fuzz/support/ConversationPeer.h"

#include <utility>

#include "fuzz/support/FuzzCheck.h"
#include "net/ConvSocket.h"

namespace fuzzsupport {

Script SplitLines(std::string_view input)
{
    Script script;
    for (std::size_t end = input.find("\r\n"); end != std::string_view::npos; end = input.find("\r\n")) {
        script.lines.push_back(input.substr(0, end + 2));
        input.remove_prefix(end + 2);
    }
    script.rest = input;
    return script;
}

std::string ConversationPeer::Connect()
{
    m_peer.emplace();
    FUZZ_CHECK(m_peer->IsOpen(), "a loopback connection can be made");
    m_bUrgentNext = false;
    m_peer->AttachTo(m_conv);
    m_conv.Greet(0);
    m_conv.CloseIfBroken();
    return m_peer->Drain(m_conv);
}

std::string ConversationPeer::Send(std::string_view bytes)
{
    FUZZ_CHECK(IsConnected(), "only a connected peer sends");
    const std::size_t written = m_peer->Feed(m_loop, m_conv, bytes, std::exchange(m_bUrgentNext, false));
    FinishHold();
    // The socket buffer takes far more than one line's replies, so a short write means the
    // conversation ended while this arrival was being fed.
    FUZZ_CHECK(written == bytes.size() || !m_conv.IsBusy(), "an arrival is taken whole");
    return m_peer->Drain(m_conv);
}

void ConversationPeer::FinishHold()
{
    // The targets' conversations hold for no time, so a turn or two of the loop ends a hold.
    for (int turns = 0; m_conv.IsBusy() && m_conv.IsInputHeld(); ++turns) {
        FUZZ_CHECK(turns < 100, "a hold ends");
        m_loop.RunOnce(std::chrono::milliseconds(100));
    }
}

void ConversationPeer::Hangup()
{
    if (!m_peer)
        return;
    m_peer->Hangup(m_loop, m_conv);
    m_peer.reset();
}

bool ConversationPeer::IsConnected() const
{
    return m_peer && m_conv.IsBusy();
}

}  // namespace fuzzsupport
